# Helpers shared by every component's CMakeLists.txt.

# Deliverables, language libraries, test drivers and programs all land in one
# folder, so that a library finds its neighbours in its own directory.
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# arbor_add_component(<name> SOURCES ... [DEPS ...])
# A static library of one component, linked into deliverables and tests.
function(arbor_add_component name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
endfunction()

# arbor_add_test(<name> SOURCES ... [DEPS ...])
# A GoogleTest program registered with CTest, test by test.
function(arbor_add_test name)
  if(NOT ARBOR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ARBOR_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

# arbor_add_resources(<target> <resource source>)
# Compiles a resource source (see tools/rcgen.cc) into the target, which then
# carries its string table and raw data behind one exported symbol.
# The module's version script must export ArborModuleResources.
function(arbor_add_resources target rcfile)
  get_filename_component(source ${rcfile} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(base ${rcfile} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${base}_res.cc)
  add_custom_command(OUTPUT ${out}
    COMMAND arbor_rcgen ${source} ${out}
    DEPENDS arbor_rcgen ${source}
    COMMENT "Compiling resources ${rcfile}")
  target_sources(${target} PRIVATE ${out})
  # The generated source includes platform/resource_table.h.
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# arbor_add_module(<NAME> SOURCES ... [DEPS ...] [EXPORTS <version script>])
# A loadable library NAME.so. With a version script only the names it lists
# are exported; everything else stays hidden.
function(arbor_add_module name)
  cmake_parse_arguments(A "" "EXPORTS" "SOURCES;DEPS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  if(A_DEPS)
    target_link_libraries(${name} PRIVATE ${A_DEPS})
  endif()
  if(A_EXPORTS)
    target_link_options(${name} PRIVATE
      "-Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/${A_EXPORTS}"
      "-Wl,--no-undefined")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${A_EXPORTS})
  endif()
endfunction()

find_package(Threads REQUIRED)
