# The include check on a small tree: each fault must be named with its file and line, nothing
# else may be, and once the faults are mended the tree passes and the stamp is written.
#
#   cmake -D WORK=<scratch folder> -P check_includes_test.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT WORK)
  message(FATAL_ERROR "WORK must name a scratch folder")
endif()
file(REMOVE_RECURSE ${WORK})

# Files that are only included.
foreach(path support/format.hpp embed/projection.hpp embed/linalg/simd.hpp core/point.hpp pipeline/queries/dispatch.hpp
        pipeline/navigator/navigator.hpp pipeline/layer/category.hpp pipeline/test_corpus.hpp
        tuning/records/record_file.hpp viz/page.hpp vectordb/store.hpp)
  file(WRITE ${WORK}/${path} "#pragma once\n")
endforeach()

set(faults)
set(expected)
# fault(<file> <include> <reason>): <file> holds <include> on line 5, below a comment with list
# and bracket characters, a blank line and two allowed includes; refused for <reason>.
function(fault file include reason)
  file(WRITE ${WORK}/${file} "// a; b [c]\n\n#include <vector>\n#include \"support/format.hpp\"\n${include}\n")
  string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" written "${include}")
  set(faults ${faults} ${file} PARENT_SCOPE)
  set(expected ${expected} "${file}:5: includes ${written}: ${reason}" PARENT_SCOPE)
endfunction()
# fine(<file> <include>): allowed.
function(fine file include)
  file(WRITE ${WORK}/${file} "${include}\n")
endfunction()

fault(support/overloaded.hpp "#include \"embed/projection.hpp\"" "embed is not below support")
fault(core/spatial.cpp "#include \"../embed/linalg/simd.hpp\"" "a relative path")
fault(pipeline/setup/config.cpp "#include \"pipeline/queries/dispatch.hpp\""
      "pipeline/queries is not below pipeline/setup")
fault(pipeline/queries/globs.cpp "#include \"pipeline/navigator/navigator.hpp\""
      "pipeline/navigator is not below pipeline/queries")
fault(pipeline/pipeline.cpp "#include \"queries/dispatch.hpp\"" "pipeline/queries is not below pipeline")
fault(pipeline/layer/bridges.cpp "#include \"pipeline/test_corpus.hpp\"" "pipeline is not below pipeline/layer")
fault(tuning/search/grid.cpp "#include \"tuning/records/record_file.hpp\""
      "tuning/records is not below tuning/search")
fault(vectordb/bridge.cpp "#include \"viz/page.hpp\"" "viz is not below vectordb")
fault(index/sector.cpp "#include <embed/projection.hpp>" "embed is not below index")
fault(core/sphere.cpp "  #  include \"embed/linalg/simd.hpp\"" "embed is not below core")
# A file outside every layer.
file(WRITE ${WORK}/tuning/loose.hpp "#pragma once\n")
list(APPEND expected "tuning/loose.hpp: tuning is not a layer, nor inside one")

fine(pipeline/layer/layer_build_test.cpp "#include \"pipeline/test_corpus.hpp\"")
fine(embed/linalg/dot.cpp "#include \"core/point.hpp\"\n#include \"embed/projection.hpp\"")
fine(pipeline/navigator/navigator.cpp "#include \"pipeline/layer/category.hpp\"\n#include \"pipeline/test_corpus.hpp\"")
fine(tuning/meta/meta_model.cpp "#include \"tuning/records/record_file.hpp\"")
fine(python/bind/module.cpp "#include \"vectordb/store.hpp\"\n#include \"viz/page.hpp\"\n#include \"Python.h\"")
fine(core/point.cpp "#include \"point.hpp\"\n#include <gtest/gtest.h>")

set(check ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake)
execute_process(COMMAND ${CMAKE_COMMAND} -D ZELVORIN_ROOT=${WORK} -D ZELVORIN_STAMP=${WORK}/stamp -P ${check}
                RESULT_VARIABLE failed ERROR_VARIABLE out OUTPUT_VARIABLE out)
if(NOT failed OR EXISTS ${WORK}/stamp)
  message(FATAL_ERROR "a tree with faults passed:\n${out}")
endif()
string(REGEX MATCHALL "[a-z_/]+\\.[a-z]+(:[0-9]+)?: [^\n]*" named "${out}")
foreach(line IN LISTS expected)
  set(seen FALSE)
  foreach(n IN LISTS named)
    string(FIND "${n}" "${line}" at)
    if(at EQUAL 0)
      set(seen TRUE)
    endif()
  endforeach()
  if(NOT seen)
    message(FATAL_ERROR "not named: ${line}\nthe check said:\n${out}")
  endif()
endforeach()
list(LENGTH expected want)
list(LENGTH named got)
if(NOT want EQUAL got)
  message(FATAL_ERROR "${got} lines named, ${want} expected; the check said:\n${out}")
endif()

# Mended, the tree passes.
foreach(file IN LISTS faults)
  file(WRITE ${WORK}/${file} "// mended\n")
endforeach()
file(REMOVE ${WORK}/tuning/loose.hpp)
execute_process(COMMAND ${CMAKE_COMMAND} -D ZELVORIN_ROOT=${WORK} -D ZELVORIN_STAMP=${WORK}/stamp -P ${check}
                RESULT_VARIABLE failed ERROR_VARIABLE out OUTPUT_VARIABLE out)
if(failed OR NOT EXISTS ${WORK}/stamp)
  message(FATAL_ERROR "the mended tree did not pass:\n${out}")
endif()
