# The layers, lowest first: each folder of code and what it may include. Read by the build (the
# include views in zelvorin.cmake) and by the include check (check_includes.cmake).
#
# zelvorin_layer(<folder> [ABOVE <folder>...] [TESTS_ALSO <folder-or-file>...]): the folder may
# include itself, the folders it sits right above and everything those may include. A folder not
# listed belongs to the nearest listed folder that holds it (embed/linalg to embed, python/bind
# to python). TESTS_ALSO: what its *_test.cpp files may include besides.
#
# Sets ZELVORIN_LAYERS (the folders in order), ZELVORIN_MAY_INCLUDE_<folder> (lowest first) and
# ZELVORIN_TESTS_ALSO_<folder>.
function(zelvorin_layer folder)
  cmake_parse_arguments(ARG "" "" "ABOVE;TESTS_ALSO" ${ARGN})
  set(reach)
  foreach(below IN LISTS ARG_ABOVE)
    if(NOT DEFINED ZELVORIN_MAY_INCLUDE_${below})
      message(FATAL_ERROR "layer ${folder}: '${below}' must be listed before it")
    endif()
    list(APPEND reach ${ZELVORIN_MAY_INCLUDE_${below}})
  endforeach()
  # Lowest first, as listed here.
  set(may)
  foreach(listed IN LISTS ZELVORIN_LAYERS)
    if(listed IN_LIST reach)
      list(APPEND may ${listed})
    endif()
  endforeach()
  set(ZELVORIN_MAY_INCLUDE_${folder} ${may} ${folder} PARENT_SCOPE)
  set(ZELVORIN_TESTS_ALSO_${folder} ${ARG_TESTS_ALSO} PARENT_SCOPE)
  set(ZELVORIN_LAYERS ${ZELVORIN_LAYERS} ${folder} PARENT_SCOPE)
endfunction()

set(ZELVORIN_LAYERS)
zelvorin_layer(support)
zelvorin_layer(core ABOVE support)
zelvorin_layer(index ABOVE core)
zelvorin_layer(embed ABOVE index)
# The pipeline: what a build starts from, the category layer built on it, the Pipeline class that
# holds both, and the two peers that ask a built one. The layer's tests share the test corpus
# beside the Pipeline class, which needs nothing above the setup.
zelvorin_layer(pipeline/setup ABOVE embed)
zelvorin_layer(pipeline/layer ABOVE pipeline/setup TESTS_ALSO pipeline/test_corpus.hpp)
zelvorin_layer(pipeline ABOVE pipeline/layer)
zelvorin_layer(pipeline/queries ABOVE pipeline)
zelvorin_layer(pipeline/navigator ABOVE pipeline)
# Tuning, in the order its targets link: record files and the quality measures first (peers), the
# search and the self-tune loop on the measures, the meta-models on records and measures.
zelvorin_layer(tuning/records ABOVE pipeline/queries pipeline/navigator)
zelvorin_layer(tuning/quality ABOVE pipeline/queries pipeline/navigator)
zelvorin_layer(tuning/search ABOVE tuning/quality)
zelvorin_layer(tuning/self_tune ABOVE tuning/quality)
zelvorin_layer(tuning/meta ABOVE tuning/records tuning/quality)
# Peers: neither the store nor the page sees the other.
zelvorin_layer(vectordb ABOVE tuning/records tuning/search tuning/self_tune tuning/meta)
zelvorin_layer(viz ABOVE tuning/records tuning/search tuning/self_tune tuning/meta)
zelvorin_layer(python ABOVE vectordb viz)

# ZELVORIN_TOP_FOLDERS: the top-level folders that hold the layers.
set(ZELVORIN_TOP_FOLDERS)
foreach(layer IN LISTS ZELVORIN_LAYERS)
  string(REGEX REPLACE "/.*" "" top ${layer})
  list(APPEND ZELVORIN_TOP_FOLDERS ${top})
endforeach()
list(REMOVE_DUPLICATES ZELVORIN_TOP_FOLDERS)

# zelvorin_checked_patterns(<root> <out-var>): globs of the sources and headers under the layers.
function(zelvorin_checked_patterns root out)
  set(patterns)
  foreach(top IN LISTS ZELVORIN_TOP_FOLDERS)
    foreach(ext cpp hpp h inc)
      list(APPEND patterns ${root}/${top}/*.${ext})
    endforeach()
  endforeach()
  set(${out} ${patterns} PARENT_SCOPE)
endfunction()

# zelvorin_layer_of(<path> <out-var>): the listed folder that holds a source-relative path (the
# longest that matches), or "" when none does.
function(zelvorin_layer_of path out)
  set(found "")
  foreach(folder IN LISTS ZELVORIN_LAYERS)
    string(LENGTH "${folder}" length)
    string(LENGTH "${found}" best)
    if(length GREATER best)
      string(FIND "${path}/" "${folder}/" at)
      if(at EQUAL 0)
        set(found ${folder})
      endif()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
