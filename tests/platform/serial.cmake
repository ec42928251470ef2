tiravel_add_test(NAME platform_serial_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Serial_test.cpp ${CMAKE_CURRENT_LIST_DIR}/DeviceMap_test.cpp
  LIBS tiravel_platform tiravel_test_support)
