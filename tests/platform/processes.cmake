tiravel_add_test(NAME platform_processes_test
  SOURCES Processes_test.cpp
  LIBS tiravel_platform tiravel_test_support)
