# tiravel_add_test(NAME <name> SOURCES <files...> LIBS <targets...>
#                  [LABELS <labels...>] [ENVIRONMENT <VAR=value...>] [TIMEOUT <s>])
# One test executable, run by ctest as one test. Every test gets its own temporary
# XDG_CONFIG_HOME below the build tree, so no test ever touches the user's settings.
# The label "tsan" marks tests that scripts/test also runs under ThreadSanitizer.
function(tiravel_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(config_home ${CMAKE_BINARY_DIR}/test-home/${T_NAME})
  file(MAKE_DIRECTORY ${config_home})
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "XDG_CONFIG_HOME=${config_home};QT_QPA_PLATFORM=offscreen;${T_ENVIRONMENT}")
endfunction()
