# qb_layer(<name> FOLDERS <folder>... SOURCES <file>... [DEPENDS <target>...])
#
# One static library made of exactly the files listed (a file left out is not
# built, and the build says nothing: list every new file), linking what it may
# use. Its headers are included as "<folder>/<Header>.h", <folder> relative to
# Sources/, through build/include/<name>/, a directory of its own that holds a
# link to each of its folders and nothing else. So a target sees the headers of
# the libraries it links and no others: an include across a rule the links do
# not state fails to compile.
function(qb_layer name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  qb_publish_headers(${name} PUBLIC ${ARG_FOLDERS})
endfunction()

# qb_publish_headers(<target> <PUBLIC|PRIVATE> <folder>...)
#
# The include directory of qb_layer, for a target that is not a layer (a tool).
# Made afresh at every configure, so a folder taken off the list is gone from it.
function(qb_publish_headers name scope)
  set(root "${CMAKE_BINARY_DIR}/include/${name}")
  file(REMOVE_RECURSE "${root}") # removes the links, never what they point to
  foreach(folder IN LISTS ARGN)
    if(NOT IS_DIRECTORY "${CMAKE_SOURCE_DIR}/Sources/${folder}")
      message(FATAL_ERROR "${name}: no folder Sources/${folder}")
    endif()
    get_filename_component(parent "${root}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/Sources/${folder}" "${root}/${folder}" SYMBOLIC)
  endforeach()
  target_include_directories(${name} ${scope} "${root}")
endfunction()

# qb_add_test(<name> SOURCES <file>... LIBS <target>... [GUI])
#
# A GoogleTest executable whose main() creates the Qt application object the
# tests need (QGuiApplication on the offscreen platform with GUI, otherwise
# QCoreApplication), registered with CTest one test case at a time.
function(qb_add_test name)
  cmake_parse_arguments(ARG "GUI" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE qb_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE qb_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
