# The per-user hive file: its text format, and TRegistry over the file.
tiravel_add_test(NAME platform_hive_format_test
  SOURCES HiveFormat_test.cpp
  LIBS tiravel_platform)
tiravel_add_test(NAME platform_registry_test
  SOURCES Registry_test.cpp
  LIBS tiravel_platform tiravel_test_support)
