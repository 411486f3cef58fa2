# qb_library(<name> DIR <dir> PATTERNS <glob>... [DEPENDS <target>...])
#
# One static library per area, its sources found by file-name patterns, so that
# each area builds (and can be tested) on its own while the others are in flux.
# An area with no sources yet becomes an INTERFACE library carrying its links.
function(qb_library name)
  cmake_parse_arguments(ARG "" "DIR" "PATTERNS;DEPENDS" ${ARGN})
  set(files "")
  foreach(pattern IN LISTS ARG_PATTERNS)
    file(GLOB found CONFIGURE_DEPENDS "${ARG_DIR}/${pattern}")
    list(APPEND files ${found})
  endforeach()
  list(REMOVE_DUPLICATES files)
  set(sources ${files})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${files})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/Sources" "${CMAKE_BINARY_DIR}/generated")
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}/Sources" "${CMAKE_BINARY_DIR}/generated")
  endif()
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
