# The built tiravel x as a whole process against tiravel-devsim, side by side with
# picocom capturing the same answer: CPU time, throughput, time to the last byte in the
# output file, and write calls on the output file (under strace).
add_executable(tool_bench tool_bench.cpp)
target_link_libraries(tool_bench PRIVATE tiravel_protocol tiravel_registry tiravel_devsim_core
                                         tiravel_test_support benchmark::benchmark)
target_compile_definitions(tool_bench PRIVATE TIRAVEL_EXE="$<TARGET_FILE:tiravel>"
                                              TIRAVEL_DEVSIM="$<TARGET_FILE:tiravel-devsim>")
add_dependencies(tool_bench tiravel tiravel-devsim)
