# A whole read-out through the real main window on the offscreen platform, from the
# device simulator: the memo appended to block by block, against the memo rewritten
# whole for every line.
add_executable(app_bench app_bench.cpp)
target_link_libraries(app_bench PRIVATE tiravel_app tiravel_devsim_core tiravel_test_support
                                        benchmark::benchmark)
target_compile_definitions(app_bench PRIVATE TIRAVEL_DEVSIM="$<TARGET_FILE:tiravel-devsim>")
add_dependencies(app_bench tiravel-devsim)
