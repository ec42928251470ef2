tiravel_add_test(NAME platform_params_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Params_test.cpp
  LIBS tiravel_platform)
