tiravel_add_test(NAME platform_thread_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Thread_test.cpp
  LIBS tiravel_platform
  LABELS tsan)
