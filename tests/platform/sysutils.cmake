tiravel_add_test(NAME platform_sysutils_test
  SOURCES SysUtils_test.cpp
  LIBS tiravel_platform tiravel_test_support)
