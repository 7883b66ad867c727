# Unit tests live beside the code as *_test.cpp, in one GoogleTest binary.
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  # Cross builds compile GoogleTest from the system's sources.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

file(GLOB_RECURSE unit_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*_test.cpp)
add_executable(kestrel_unit_tests ${unit_test_sources})
target_link_libraries(kestrel_unit_tests PRIVATE kestrel_core GTest::gtest_main)
if(WIN32)
  target_link_options(kestrel_unit_tests PRIVATE -static -static-libgcc -static-libstdc++)
endif()

if(NOT CMAKE_CROSSCOMPILING)
  include(GoogleTest)
  gtest_discover_tests(kestrel_unit_tests DISCOVERY_TIMEOUT 60)
  include(cmake/blackbox_tests.cmake OPTIONAL)
endif()

if(WIN32)
  # The interpreter that the black-box tests put on wine's PATH.
  add_executable(fake_python tests/wine/fake_python.cpp)
  set_target_properties(fake_python PROPERTIES OUTPUT_NAME python)
  target_link_options(fake_python PRIVATE -static -static-libgcc -static-libstdc++)
endif()
