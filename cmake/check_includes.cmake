# The include check: every include of every source and header under a layer's folder must name a
# file of a layer it may include (cmake/layers.cmake). The include views catch an upward include
# only where the including file is compiled under its own layer's view; this check also covers
# headers compiled only under a higher layer's view, "../" paths, and the order of the sub-folders
# of pipeline/ and tuning/, which share one view. It names each offending line and fails.
#
#   cmake -D ZELVORIN_ROOT=<source dir> [-D ZELVORIN_STAMP=<file>] -P check_includes.cmake
#
# ZELVORIN_STAMP is written when the tree passes, so the build reruns the check only when a file
# has changed since.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

if(NOT IS_DIRECTORY "${ZELVORIN_ROOT}")
  message(FATAL_ERROR "ZELVORIN_ROOT must name the source folder")
endif()
if(ZELVORIN_STAMP)
  file(REMOVE "${ZELVORIN_STAMP}")
endif()

zelvorin_checked_patterns(${ZELVORIN_ROOT} patterns)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${ZELVORIN_ROOT} ${patterns})
list(SORT files)

# The layer of a folder, looked up once per folder.
function(layer_of_folder folder out)
  if(NOT DEFINED layer_of_${folder})
    zelvorin_layer_of("${folder}" found)
    set(layer_of_${folder} "${found}" PARENT_SCOPE)
    set(${out} "${found}" PARENT_SCOPE)
  else()
    set(${out} "${layer_of_${folder}}" PARENT_SCOPE)
  endif()
endfunction()

set(refused 0)
foreach(file IN LISTS files)
  get_filename_component(dir ${file} DIRECTORY)
  layer_of_folder("${dir}" layer)
  if(layer STREQUAL "")
    message(NOTICE "${file}: ${dir} is not a layer, nor inside one (cmake/layers.cmake)")
    math(EXPR refused "${refused} + 1")
    continue()
  endif()
  set(may ${ZELVORIN_MAY_INCLUDE_${layer}})
  set(test_also)
  if(file MATCHES "_test\\.cpp$")
    set(test_also ${ZELVORIN_TESTS_ALSO_${layer}})
  endif()

  file(READ "${ZELVORIN_ROOT}/${file}" text)
  # A leading newline lets every directive, the first line's too, be found as "\n#include ...".
  string(PREPEND text "\n")
  set(directive "\n[ \t]*#[ \t]*include[ \t]*(\"[^\"\n]*\"|<[^>\n]*>)")
  string(REGEX MATCHALL "${directive}" found "${text}")
  if(NOT found)
    continue()
  endif()
  # Only the text up to the last directive is walked.
  list(GET found -1 last)
  string(FIND "${text}" "${last}" end REVERSE)
  string(LENGTH "${last}" length)
  math(EXPR end "${end} + ${length}")
  string(SUBSTRING "${text}" 0 ${end} text)
  set(line 0)
  foreach(match IN LISTS found)
    # The line number: newlines up to this directive, counted from the previous one.
    string(FIND "${text}" "${match}" at)
    string(SUBSTRING "${text}" 0 ${at} before)
    string(REGEX REPLACE "[^\n]+" "" before "${before}")
    string(LENGTH "${before}" skipped)
    math(EXPR line "${line} + ${skipped} + 1")
    string(LENGTH "${match}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${text}" ${after} -1 text)

    string(REGEX REPLACE "^\n[ \t]*#[ \t]*include[ \t]*" "" written "${match}")
    string(REGEX REPLACE "^.(.*).$" "\\1" path "${written}")
    if(path MATCHES "(^|/)\\.\\.(/|$)")
      message(NOTICE "${file}:${line}: includes ${written}: a relative path")
      math(EXPR refused "${refused} + 1")
      continue()
    endif()
    # Where the compiler finds it: a quoted path beside the including file first, then from the
    # root of a view. A path found in neither place is no file of ours.
    if(written MATCHES "^\"" AND EXISTS "${ZELVORIN_ROOT}/${dir}/${path}"
       AND NOT IS_DIRECTORY "${ZELVORIN_ROOT}/${dir}/${path}")
      cmake_path(SET target NORMALIZE "${dir}/${path}")
    elseif(EXISTS "${ZELVORIN_ROOT}/${path}" AND NOT IS_DIRECTORY "${ZELVORIN_ROOT}/${path}")
      cmake_path(SET target NORMALIZE "${path}")
    else()
      continue()
    endif()
    get_filename_component(target_dir ${target} DIRECTORY)
    layer_of_folder("${target_dir}" target_layer)
    if(target_layer STREQUAL "")
      set(target_layer ${target_dir})
    elseif(target_layer IN_LIST may OR target_layer IN_LIST test_also)
      continue()
    endif()
    if(target IN_LIST test_also)
      continue()
    endif()
    list(JOIN may ", " allowed)
    message(NOTICE "${file}:${line}: includes ${written}: ${target_layer} is not below ${layer}, "
                   "which may include ${allowed}")
    math(EXPR refused "${refused} + 1")
  endforeach()
endforeach()

if(refused GREATER 0)
  message(FATAL_ERROR "${refused} include(s) break the layering; the layers are in cmake/layers.cmake")
endif()
if(ZELVORIN_STAMP)
  file(TOUCH "${ZELVORIN_STAMP}")
endif()
