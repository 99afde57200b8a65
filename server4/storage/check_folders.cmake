# Fails when a source of a lower folder of server4/ includes a header of a
# higher one, when a member of CTransaction is defined outside
# storage/trans, or a member of CCorpus outside service/. A folder may
# include only the folders below it (and shared/, platform/, include/);
# where a lower folder must call a higher one, the higher one passes an
# interface declared in the lower one. Tests, test utilities, benchmarks,
# fuzz targets, seed generators and test modules are left out: they are
# built with every folder. (check_layers.cmake orders the storage's own
# sub-folders.)
#
#   cmake -DSERVER4_DIR=<server4> [-DNO_EXCEPTIONS=ON] -P check_folders.cmake
#
# NO_EXCEPTIONS drops the lists below (the check's own test tree).

cmake_policy(VERSION 3.16)

# The folders, lowest first, as the build adds them.
include(${CMAKE_CURRENT_LIST_DIR}/../folders.cmake)
set(folders ${server4_folders})

# Known exceptions, each "file header" (paths from the top of the tree), one
# a line; each goes when the work that removes it lands (the owner in the
# comment), and the list ends empty.
set(include_exceptions
)
# Files outside storage/trans that define members of CTransaction.
set(transaction_exceptions
)
# Files outside service/ that define members of CCorpus.
set(corpus_exceptions
)

if(NO_EXCEPTIONS)
  set(include_exceptions "")
  set(transaction_exceptions "")
  set(corpus_exceptions "")
endif()

if(NOT SERVER4_DIR)
  message(FATAL_ERROR "check_folders.cmake needs SERVER4_DIR")
endif()
get_filename_component(top ${SERVER4_DIR} DIRECTORY)

set(failures 0)
set(used_exceptions "")
set(rank 0)
foreach(folder ${folders})
  set(rank_${folder} ${rank})
  math(EXPR rank "${rank} + 1")
endforeach()

# Whether `relative` names a file of a test, a test utility, a benchmark,
# a fuzz target or its seeds, or a test module.
function(left_out relative out)
  if(relative MATCHES "_(test|testutil|bench|benchutil|fuzz|seedgen)\\.(h|cc)$"
     OR relative MATCHES "/(testmods|testdata|seeds)/")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The member definitions of `class` in `path`: lines that begin a definition
# (a return type, then the qualified name and its parameters).
function(defines path class out)
  file(STRINGS ${path} typed REGEX "^[A-Za-z_][^(={;]*[ *&]${class}::~?[A-Za-z_][A-Za-z_0-9]*[ \t]*\\(")
  file(STRINGS ${path} bare REGEX "^${class}::~?[A-Za-z_][A-Za-z_0-9]*[ \t]*\\(")
  list(LENGTH typed n)
  list(LENGTH bare m)
  math(EXPR n "${n} + ${m}")
  set(${out} ${n} PARENT_SCOPE)
endfunction()

foreach(folder ${folders})
  file(GLOB_RECURSE files RELATIVE ${top} ${SERVER4_DIR}/${folder}/*.h ${SERVER4_DIR}/${folder}/*.cc)
  list(SORT files)
  foreach(relative ${files})
    left_out(${relative} skip)
    if(skip)
      continue()
    endif()
    set(path ${top}/${relative})
    file(STRINGS ${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"server4/")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
      if(NOT header MATCHES "^server4/([^/]+)/")
        continue()
      endif()
      set(target ${CMAKE_MATCH_1})
      if(NOT DEFINED rank_${target} OR NOT rank_${target} GREATER rank_${folder})
        continue()
      endif()
      if("${relative} ${header}" IN_LIST include_exceptions)
        list(APPEND used_exceptions "${relative} ${header}")
        continue()
      endif()
      message(SEND_ERROR "${relative}: includes ${header} of the higher folder ${target}")
      math(EXPR failures "${failures} + 1")
    endforeach()

    if(NOT relative MATCHES "^server4/storage/trans/")
      defines(${path} CTransaction n)
      if(n GREATER 0)
        if(relative IN_LIST transaction_exceptions)
          list(APPEND used_exceptions ${relative})
        else()
          message(SEND_ERROR "${relative}: defines ${n} member(s) of CTransaction outside server4/storage/trans")
          math(EXPR failures "${failures} + 1")
        endif()
      endif()
    endif()
    if(NOT relative MATCHES "^server4/service/")
      defines(${path} CCorpus n)
      if(n GREATER 0)
        if(relative IN_LIST corpus_exceptions)
          list(APPEND used_exceptions ${relative})
        else()
          message(SEND_ERROR "${relative}: defines ${n} member(s) of CCorpus outside server4/service")
          math(EXPR failures "${failures} + 1")
        endif()
      endif()
    endif()
  endforeach()
endforeach()

# An exception nothing needs any more is to be removed from its list.
foreach(entry ${include_exceptions} ${transaction_exceptions} ${corpus_exceptions})
  if(NOT entry IN_LIST used_exceptions)
    message(SEND_ERROR "the exception \"${entry}\" is no longer needed: remove it from check_folders.cmake")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include(s), definition(s) or exception(s) run against the folders of server4")
endif()
