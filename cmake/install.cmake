# Installing: the deliverables go to <libdir>/arbor (they load their language
# and network libraries from beside themselves, so they stay together), the
# public C headers to <includedir>/arbor, and the pkg-config files "arbor4"
# and "crpflt" tell a host how to compile against the version-4 server and the
# filter library and link them.
include(GNUInstallDirs)

set(ARBOR_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/arbor)
set(ARBOR_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/arbor)

foreach(deliverable ABSRV4SB ABSRV3SB ABNET4S CRPENU4s CRPFLT4S FltENU4s CRPMGR4S ARBORGDI)
  if(TARGET ${deliverable})
    install(TARGETS ${deliverable} LIBRARY DESTINATION ${ARBOR_INSTALL_LIBDIR})
  endif()
endforeach()

file(GLOB arbor_public_headers ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${arbor_public_headers} DESTINATION ${ARBOR_INSTALL_INCLUDEDIR})

# The file names the prefix relative to itself, so the install can move.
file(RELATIVE_PATH ARBOR_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" ARBOR_PC_TO_PREFIX "${ARBOR_PC_TO_PREFIX}")
foreach(pc arbor4 crpflt)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# A host outside the tree builds and runs against what was installed, with
# this build's flags (a sanitizer build's library needs a sanitizer host).
if(ARBOR_BUILD_TESTS AND NOT ARBOR_FUZZ)
  add_test(NAME install_host
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                   -DHOST_SOURCE=${CMAKE_CURRENT_LIST_DIR}/installhost
                   -DGENERATOR=${CMAKE_GENERATOR}
                   "-DHOST_C_FLAGS=${CMAKE_C_FLAGS}"
                   "-DHOST_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
                   -P ${CMAKE_CURRENT_LIST_DIR}/installcheck.cmake)
  set_tests_properties(install_host PROPERTIES PASS_REGULAR_EXPRESSION "host: version 1024, session 1")
endif()
