# Black-box tests: Python scripts that start a built launcher in temporary
# folders, run against every build there is (Linux, the Windows .exe under
# wine, the sanitizer builds), and the dashboard driven in Chromium. Each
# registration gets a port of its own, passed as KESTREL_PORT, so that ctest
# runs them side by side; the files that check the default port run on 8080
# itself, one at a time.
find_program(PYTHON3 python3 REQUIRED)
# The bots run with a PATH of their own, so they need the interpreter itself,
# not a wrapper script that looks for it on PATH.
execute_process(COMMAND ${PYTHON3} -c "import sys; print(sys.executable)"
                OUTPUT_VARIABLE TEST_PYTHON OUTPUT_STRIP_TRAILING_WHITESPACE)
file(GLOB blackbox_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/blackbox/test_*.py)

# The start-up, bot and settings tests run a second time in a working folder
# named as users name theirs: with a blank and letters beyond ASCII.
set(user_folder_tests test_startup test_bots test_settings test_python)
set(user_folder "Bot Trading Ünal ✅")
# Files that start the launcher without KESTREL_PORT: they hold port 8080.
set(default_port_tests test_default_port)
# Files that measure a bot's share of a core, which another test beside them
# would take part of. Under wine that share is not measured.
set(whole_core_tests test_details)

# The ports handed out, from KESTREL_TEST_PORT_BASE up: below the range the
# system takes ephemeral ports from, where the stand-in servers of the tests
# bind. Two build trees tested at once on one machine need bases apart.
set(KESTREL_TEST_PORT_BASE 18080 CACHE STRING "First port handed to the black-box tests")
set_property(GLOBAL PROPERTY kestrel_next_test_port ${KESTREL_TEST_PORT_BASE})
function(take_test_port out)
  get_property(port GLOBAL PROPERTY kestrel_next_test_port)
  math(EXPR next "${port} + 1")
  set_property(GLOBAL PROPERTY kestrel_next_test_port ${next})
  set(${out} ${port} PARENT_SCOPE)
endfunction()

# Gives the test `test_name` a port of its own in its environment
# `environment` (a list), which it sets as the test's ENVIRONMENT.
function(set_test_port_and_environment test_name environment)
  take_test_port(port)
  set_tests_properties(${test_name} PROPERTIES ENVIRONMENT "${environment};KESTREL_PORT=${port}")
endfunction()

function(add_blackbox_test test_name file label environment)
  add_test(NAME ${test_name}
           COMMAND ${PYTHON3} -m unittest -v ${file}
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests/blackbox)
  if(file IN_LIST default_port_tests)
    set_tests_properties(${test_name} PROPERTIES ENVIRONMENT "${environment}"
                         RESOURCE_LOCK port8080)
  else()
    set_test_port_and_environment(${test_name} "${environment}")
  endif()
  if(file IN_LIST whole_core_tests AND NOT label STREQUAL "blackbox.wine")
    set_tests_properties(${test_name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  set_tests_properties(${test_name} PROPERTIES LABELS ${label} TIMEOUT 1800 ${ARGN})
endfunction()

# Registers every black-box test file as blackbox.<build>.<file>, labelled
# blackbox.<build>, run with the environment `environment` (LAUNCHER and the
# rest); with WITH_USER_FOLDER also the user-folder ones as
# blackbox.<build>.user_folder.<file>. Any further arguments are more test
# properties.
function(add_blackbox_tests build environment)
  cmake_parse_arguments(arg "WITH_USER_FOLDER" "" "" ${ARGN})
  foreach(test_file ${blackbox_tests})
    get_filename_component(name ${test_file} NAME_WE)
    add_blackbox_test(blackbox.${build}.${name} ${name} blackbox.${build} "${environment}"
                      ${arg_UNPARSED_ARGUMENTS})
    if(arg_WITH_USER_FOLDER AND name IN_LIST user_folder_tests)
      add_blackbox_test(blackbox.${build}.user_folder.${name} ${name} blackbox.${build}
                        "${environment};KESTREL_TEST_FOLDER=${user_folder}"
                        ${arg_UNPARSED_ARGUMENTS})
    endif()
  endforeach()
endfunction()

add_blackbox_tests(linux "LAUNCHER=$<TARGET_FILE:kestrel-launcher>;TEST_PYTHON=${TEST_PYTHON}"
                   WITH_USER_FOLDER)

# A simulated day of the month's soak: the launcher at 720x for two minutes,
# with its chaos and its midnight, every invariant checked.
add_test(NAME soak.linux.day
         COMMAND ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/bench/soak_month.py --seconds 120
         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/bench)
set_test_port_and_environment(soak.linux.day
                              "LAUNCHER=$<TARGET_FILE:kestrel-launcher>;TEST_PYTHON=${TEST_PYTHON}")
set_tests_properties(soak.linux.day PROPERTIES LABELS soak TIMEOUT 600)

find_program(NODE node)
# The page's pure modules, tested on their own beside them.
file(GLOB page_unit_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/dashboard/*_test.mjs)
if(NODE AND page_unit_tests)
  add_test(NAME page.unit COMMAND ${NODE} --test ${page_unit_tests})
  set_tests_properties(page.unit PROPERTIES LABELS unit.page)
endif()
if(NODE AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/browser/node_modules/playwright-core)
  add_test(NAME browser.dashboard
           COMMAND ${NODE} --test dashboard.test.js
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests/browser)
  set_test_port_and_environment(browser.dashboard
    "LAUNCHER=$<TARGET_FILE:kestrel-launcher>;TEST_PYTHON=${TEST_PYTHON};SCREENSHOT_DIR=${CMAKE_BINARY_DIR}")
  set_tests_properties(browser.dashboard PROPERTIES LABELS browser TIMEOUT 600)
else()
  message(WARNING "node or playwright-core missing: the browser tests will not run (scripts/setup.sh installs them)")
endif()

# The Windows build, made by a cross build in KESTREL_WINDOWS_BUILD: its unit
# tests and the black-box tests under wine, and checks of its imports and its
# resources.
if(KESTREL_WINDOWS_BUILD)
  # A shortcut saved under wine would start winemenubuilder to copy it into
  # Linux menus: a stray process, and nothing to test.
  set(wine_env "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=winemenubuilder.exe=d")
  # One wineserver for all the Windows tests, kept until the last of them
  # has ended (windows.wineserver_end), however long ctest runs other tests
  # in between: wine's own ends three seconds after its last program, and a
  # program started while it is ending fails with "wine client error". The
  # ten minutes only bound how long it outlives a ctest that was killed.
  # Wine's desktop (explorer.exe /desktop), which the launcher attaches to
  # as it starts, ends in the same way two seconds after its last program
  # and is started again by the next; a program that starts as it ends can
  # fail to initialize (status 0xC0000142, 66 to Linux). A program that
  # holds the desktop, started here, keeps one for the whole run; the
  # server's end ends it.
  add_test(NAME windows.wineserver
           COMMAND sh -c "wineserver -k 2>/dev/null; wineserver -w; mkdir -p \"$WINEPREFIX\" && wineserver -p600 </dev/null >/dev/null 2>&1 && wine wineboot </dev/null >/dev/null 2>&1 && { setsid wine \"$0\" </dev/null >/dev/null 2>&1 & }" "${KESTREL_WINDOWS_BUILD}/hold-desktop.exe")
  # Ends it; one that is gone already (ctest --repeat runs this more than
  # once) is as good.
  add_test(NAME windows.wineserver_end COMMAND sh -c "wineserver -k 2>/dev/null; true")
  set_tests_properties(windows.wineserver PROPERTIES
    ENVIRONMENT "${wine_env}" FIXTURES_SETUP wineserver LABELS windows)
  set_tests_properties(windows.wineserver_end PROPERTIES
    ENVIRONMENT "${wine_env}" FIXTURES_CLEANUP wineserver LABELS windows)
  # The tests that give a child a console of its own make wine start a
  # console host, which inherits the test program's output and outlives it
  # while the shared wineserver runs: ctest, reading that output, would wait
  # for it until the timeout. The program writes to a file instead, shown
  # once it has ended.
  add_test(NAME windows.unit
           COMMAND sh -c "wine \"$0\" >\"$1\" 2>&1; status=$?; cat \"$1\"; exit $status"
                   ${KESTREL_WINDOWS_BUILD}/kestrel_unit_tests.exe
                   ${CMAKE_BINARY_DIR}/windows-unit.log)
  set_tests_properties(windows.unit PROPERTIES
    ENVIRONMENT "${wine_env}" FIXTURES_REQUIRED wineserver TIMEOUT 300 LABELS unit.wine)
  add_test(NAME windows.static_imports
           COMMAND ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tests/wine/check_imports.py
                   ${KESTREL_WINDOWS_BUILD}/kestrel-launcher.exe)
  # pefile is Debian's python3-pefile, which only Debian's own interpreter
  # sees; the python3 first on PATH may be another.
  add_test(NAME windows.resources
           COMMAND ${DEBIAN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tests/wine/check_resources.py
                   ${KESTREL_WINDOWS_BUILD}/kestrel-launcher.exe ${PROJECT_VERSION})
  set_tests_properties(windows.static_imports windows.resources PROPERTIES LABELS windows)
  set(stand_ins "TEST_PYTHON=${KESTREL_WINDOWS_BUILD}/python.exe;TEST_PY_LAUNCHER=${KESTREL_WINDOWS_BUILD}/py.exe;TEST_STORE_STUB=${KESTREL_WINDOWS_BUILD}/store-stub/python.exe;TEST_CTRL_C_IGNORED=${KESTREL_WINDOWS_BUILD}/ctrl-c-ignored.exe")
  add_blackbox_tests(wine "LAUNCHER=${KESTREL_WINDOWS_BUILD}/kestrel-launcher.exe;LAUNCHER_WRAPPER=wine;${stand_ins};${wine_env}"
                     WITH_USER_FOLDER FIXTURES_REQUIRED wineserver)
endif()

# Sanitizer builds (KESTREL_ASAN_BUILD: address and undefined behaviour;
# KESTREL_TSAN_BUILD: threads). A report stops the launcher, which the
# black-box tests notice.
set(asan_env "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
set(tsan_env "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
foreach(variant asan tsan)
  string(TOUPPER ${variant} upper)
  set(variant_build ${KESTREL_${upper}_BUILD})
  if(variant_build)
    add_test(NAME ${variant}.unit COMMAND ${variant_build}/kestrel_unit_tests)
    set_tests_properties(${variant}.unit PROPERTIES
      ENVIRONMENT "${${variant}_env};${dotenv_env}" TIMEOUT 600 LABELS unit.${variant})
    add_blackbox_tests(${variant} "LAUNCHER=${variant_build}/kestrel-launcher;TEST_PYTHON=${TEST_PYTHON};${${variant}_env}")
  endif()
endforeach()

# Bounded fuzzing of the pure parsers and writers, 13 seconds a target, so
# that the six cost at most 78 seconds; fuzz/README.md says how to
# fuzz longer by hand. With KESTREL_FUZZ_BUILD (a folder where
# `fuzz/run.sh --build-only` built the targets, as scripts/test.sh does before
# the tests) they run as built; otherwise each test builds its target first
# into build-fuzz/, one at a time.
find_program(CLANGXX clang++)
if(CLANGXX)
  foreach(target settings_file settings_body line_splitter request_gate json_reply usage_line keeper_frame)
    if(KESTREL_FUZZ_BUILD)
      add_test(NAME fuzz.${target}
               COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run.sh --no-build 200000 13 ${target})
      set_tests_properties(fuzz.${target} PROPERTIES ENVIRONMENT "FUZZ_BUILD=${KESTREL_FUZZ_BUILD}")
    else()
      add_test(NAME fuzz.${target}
               COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run.sh 200000 13 ${target})
      set_tests_properties(fuzz.${target} PROPERTIES RESOURCE_LOCK fuzz_build)
    endif()
    set_tests_properties(fuzz.${target} PROPERTIES TIMEOUT 900 LABELS fuzz)
  endforeach()
else()
  message(WARNING "clang++ missing: the fuzz targets will not run (scripts/setup.sh installs it)")
endif()
