tiravel_add_test(NAME platform_sysutils_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SysUtils_test.cpp
  LIBS tiravel_platform tiravel_test_support)
