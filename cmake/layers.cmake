# The launcher's layers, one static library each, lowest first:
#
#   platform  <-  core  <-  telegram  <-  alerts                     <-  app
#                                     <-  control (also <- options)
#                      <-  bots, settings, history, options, dashboard
#                      <-  usage (on bots and history)
#
# platform: the operating system behind small headers (processes, files,
#           the clock, locks); core: machinery that knows nothing of bots or
#           settings (the HTTP server, the activity log, JSON, text); bots,
#           settings, history (the daily log files), options (the
#           launcher's own, in kestrel-launcher.ini), telegram (the Bot
#           API's one client, and what every text sent there passes
#           through), alerts (on Telegram), control (the launcher's own
#           Telegram bot, commanded from the phone), usage (each bot's
#           memory, CPU and lines over time, kept a week), dashboard: this
#           program's subsystems; app: what wires them together.
# Each library sees only its own headers and those of the layers it links,
# so an #include that reaches up the stack, or across to a sibling, does not
# compile.
#
# Used by the launcher's build and by the fuzz build, which sets its own
# compile options first. Expects PYTHON3 and the boost_headers target.
set(kestrel_src ${CMAKE_CURRENT_LIST_DIR}/../src)
set(kestrel_layer_roots ${CMAKE_BINARY_DIR}/layers)
set(kestrel_generated ${CMAKE_BINARY_DIR}/generated)

# kestrel_layer(<layer> SOURCES <files...> LINKS <libraries...>) makes the
# library kestrel_<layer>. Its include root holds nothing but a link to
# src/<layer>, so that "<layer>/x.h" is all it offers.
function(kestrel_layer layer)
  cmake_parse_arguments(arg "" "" "SOURCES;LINKS" ${ARGN})
  set(root ${kestrel_layer_roots}/${layer})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${kestrel_src}/${layer} ${root}/${layer} SYMBOLIC)
  list(TRANSFORM arg_SOURCES PREPEND ${kestrel_src}/${layer}/ REGEX "^[^/]")
  add_library(kestrel_${layer} STATIC ${arg_SOURCES})
  target_include_directories(kestrel_${layer} PUBLIC ${root})
  target_link_libraries(kestrel_${layer} PUBLIC ${arg_LINKS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(kestrel_${layer} PRIVATE -Wall -Wextra)
  endif()
  if(KESTREL_THREAD_SAFETY)
    target_compile_options(kestrel_${layer} PRIVATE -Wthread-safety -Wthread-safety-beta -Werror)
  endif()
endfunction()

if(WIN32)
  kestrel_layer(platform
                SOURCES console_ctrl_win32.cpp file_win32.cpp http_client_win32.cpp keeper_codec.cpp keeper_spool.cpp keeper_win32.cpp
                        process_tree_win32.cpp process_win32.cpp startup_shortcut_win32.cpp
                        system_win32.cpp
                LINKS Threads::Threads)
  target_compile_definitions(kestrel_platform PUBLIC
    _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
  # The Startup folder's shortcut is made through COM's shell objects; HTTP
  # requests go through WinHTTP, with the system's TLS and proxy settings.
  target_link_libraries(kestrel_platform PUBLIC ws2_32 mswsock ole32 uuid shell32 winhttp advapi32)
else()
  kestrel_layer(platform
                SOURCES console_ctrl_posix.cpp file_posix.cpp http_client_posix.cpp keeper_codec.cpp keeper_posix.cpp keeper_spool.cpp
                        proc_stat_posix.cpp process_posix.cpp process_tree_posix.cpp
                        startup_shortcut_posix.cpp system_posix.cpp
                LINKS Threads::Threads)
  # HTTP requests go through the system's libcurl, and its TLS library,
  # loaded when the first request is made: only its header is needed here.
  find_package(CURL REQUIRED)
  target_include_directories(kestrel_platform PRIVATE ${CURL_INCLUDE_DIRS})
  target_link_libraries(kestrel_platform PUBLIC ${CMAKE_DL_LIBS})
endif()

kestrel_layer(core
  SOURCES activity_log.cpp boost_json.cpp event_stream.cpp http_server.cpp http_types.cpp
          clock.cpp json_reply.cpp listen_port.cpp lower_case.cpp routes.cpp scheduler.cpp
          stream_session.cpp
          time_format.cpp utf8.cpp whole_number.cpp
  LINKS kestrel_platform boost_headers)
target_compile_definitions(kestrel_core PUBLIC BOOST_ASIO_NO_DEPRECATED BOOST_JSON_NO_LIB)

kestrel_layer(bots SOURCES bot_adoption.cpp bot_endpoints.cpp bot_process.cpp bot_silence.cpp
                           bot_state.cpp
                           child_keepers.cpp keeper_processes.cpp
                           bot_status_text.cpp bot_stop.cpp find_python.cpp module_hint.cpp
                           restart_schedule.cpp run_record.cpp silence_watch.cpp
                           stop_sequence.cpp usage_sampler.cpp
              LINKS kestrel_core)
kestrel_layer(settings SOURCES dotenv.cpp settings_endpoint.cpp settings_file.cpp LINKS kestrel_core)
kestrel_layer(history SOURCES history_endpoint.cpp log_files.cpp LINKS kestrel_core)
kestrel_layer(telegram SOURCES bot_api.cpp outgoing_text.cpp secrets_seen.cpp LINKS kestrel_core)
kestrel_layer(alerts SOURCES alert_texts.cpp alerts_endpoint.cpp bot_alerts.cpp telegram_sender.cpp
              LINKS kestrel_telegram)
kestrel_layer(usage
  SOURCES usage_endpoint.cpp usage_files.cpp usage_history.cpp usage_recorder.cpp
          usage_records.cpp
  LINKS kestrel_bots kestrel_history)
kestrel_layer(options SOURCES launcher_options.cpp options_endpoint.cpp options_store.cpp
              LINKS kestrel_core)
kestrel_layer(control
  SOURCES confirmations.cpp control_command.cpp control_endpoint.cpp control_gate.cpp
          control_texts.cpp pairing_code.cpp poll_step.cpp telegram_control.cpp
          telegram_update.cpp
  LINKS kestrel_telegram kestrel_options)

# The dashboard page is compiled into the program, with the version and the
# icon filled in. The icon is drawn by a script, from one set of shapes, as
# the page's SVG icon and, for Windows, as the .exe's .ico.
set(icon_script ${kestrel_src}/../resources/draw_icon.py)
set(kestrel_icon_url ${kestrel_generated}/icon_url.txt)
set(kestrel_icon_ico ${kestrel_generated}/kestrel-launcher.ico)
if(WIN32)
  set(icon_outputs ${kestrel_icon_url} ${kestrel_icon_ico})
  set(icon_arguments --data-url ${kestrel_icon_url} --ico ${kestrel_icon_ico})
else()
  set(icon_outputs ${kestrel_icon_url})
  set(icon_arguments --data-url ${kestrel_icon_url})
endif()
add_custom_command(
  OUTPUT ${icon_outputs}
  COMMAND ${PYTHON3} ${icon_script} ${icon_arguments}
  DEPENDS ${icon_script}
  COMMENT "Drawing the icon")
# The page's script is ES modules of one concern each, joined into the page's
# one script in this order: each module before those that use it at load
# time, the wiring last.
set(page_source ${kestrel_src}/dashboard/dashboard.html)
set(page_modules
  toast requests connection error_hints restart_notice settings_fields settings_form
  tile_text alerts tiles options phone_control
  log_lines stream_resync log_view history_download chart_scales charts main)
list(TRANSFORM page_modules PREPEND ${kestrel_src}/dashboard/)
list(TRANSFORM page_modules APPEND .mjs)
set(page_built ${kestrel_generated}/dashboard.html)
set(page_data ${kestrel_generated}/page_data.cpp)
set(page_script ${kestrel_src}/../cmake/make_page.py)
add_custom_command(
  OUTPUT ${page_built}
  COMMAND ${PYTHON3} ${page_script} ${page_source} ${page_built} ${PROJECT_VERSION}
          ${kestrel_icon_url} ${page_modules}
  DEPENDS ${page_source} ${page_modules} ${kestrel_icon_url} ${page_script}
  COMMENT "Joining dashboard.html")
add_custom_command(
  OUTPUT ${page_data}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${page_built} -DOUTPUT=${page_data}
          -DSYMBOL=kDashboardPage -P ${kestrel_src}/../cmake/embed_file.cmake
  DEPENDS ${page_built} ${kestrel_src}/../cmake/embed_file.cmake
  COMMENT "Embedding dashboard.html")
kestrel_layer(dashboard SOURCES serve_ui.cpp ${page_data} LINKS kestrel_core)

kestrel_layer(app
  SOURCES alerts_wiring.cpp control_wiring.cpp exit_pause.cpp open_browser.cpp options_wiring.cpp
          route_table.cpp
          startup.cpp
  LINKS kestrel_alerts kestrel_bots kestrel_settings kestrel_history kestrel_options
        kestrel_control kestrel_dashboard kestrel_usage)
# The version is written once, in the project(); the program reads it here.
configure_file(${kestrel_src}/app/version.h.in ${kestrel_generated}/app/version.h @ONLY)
target_include_directories(kestrel_app PUBLIC ${kestrel_generated})

set(kestrel_layers platform core telegram alerts bots settings history usage options control
    dashboard app)
