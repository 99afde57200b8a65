# Fails when a source of a lower storage layer includes a header of a higher
# one, or of a component above the storage. The layers, lowest first, are the
# sub-folders named in LAYERS; headers at the top of the storage folder (the
# error table) belong to every layer. Tests and benchmarks are left out:
# they are built into one program with every layer.
#
#   cmake -DSTORAGE_DIR=<server4/storage> -DLAYERS=values,file,page,trans,items -P check_layers.cmake
if(NOT STORAGE_DIR OR NOT LAYERS)
  message(FATAL_ERROR "check_layers.cmake needs STORAGE_DIR and LAYERS")
endif()
string(REPLACE "," ";" LAYERS "${LAYERS}")

set(failures 0)
set(rank 0)
foreach(layer ${LAYERS})
  set(rank_${layer} ${rank})
  math(EXPR rank "${rank} + 1")
endforeach()

foreach(layer ${LAYERS})
  file(GLOB files ${STORAGE_DIR}/${layer}/*.h ${STORAGE_DIR}/${layer}/*.cc)
  foreach(path ${files})
    get_filename_component(name ${path} NAME)
    if(name MATCHES "_(test|testutil|bench|fuzz)\\.(h|cc)$")
      continue()
    endif()
    file(STRINGS ${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"server4/")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
      if(header MATCHES "^server4/storage/([^/]+)/")
        set(target ${CMAKE_MATCH_1})
        if(NOT DEFINED rank_${target})
          message(SEND_ERROR "${layer}/${name}: includes ${header}, outside the storage layers")
          math(EXPR failures "${failures} + 1")
        elseif(rank_${target} GREATER rank_${layer})
          message(SEND_ERROR "${layer}/${name}: includes ${header} of the higher layer ${target}")
          math(EXPR failures "${failures} + 1")
        endif()
      elseif(NOT header MATCHES "^server4/storage/[^/]+$")
        message(SEND_ERROR "${layer}/${name}: includes ${header}, above the storage")
        math(EXPR failures "${failures} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include(s) run against the storage layers")
endif()
