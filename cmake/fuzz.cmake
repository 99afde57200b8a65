# Fuzz targets. The main build is compiled with the system compiler; the fuzz
# targets need clang's libFuzzer and sanitizers, so they live in a second
# configuration of this same tree (build/fuzz), made with clang and
# ARBOR_FUZZ=ON, that builds only the target `arbor_fuzzers`. The main build
# runs each fuzz target as a test for a bounded time.
#
# arbor_add_fuzzer(<name> SOURCES ... DEPS ... [SECONDS n] [SEEDS dir] [DICT file])
#
# SEEDS names a folder of the source tree holding the target's seed corpus
# (inputs our writers and outside peers make, real queries); the run reads
# it beside the target's own growing corpus in the build tree, which is the
# one new inputs are written to. DICT names a libFuzzer dictionary of the
# input language's words.
function(arbor_add_fuzzer name)
  cmake_parse_arguments(A "" "SECONDS;SEEDS;DICT" "SOURCES;DEPS" ${ARGN})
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
    set(options -max_total_time=${A_SECONDS} -rss_limit_mb=2048 -print_final_stats=0)
    if(A_DICT)
      list(APPEND options -dict=${CMAKE_CURRENT_SOURCE_DIR}/${A_DICT})
    endif()
    set(corpora ${corpus})
    if(A_SEEDS)
      list(APPEND corpora ${CMAKE_CURRENT_SOURCE_DIR}/${A_SEEDS})
    endif()
    add_test(NAME ${name} COMMAND ${ARBOR_FUZZ_BUILD_DIR}/bin/${name} ${options} ${corpora})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
  endif()
endfunction()

# arbor_add_seed_generator(<name> SOURCES ... DEPS ... SEEDS dir)
#
# A program that writes a fuzz target's seed corpus into the folder it is
# given. The seeds are kept in the tree; `cmake --build build --target
# fuzz_seeds` makes them again into their folders after a format change.
function(arbor_add_seed_generator name)
  cmake_parse_arguments(A "" "SEEDS" "SOURCES;DEPS" ${ARGN})
  if(ARBOR_FUZZ OR NOT ARBOR_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  if(NOT TARGET fuzz_seeds)
    add_custom_target(fuzz_seeds)
  endif()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${A_SEEDS})
  add_custom_target(${name}_run
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND $<TARGET_FILE:${name}> ${dir}
    DEPENDS ${name}
    COMMENT "Seeds of ${A_SEEDS}")
  add_dependencies(fuzz_seeds ${name}_run)
endfunction()
