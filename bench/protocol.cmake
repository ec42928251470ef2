# Read-out decoding: a 4 MiB text read-out with every display option on, fed whole and
# in 32-byte blocks.
add_executable(protocol_bench protocol_bench.cpp)
target_link_libraries(protocol_bench PRIVATE tiravel_protocol benchmark::benchmark)
