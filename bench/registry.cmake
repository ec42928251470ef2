# Loading the stored settings from a large hive file.
add_executable(registry_bench registry_bench.cpp)
target_link_libraries(registry_bench PRIVATE tiravel_registry benchmark::benchmark)
