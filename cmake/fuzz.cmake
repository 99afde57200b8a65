# Fuzz targets. The main build is compiled with the system compiler; the fuzz
# targets need clang's libFuzzer and sanitizers, so they live in a second
# configuration of this same tree (build/fuzz), made with clang and
# ARBOR_FUZZ=ON, that builds only the target `arbor_fuzzers`. The main build
# runs each fuzz target as a test for a bounded time.
#
# arbor_add_fuzzer(<name> SOURCES ... DEPS ... [SECONDS n])
function(arbor_add_fuzzer name)
  cmake_parse_arguments(A "" "SECONDS" "SOURCES;DEPS" ${ARGN})
  if(NOT A_SECONDS)
    set(A_SECONDS 20)
  endif()
  if(ARBOR_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(arbor_fuzzers ${name})
  elseif(ARBOR_BUILD_TESTS AND ARBOR_FUZZ_BUILD_DIR)
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    file(MAKE_DIRECTORY ${corpus})
    add_test(NAME ${name}
      COMMAND ${ARBOR_FUZZ_BUILD_DIR}/bin/${name} -max_total_time=${A_SECONDS}
              -rss_limit_mb=2048 -print_final_stats=0 ${corpus})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
  endif()
endfunction()
