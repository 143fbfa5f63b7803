# Small helpers shared by the folders' CMakeLists.

# norvane_test(NAME LABEL SOURCES... LIBS ...): a GoogleTest executable registered with CTest.
function(norvane_test name label)
  if(NOT NORVANE_BUILD_TESTS OR WIN32)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    NORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    NORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${label}
    DISCOVERY_TIMEOUT 60)
endfunction()
