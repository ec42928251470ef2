# The serial link: read-out throughput, idle cost and pacing, against tiravel-devsim.
add_executable(comm_bench comm_bench.cpp)
target_link_libraries(comm_bench PRIVATE tiravel_comm tiravel_protocol tiravel_devsim_core
                                         tiravel_test_support benchmark::benchmark)
target_compile_definitions(comm_bench PRIVATE TIRAVEL_DEVSIM="$<TARGET_FILE:tiravel-devsim>")
add_dependencies(comm_bench tiravel-devsim)
