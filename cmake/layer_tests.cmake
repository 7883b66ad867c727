# The layers keep to their order because their include paths say so: each
# case compiles one #include in one layer, and must fail exactly where that
# layer may not use the other. A layer that could reach up would make a
# "may not" case build, and the test fail. The cases build in this build
# folder, which two builds at once would corrupt, so they run one at a time.
set(layer_probe_header_platform platform/system.h)
set(layer_probe_header_core core/activity_log.h)
set(layer_probe_header_bots bots/bot_process.h)
set(layer_probe_header_settings settings/settings_file.h)
set(layer_probe_header_history history/log_files.h)
set(layer_probe_header_usage usage/usage_history.h)
set(layer_probe_header_options options/options_store.h)
set(layer_probe_header_alerts alerts/bot_alerts.h)
set(layer_probe_header_telegram telegram/bot_api.h)
set(layer_probe_header_control control/telegram_control.h)
set(layer_probe_header_dashboard dashboard/serve_ui.h)
set(layer_probe_header_app app/startup.h)

# <layer>:<layer it includes>:<may|may_not>
set(layer_probe_cases
  platform:core:may_not
  core:platform:may
  core:bots:may_not core:settings:may_not core:history:may_not core:dashboard:may_not
  core:app:may_not
  bots:core:may bots:settings:may_not bots:dashboard:may_not bots:app:may_not
  settings:core:may settings:bots:may_not settings:app:may_not
  history:core:may history:platform:may history:bots:may_not history:settings:may_not
  history:app:may_not
  dashboard:core:may dashboard:settings:may_not dashboard:app:may_not
  options:core:may options:bots:may_not options:settings:may_not options:app:may_not
  bots:options:may_not core:options:may_not
  alerts:core:may alerts:bots:may_not alerts:settings:may_not alerts:app:may_not
  bots:alerts:may_not app:alerts:may
  telegram:core:may telegram:alerts:may_not telegram:settings:may_not telegram:app:may_not
  alerts:telegram:may core:telegram:may_not bots:telegram:may_not
  control:telegram:may control:options:may control:bots:may_not control:settings:may_not
  control:alerts:may_not control:app:may_not options:control:may_not bots:control:may_not
  app:control:may
  app:bots:may app:settings:may app:history:may app:dashboard:may app:options:may
  usage:bots:may usage:history:may usage:core:may usage:settings:may_not usage:options:may_not
  usage:alerts:may_not usage:dashboard:may_not usage:app:may_not
  core:usage:may_not bots:usage:may_not history:usage:may_not dashboard:usage:may_not
  app:usage:may)

foreach(probe ${layer_probe_cases})
  string(REPLACE ":" ";" parts ${probe})
  list(GET parts 0 from)
  list(GET parts 1 to)
  list(GET parts 2 verdict)
  set(name layer_probe_${from}_${verdict}_include_${to})
  set(source ${CMAKE_BINARY_DIR}/layer_probes/${name}.cpp)
  file(WRITE ${source} "#include \"${layer_probe_header_${to}}\"\n")
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${source})
  target_link_libraries(${name} PRIVATE kestrel_${from})
  add_test(NAME layers.${from}_${verdict}_include_${to}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${name})
  set_tests_properties(layers.${from}_${verdict}_include_${to} PROPERTIES
    LABELS layers RESOURCE_LOCK build_folder)
  if(verdict STREQUAL "may_not")
    set_tests_properties(layers.${from}_${verdict}_include_${to} PROPERTIES WILL_FAIL TRUE)
  endif()
endforeach()
