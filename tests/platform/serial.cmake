tiravel_add_test(NAME platform_serial_test
  SOURCES Serial_test.cpp DeviceMap_test.cpp
  LIBS tiravel_platform tiravel_test_support)
