# Black-box tests: Python scripts that start the built launcher in temporary
# folders. They all use port 8080, so they never run at the same time.
find_program(PYTHON3 python3 REQUIRED)
file(GLOB blackbox_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/blackbox/test_*.py)
foreach(test_file ${blackbox_tests})
  get_filename_component(name ${test_file} NAME_WE)
  add_test(NAME blackbox.linux.${name}
           COMMAND ${PYTHON3} -m unittest -v ${name}
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests/blackbox)
  set_tests_properties(blackbox.linux.${name} PROPERTIES
    ENVIRONMENT "LAUNCHER=$<TARGET_FILE:kestrel-launcher>;TEST_PYTHON=${PYTHON3}"
    RESOURCE_LOCK port8080
    TIMEOUT 900)
endforeach()
