# Unit tests live beside the code as *_test.cpp, in one GoogleTest binary.
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  # Cross builds compile GoogleTest from the system's sources.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# Each layer's tests compile against that layer alone, as its code does.
add_executable(kestrel_unit_tests tests/unit/unit_main.cpp)
foreach(layer ${kestrel_layers})
  file(GLOB layer_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/${layer}/*_test.cpp)
  if(layer_tests)
    add_library(kestrel_${layer}_tests OBJECT ${layer_tests})
    target_link_libraries(kestrel_${layer}_tests PRIVATE kestrel_${layer} GTest::gtest)
    target_link_libraries(kestrel_unit_tests PRIVATE kestrel_${layer}_tests kestrel_${layer})
  endif()
endforeach()
target_link_libraries(kestrel_unit_tests PRIVATE kestrel_platform GTest::gtest)
if(WIN32)
  target_link_options(kestrel_unit_tests PRIVATE -static -static-libgcc -static-libstdc++)
endif()

if(NOT CMAKE_CROSSCOMPILING)
  # The bots' reader of .env, Debian's python3-dotenv, which only Debian's own
  # interpreter sees: the unit tests hold the launcher's .env to it.
  find_program(DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  execute_process(COMMAND ${DEBIAN_PYTHON3} -c "import dotenv" RESULT_VARIABLE no_dotenv
                  OUTPUT_QUIET ERROR_QUIET)
  set(dotenv_env "")
  set(unit_properties LABELS unit)
  if(no_dotenv)
    message(WARNING "python3-dotenv missing: the unit tests that run it will be skipped (scripts/setup.sh installs it)")
  else()
    set(dotenv_env "KESTREL_DOTENV_PYTHON=${DEBIAN_PYTHON3}")
    list(APPEND unit_properties ENVIRONMENT ${dotenv_env})
  endif()
  include(GoogleTest)
  gtest_discover_tests(kestrel_unit_tests DISCOVERY_TIMEOUT 60 PROPERTIES ${unit_properties})
  include(cmake/layer_tests.cmake)
  # No source below app/ reads a clock or sleeps but through the one clock.
  find_program(PYTHON3 python3 REQUIRED)
  add_test(NAME sources.one_clock
           COMMAND ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tests/sources/check_one_clock.py
                   ${CMAKE_CURRENT_SOURCE_DIR}/src)
  set_tests_properties(sources.one_clock PROPERTIES LABELS sources)
  include(cmake/blackbox_tests.cmake OPTIONAL)
endif()

if(WIN32)
  # Stand-ins that the black-box tests put on wine's PATH: the interpreter,
  # the Python launcher py.exe (which runs python\python.exe beside it), and
  # the Microsoft Store's python.exe alias; what starts the launcher with
  # Ctrl+C ignored; and what holds wine's desktop while the tests run.
  add_executable(fake_python tests/wine/fake_python.cpp)
  set_target_properties(fake_python PROPERTIES OUTPUT_NAME python)
  add_executable(fake_py_launcher tests/wine/fake_py_launcher.cpp)
  set_target_properties(fake_py_launcher PROPERTIES OUTPUT_NAME py)
  add_executable(store_stub tests/wine/store_stub.cpp)
  set_target_properties(store_stub PROPERTIES OUTPUT_NAME python
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/store-stub)
  add_executable(ctrl_c_ignored tests/wine/ctrl_c_ignored.cpp)
  set_target_properties(ctrl_c_ignored PROPERTIES OUTPUT_NAME ctrl-c-ignored)
  add_executable(hold_desktop tests/wine/hold_desktop.cpp)
  set_target_properties(hold_desktop PROPERTIES OUTPUT_NAME hold-desktop)
  foreach(stand_in fake_python fake_py_launcher store_stub ctrl_c_ignored hold_desktop)
    target_link_options(${stand_in} PRIVATE -static -static-libgcc -static-libstdc++)
  endforeach()
  # Wide arguments: test folders may hold any character.
  target_link_options(fake_python PRIVATE -municode)
  target_link_options(fake_py_launcher PRIVATE -municode)
  target_link_options(ctrl_c_ignored PRIVATE -municode)
endif()
