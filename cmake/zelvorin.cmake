# Layering: a component's code sees only its own folder and the folders of the layers below it,
# so an include that runs up the layers fails to compile. Every layer gets a view in the build
# tree, build/include-views/<layer>/, holding links to just the folders it may include, and that
# view is the only project include directory of the layer's targets. A target in a sub-folder
# (tuning/meta, embed/linalg...) belongs to its top-level folder's layer.
#
# ZELVORIN_SEES_<layer>: the folders a layer may include. vectordb and viz are peers, neither sees
# the other; python sees every layer.
set(ZELVORIN_SEES_support support)
set(ZELVORIN_SEES_core ${ZELVORIN_SEES_support} core)
set(ZELVORIN_SEES_index ${ZELVORIN_SEES_core} index)
set(ZELVORIN_SEES_embed ${ZELVORIN_SEES_index} embed)
set(ZELVORIN_SEES_pipeline ${ZELVORIN_SEES_embed} pipeline)
set(ZELVORIN_SEES_tuning ${ZELVORIN_SEES_pipeline} tuning)
set(ZELVORIN_SEES_vectordb ${ZELVORIN_SEES_tuning} vectordb)
set(ZELVORIN_SEES_viz ${ZELVORIN_SEES_tuning} viz)
set(ZELVORIN_SEES_python ${ZELVORIN_SEES_tuning} vectordb viz python)
set(ZELVORIN_LAYERS support core index embed pipeline tuning vectordb viz python)
set(ZELVORIN_VIEWS_DIR ${CMAKE_BINARY_DIR}/include-views)

# Made afresh at every configure: links left over from an earlier layer table are removed (the
# links themselves, never what they point to).
foreach(layer IN LISTS ZELVORIN_LAYERS)
  set(view ${ZELVORIN_VIEWS_DIR}/${layer})
  file(MAKE_DIRECTORY ${view})
  file(GLOB stale LIST_DIRECTORIES true ${view}/*)
  foreach(entry IN LISTS stale)
    if(NOT IS_SYMLINK ${entry})
      message(FATAL_ERROR "${entry} is not a link; the include views hold links only")
    endif()
    file(REMOVE ${entry})
  endforeach()
  foreach(folder IN LISTS ZELVORIN_SEES_${layer})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
endforeach()

# zelvorin_layer_view(<out-var>): the include view of the layer of the folder being configured.
function(zelvorin_layer_view out)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" layer "${folder}")
  if(NOT DEFINED ZELVORIN_SEES_${layer})
    message(FATAL_ERROR "'${layer}' is not a layer (${ZELVORIN_LAYERS})")
  endif()
  set(${out} ${ZELVORIN_VIEWS_DIR}/${layer} PARENT_SCOPE)
endfunction()

# zelvorin_library(<name> SOURCES ... DEPS ...): one static library per component. Its include
# view stays private: whoever links it includes through its own layer's view.
function(zelvorin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  zelvorin_layer_view(view)
  target_include_directories(${name} PRIVATE ${view})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# zelvorin_tests(<name> SOURCES ... DEPS ...): one GoogleTest binary per component, run by CTest.
# Tests see what their layer's code sees, test-only headers of their own folder included.
function(zelvorin_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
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
