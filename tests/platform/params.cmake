tiravel_add_test(NAME platform_params_test
  SOURCES Params_test.cpp
  LIBS tiravel_platform)
