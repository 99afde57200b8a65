# Installs the build into a fresh prefix and runs the installed arbor_paint
# from there with no library path, module path or build folder in its
# environment: the installed handler must find the display and the corpus
# client library beside itself. Run with cmake -P; BUILD_DIR and PICTURE
# are given.
string(RANDOM LENGTH 8 tag)
set(work /tmp/arbor-paint-install-${tag})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${work}/prefix
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE ${work})
  message(FATAL_ERROR "install failed: ${err}")
endif()
execute_process(COMMAND env -u LD_LIBRARY_PATH -u ARBOR_MODULE_PATH -u ARBOR_BIN_DIR
                        ARBOR_REGISTRY=${work}/registry
                        ${work}/prefix/bin/arbor_paint ${PICTURE} ${work}/painted.png
                WORKING_DIRECTORY ${work}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT rc EQUAL 0 OR NOT EXISTS ${work}/painted.png)
  file(REMOVE_RECURSE ${work})
  message(FATAL_ERROR "the installed host failed (${rc}): ${err}")
endif()
file(SIZE ${work}/painted.png size)
message("installed painting: ${size} bytes")
file(REMOVE_RECURSE ${work})
