# Installs the build into a fresh prefix, then configures, builds and runs a
# small host project copied outside the source tree against that prefix
# alone. Run with cmake -P; BUILD_DIR, HOST_SOURCE, GENERATOR, HOST_C_FLAGS
# and HOST_LINKER_FLAGS are given.
string(RANDOM LENGTH 8 tag)
set(work /tmp/arbor-install-${tag})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(prefix ${work}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(COPY ${HOST_SOURCE}/ DESTINATION ${work}/host)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "")
file(GLOB_RECURSE pcfile ${prefix}/*/arbor4.pc)
if(NOT pcfile)
  message(FATAL_ERROR "no arbor4.pc installed under ${prefix}")
endif()
get_filename_component(pcdir ${pcfile} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
run(${CMAKE_COMMAND} -S ${work}/host -B ${work}/build -G ${GENERATOR}
    "-DCMAKE_C_FLAGS=${HOST_C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${HOST_LINKER_FLAGS}")
run(${CMAKE_COMMAND} --build ${work}/build)
set(ENV{ARBOR_REGISTRY} ${work}/registry)
run(${work}/build/arbor_host)
message("${last_output}")
file(REMOVE_RECURSE ${work})
