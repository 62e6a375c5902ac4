# Layering: a component's code sees only its own folder and the folders of the layers below it,
# so an include that runs up the layers fails to compile. Every top-level folder gets a view in
# the build tree, build/include-views/<folder>/, holding links to just the top-level folders its
# code may include (cmake/layers.cmake), and that view is the only project include directory of
# its targets. A target in a sub-folder (tuning/meta, embed/linalg...) uses its top-level folder's
# view; the finer order inside pipeline/ and tuning/, and the headers and paths a view cannot see,
# are the include check's (below).
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
set(ZELVORIN_VIEWS_DIR ${CMAKE_BINARY_DIR}/include-views)

# ZELVORIN_VIEW_<top>: the top-level folders that any layer under <top> may include.
foreach(layer IN LISTS ZELVORIN_LAYERS)
  string(REGEX REPLACE "/.*" "" top ${layer})
  foreach(folder IN LISTS ZELVORIN_MAY_INCLUDE_${layer})
    string(REGEX REPLACE "/.*" "" seen ${folder})
    list(APPEND ZELVORIN_VIEW_${top} ${seen})
  endforeach()
  list(REMOVE_DUPLICATES ZELVORIN_VIEW_${top})
endforeach()

# Made afresh at every configure: links left over from an earlier layer table are removed (the
# links themselves, never what they point to).
foreach(top IN LISTS ZELVORIN_TOP_FOLDERS)
  set(view ${ZELVORIN_VIEWS_DIR}/${top})
  file(MAKE_DIRECTORY ${view})
  file(GLOB stale LIST_DIRECTORIES true ${view}/*)
  foreach(entry IN LISTS stale)
    if(NOT IS_SYMLINK ${entry})
      message(FATAL_ERROR "${entry} is not a link; the include views hold links only")
    endif()
    file(REMOVE ${entry})
  endforeach()
  foreach(folder IN LISTS ZELVORIN_VIEW_${top})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
endforeach()

# zelvorin_layer_view(<out-var>): the include view of the top-level folder being configured.
function(zelvorin_layer_view out)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" top "${folder}")
  if(NOT DEFINED ZELVORIN_VIEW_${top})
    message(FATAL_ERROR "'${top}' holds no layer (${ZELVORIN_TOP_FOLDERS})")
  endif()
  set(${out} ${ZELVORIN_VIEWS_DIR}/${top} PARENT_SCOPE)
endfunction()

# The include check (check_includes.cmake) runs in every build in which a source or header has
# changed, before anything is compiled, and a refused include fails the build. New files are
# picked up by the glob, which the build re-runs.
zelvorin_checked_patterns(${PROJECT_SOURCE_DIR} patterns)
file(GLOB_RECURSE ZELVORIN_CHECKED_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false ${patterns})
set(ZELVORIN_CHECK_STAMP ${CMAKE_BINARY_DIR}/include-check.stamp)
add_custom_command(OUTPUT ${ZELVORIN_CHECK_STAMP}
  COMMAND ${CMAKE_COMMAND} -D ZELVORIN_ROOT=${PROJECT_SOURCE_DIR} -D ZELVORIN_STAMP=${ZELVORIN_CHECK_STAMP}
          -P ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake
  DEPENDS ${ZELVORIN_CHECKED_FILES} ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake ${CMAKE_CURRENT_LIST_DIR}/layers.cmake
  COMMENT "Checking the includes against the layers"
  VERBATIM)
add_custom_target(zelvorin_include_check ALL DEPENDS ${ZELVORIN_CHECK_STAMP})
add_test(NAME include_check
  COMMAND ${CMAKE_COMMAND} -D WORK=${CMAKE_BINARY_DIR}/include-check-test
          -P ${CMAKE_CURRENT_LIST_DIR}/check_includes_test.cmake)

# Test names stay the same from build to build: a parametrised case is named by what its PrintTo
# writes, never by the bytes (pointers among them) GoogleTest shows of a case it cannot print, nor
# by a name generator's name with the case's text appended again.
add_test(NAME test_names_check COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${CMAKE_BINARY_DIR} -N)
set_tests_properties(test_names_check PROPERTIES FAIL_REGULAR_EXPRESSION "-byte object <|GetParam\\(\\)")

# zelvorin_library(<name> SOURCES ... DEPS ...): one static library per component. Its include
# view stays private: whoever links it includes through its own layer's view.
function(zelvorin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  add_dependencies(${name} zelvorin_include_check)
  zelvorin_layer_view(view)
  target_include_directories(${name} PRIVATE ${view})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# zelvorin_tests(<name> SOURCES ... DEPS ...): one GoogleTest binary per component, run by CTest.
# Tests see what their layer's code sees, test-only headers of their own folder included.
function(zelvorin_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  add_dependencies(${name} zelvorin_include_check)
  zelvorin_layer_view(view)
  target_include_directories(${name} PRIVATE ${view})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

# Eigen serves only as an independent oracle in a few tests, so a machine without it still builds
# the library and every other test. scripts/install-deps.sh installs it.
find_package(Eigen3 QUIET NO_MODULE)

# zelvorin_oracle_tests(<name> SOURCES ... DEPS ...): test files that check results against
# Eigen's solvers; built with Eigen, and said to be left out without it.
function(zelvorin_oracle_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(TARGET Eigen3::Eigen)
    zelvorin_tests(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS} Eigen3::Eigen)
  else()
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    list(TRANSFORM ARG_SOURCES PREPEND ${folder}/)
    list(JOIN ARG_SOURCES " " sources)
    message(NOTICE "Eigen3 not found: the oracle tests were not built (${name}: ${sources})")
  endif()
endfunction()
