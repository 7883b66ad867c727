#include "app/startup.h"

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "app/alerts_wiring.h"
#include "app/control_wiring.h"
#include "app/exit_pause.h"
#include "app/options_wiring.h"
#include "app/open_browser.h"
#include "app/route_table.h"
#include "app/version.h"
#include "bots/bot_process.h"
#include "bots/find_python.h"
#include "bots/keeper_processes.h"
#include "core/activity_log.h"
#include "core/clock.h"
#include "core/http_server.h"
#include "core/listen_port.h"
#include "core/time_format.h"
#include "core/whole_number.h"
#include "history/log_files.h"
#include "options/options_store.h"
#include "platform/console_ctrl.h"
#include "platform/keeper.h"
#include "platform/system.h"
#include "settings/settings_file.h"
#include "usage/usage_files.h"
#include "usage/usage_history.h"
#include "usage/usage_recorder.h"

namespace {

constexpr char kLogLimitVariable[] = "KESTREL_LOG_LIMIT_MB";
// Test aids: the silence watch's minutes, and the usage history's, in
// seconds.
constexpr char kSilenceMinuteVariable[] = "KESTREL_SILENCE_MINUTE_SECONDS";
constexpr char kUsageMinuteVariable[] = "KESTREL_USAGE_MINUTE_SECONDS";
// Test aids: how many times as fast the launcher's clock runs, and the
// second since the epoch its wall clock runs fast from (its start when
// unset), so that a launcher started later takes up the earlier one's time.
constexpr char kTimeScaleVariable[] = "KESTREL_TIME_SCALE";
constexpr char kTimeOriginVariable[] = "KESTREL_TIME_ORIGIN";
// The usage files, the first of the log files' other kinds.
constexpr size_t kUsageFiles = 0;

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// Creates settings.ini when missing and rewrites both files in their normal
// form. When settings.ini cannot be created or read, both files are left
// alone: saving what could not be loaded would wipe the user's settings.
void prepareSettings(SettingsFiles& files, ActivityLog& log) {
  std::string error;
  if (!files.ensureSettings(&error)) {
    std::string text = "\xE2\x9D\x8C Gagal membuat settings.ini: " + error;
    say(text + "\n");
    log.addLog("System", text);
    return;
  }
  std::optional<SettingsMap> settings = files.loadSettings(&error);
  if (!settings) {
    std::string text = "\xE2\x9D\x8C settings.ini tidak bisa dibaca, tidak ditimpa: " + error;
    say(text + "\n");
    log.addLog("System", text);
    return;
  }
  if (!files.saveSettings(*settings, &error)) {
    say("\xE2\x9D\x8C Gagal menyimpan settings: " + error + "\n");
  }
}

// The minute that the test aid `variable` asks for; a minute when it is
// unset, or holds what it does not take, which the console then says.
std::chrono::seconds minuteSetting(const char* variable) {
  std::string text = platform::environmentVariable(variable);
  // Both test aids take the silence watch's rule.
  std::optional<std::chrono::seconds> minute = parseSilenceMinute(text);
  if (minute) return *minute;
  say(std::string("\xE2\x9D\x8C ") + variable + "=" + text +
      " bukan angka detik; satu menit tetap 60 detik\n");
  return kSilenceMinute;
}

// The launcher's one clock, as the test aids ask for it; the console says
// when it runs fast, and what it does not take.
std::unique_ptr<ScaledClock> makeClock() {
  std::string scaleText = platform::environmentVariable(kTimeScaleVariable);
  std::optional<int> scale = parseTimeScale(scaleText);
  if (!scale) {
    say(std::string("\xE2\x9D\x8C ") + kTimeScaleVariable + "=" + scaleText +
        " bukan angka 1 sampai " + std::to_string(ScaledClock::kMaxScale) +
        "; waktu berjalan biasa\n");
    scale = 1;
  }
  std::string originText = platform::environmentVariable(kTimeOriginVariable);
  std::optional<uint64_t> origin;
  if (!originText.empty()) {
    origin = parseWholeNumber(originText, static_cast<uint64_t>(platform::secondsNow()));
    if (!origin) {
      say(std::string("\xE2\x9D\x8C ") + kTimeOriginVariable + "=" + originText +
          " bukan detik yang sudah lewat; waktu dihitung dari sekarang\n");
    }
  }
  auto clock = std::make_unique<ScaledClock>(*scale, static_cast<int64_t>(origin.value_or(0)));
  if (!scaleText.empty() && parseTimeScale(scaleText)) {
    say("\xE2\x8F\xA9 " + std::string(kTimeScaleVariable) + "=" + std::to_string(*scale) +
        ": waktu launcher berjalan " + std::to_string(*scale) + "x lebih cepat\n");
  }
  return clock;
}

[[noreturn]] void fail(Clock& clock, const std::string& description) {
  std::string line =
      dateAndTime(platform::localTime(clock.secondsNow())) + " " + description + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  if (pauseBeforeExit(platform::consoleProcessCount(), platform::inputIsConsole())) {
    waitForEnter(std::cin, std::cout);
  }
  // Bot pumps may still be running; leave without running destructors under
  // them.
  std::_Exit(1);
}

}  // namespace

std::optional<int> runInternalRole(int argc, char** argv) {
  if (std::optional<int> status = platform::runCtrlCHelper(argc, argv)) return status;
  return platform::runKeeperIfAsked(argc, argv);
}

int runLauncher() {
  platform::prepareProcess();
  std::unique_ptr<ScaledClock> clock = makeClock();
  // These live until the process ends, which is never by a return from
  // here: the bots' threads and the server's sessions hold on to them.
  std::string limitText = platform::environmentVariable(kLogLimitVariable);
  std::optional<uint64_t> limit = parseLogLimit(limitText);
  if (!limit) {
    say(std::string("\xE2\x9D\x8C ") + kLogLimitVariable + "=" + limitText +
        " bukan angka MiB; batas file log tetap 200 MiB\n");
    limit = LogFiles::kDefaultLimit;
  }
  std::unique_ptr<LogFiles> files;
  LineSink toFiles;
  if (*limit > 0) {
    files = std::make_unique<LogFiles>(kLogFolder, *limit, platform::localTime, *clock,
                                       std::vector<DayFileKind>{usageFileKind()});
    toFiles = [&files = *files](const std::vector<LogLine>& lines) { files.offer(lines); };
  }
  auto secondsNow = [&clock = *clock] { return clock.secondsNow(); };
  ActivityLog log(secondsNow, toFiles);
  // Every secret the settings hold from now on is masked in what goes to
  // Telegram until the launcher ends, also after it is changed.
  SecretsSeen secretsSeen;
  SettingsFiles settings("", rememberSecretsIn(secretsSeen));
  prepareSettings(settings, log);

  PythonChoice python = findPython();
  for (const std::string& warning : python.warnings) say(warning + "\n");
  ThreadScheduler scheduler(*clock);
  // Each run under a keeper process of its own, so that the bots outlive
  // this launcher.
  Bots bots(kBotTable, "", python.path, log, scheduler, *clock, startDetachedThread,
            std::make_shared<KeeperProcesses>());
  bots.setSilenceMinute(minuteSetting(kSilenceMinuteVariable));
  if (files) bots.setWrittenWait([&files = *files] { files.flush(); });
  UsageHistory usage(botSelectors(bots), minuteSetting(kUsageMinuteVariable));
  UsageRecorder::FileSink usageToFiles;
  if (files) {
    usageToFiles = [&files = *files](int64_t second, const std::string& lines) {
      files.offerTo(kUsageFiles, second, lines);
    };
  }
  UsageRecorder recorder(bots, scheduler, usage, secondsNow, platform::localTime, usageToFiles);
  std::string portText = platform::environmentVariable(kPortVariable);
  std::optional<unsigned short> port = parseListenPort(portText);
  if (!port) {
    say(std::string("\xE2\x9D\x8C ") + kPortVariable + "=" + portText +
        " bukan nomor port; port tetap " + std::to_string(kDefaultPort) + "\n");
    port = kDefaultPort;
  }
  const std::string address = dashboardAddress(*port);
  const std::string& pythonPath = bots.pythonPath();
  say(pythonPath.empty() ? "\xE2\x9D\x8C Python tidak ditemukan!\n"
                         : "\xE2\x9C\x85 Python: " + pythonPath + "\n");

  auto readTelegramSettings = [&settings, &secretsSeen] {
    return telegramSettings(settings, secretsSeen);
  };
  TelegramSender telegram(telegramApiBase(), readTelegramSettings, log, platform::postJson,
                          [&clock = *clock](std::chrono::milliseconds wait) {
                            clock.sleepFor(wait);
                          });
  std::string host = platform::hostName();
  BotAlerts alerts(
      [&telegram](std::string text, TelegramSender::Delivered delivered) {
        return telegram.enqueue(std::move(text), std::move(delivered));
      },
      readTelegramSettings, scheduler, log, host);
  BotObserver toAlerts = alertsObserver(alerts, *clock);
  bots.setObserver([toAlerts, &recorder](const BotEvent& event) {
    toAlerts(event);
    recorder.observe(event);
  });

  OptionsStore options(kOptionsFile, botSelectors(bots));
  std::string optionsProblem;
  LauncherOptions launchOptions = options.load(&optionsProblem);
  if (!optionsProblem.empty()) say("\xE2\x9D\x8C " + optionsProblem + "\n");
  // Control saves its changes through the options' hooks, which apply them
  // to control in turn: the hooks are filled in once control exists.
  OptionsHooks optionsHooks;
  TelegramControl control(BotApi(telegramApiBase()),
                          launcherControlHooks(bots, log, readTelegramSettings, options,
                                               optionsHooks, host, kVersion),
                          log, *clock);
  optionsHooks = launcherOptionsHooks(
      bots, alerts, control,
      [readTelegramSettings] { return missingTelegramSetting(readTelegramSettings()); });
  optionsHooks.apply(launchOptions);

  boost::asio::io_context io(1);
  HttpServer server(io, launcherRoutes(bots, settings, log, options, optionsHooks, telegram,
                                       control, host, usage));

  say("\xF0\x9F\x8C\x90 Dashboard: " + address + "\n");
  log.addLog("System", std::string("Kestrel Launcher v") + kVersion + " started");
  log.addLog("System", "Python: " + pythonPath);
  // The dashboard shows what was passed over too: its user may never see
  // the console.
  for (const std::string& warning : python.warnings) log.addLog("System", warning);
  if (!optionsProblem.empty()) log.addLog("System", "\xE2\x9D\x8C " + optionsProblem);

  std::thread([address] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    openBrowser(address);
  }).detach();

  std::string error;
  if (!server.listen(*port, &error)) fail(*clock, error);
  // Only a launcher that serves writes the files: one that finds the port
  // taken leaves the running one's files alone. The history of the bots'
  // usage comes back from them first.
  if (files) {
    for (const std::string& problem :
         restoreUsage(kLogFolder, usage, clock->secondsNow(), platform::localTime)) {
      log.addLog("System", problem);
    }
    files->start([&log](const std::string& text) { log.addLog("System", text); });
  }
  recorder.start();
  // Likewise only it takes over the bots an earlier launcher left running,
  // before anything could start a second copy of one, and starts the bots,
  // with Start All's pause between two.
  bots.adoptRecordedRuns();
  bots.startUnattended(botsToStartAtLaunch(bots, launchOptions), std::chrono::seconds(2));
  // And only it reads the control bot's commands: a second one would take
  // them from the launcher that runs the bots.
  control.start();
  try {
    server.serve();
  } catch (const std::exception& e) {
    fail(*clock, std::string("serve: ") + e.what());
  }
  fail(*clock, "serve: the server stopped");
}
