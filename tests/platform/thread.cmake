tiravel_add_test(NAME platform_thread_test
  SOURCES Thread_test.cpp
  LIBS tiravel_platform
  LABELS tsan)
