/*
 * Runs the endpoint against a real OptionsStore that saves into a temporary folder, while the
 * hooks are lambdas that record calls or fail on demand. The tests send JSON bodies and look at
 * what a request leaves behind: the reply, the options file, the options applied and the log. For
 * refused or failed requests they check that the traces of a change are absent. No fixture is
 * shared between tests, and the table of refused bodies makes a new one for each case, so no case
 * sees what another changed.
 */
#include "options/options_endpoint.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "platform/system.h"
#include "platform/temporary_folder.h"

namespace {

// Must match the keys of botNames in the fixture: apiOptions looks up the store's options by those
// keys when it describes a change.
const std::vector<std::string> kSelectors = {"kestrel", "osprey"};

// Throws, and so fails the test, when the body is not JSON or has no "message".
std::string messageOf(const Reply& reply) {
  boost::json::value body = boost::json::parse(reply.body);
  return std::string(body.at("message").as_string());
}

// The endpoint with a store in a temporary folder and hooks that record
// what they were asked.
struct Fixture {
  // The order of the members matters: the store takes its path from the folder, so the folder must
  // be made first and go last. The hooks hold this, so a copied Fixture would have hooks that
  // still act on the first one.
  platform::TemporaryFolder folder;
  ActivityLog log{[] { return int64_t{0}; }};
  OptionsStore store{folder.path(kOptionsFile), kSelectors};
  // One entry for each call of the apply hook, so the size tells how often options were applied
  // and the last entry what was applied last.
  std::vector<LauncherOptions> applied;
  std::optional<bool> shortcut;  // nothing: not available
  bool shortcutFails = false;
  // What the hook names as missing; an empty string means that alerts can go out.
  std::string missingTelegram = "BOT_TOKEN";
  // Named initialisers have to follow the order of the fields in OptionsHooks.
  OptionsHooks hooks{
      .botNames = {{"kestrel", "Kestrel"}, {"osprey", "Osprey"}},
      .apply = [this](const LauncherOptions& options) { applied.push_back(options); },
      .startWithWindows = [this] { return shortcut; },
      .setStartWithWindows =
          [this](bool on, std::string* error) {
            // Failing leaves shortcut as it was, so a test can check that the state did not move.
            if (shortcutFails) {
              *error = "access denied";
              return false;
            }
            shortcut = on;
            return true;
          },
      .missingTelegramSetting = [this] { return missingTelegram; },
  };

  Reply get() { return apiOptions(store, hooks, log, {"GET", "/api/options", ""}); }
  Reply post(const std::string& body) {
    return apiOptions(store, hooks, log, {"POST", "/api/options", body});
  }
  std::vector<std::string> logTexts() {
    std::vector<std::string> texts;
    // Drops the first 20 characters of each line, so that the tests compare only the text given to
    // addLog. If the log puts something of another length in front, this number has to follow.
    for (const LogLine& line : log.backlog()) texts.push_back(line->text.substr(20));
    return texts;
  }
};

// Compares the whole body, so a new option in the reply has to be added here. The keys come out in
// alphabetical order: startWithWindows stands before telegramAlerts although apiOptions sets it
// later.
TEST(OptionsEndpointTest, HandsOutTheOptionsAndWhetherWindowsStartsTheLauncher) {
  Fixture f;
  EXPECT_EQ(f.get().body,
            "{\"kestrel\":{\"autoRestart\":false,\"autoStart\":false,\"restartWhenSilent\":false,"
            "\"silenceMinutes\":0,\"stopTimeoutSeconds\":10},\"osprey\":{\"autoRestart\":false,"
            "\"autoStart\":false,\"restartWhenSilent\":false,\"silenceMinutes\":0,"
            "\"stopTimeoutSeconds\":10},\"startWithWindows\":null,\"telegramAlerts\":false}\n");
  // The hook reads this field at each request, so setting it is enough to change the next reply.
  f.shortcut = true;
  EXPECT_NE(f.get().body.find("\"startWithWindows\":true,"), std::string::npos);
  EXPECT_EQ(f.get().contentType, "application/json");
}

TEST(OptionsEndpointTest, AChangeIsSavedAppliedAndLoggedOnce) {
  Fixture f;
  // Osprey comes first in the body, but the message and the log name Kestrel first, as they follow
  // the order of botNames.
  Reply reply = f.post(R"({"osprey":{"autoRestart":true},"kestrel":{"autoStart":true}})");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body,
            "{\"message\":\"Opsi disimpan: Kestrel Start with launcher aktif, "
            "Osprey Auto-restart aktif\"}\n");
  // The first save creates the file and writes both bots in full, including the flags that the
  // body did not name.
  EXPECT_EQ(f.folder.read(kOptionsFile),
            "; Kestrel Launcher options\n[kestrel]\nauto_restart=false\nauto_start=true\n"
            "[osprey]\nauto_restart=true\nauto_start=false\n[launcher]\ntelegram_alerts=false\n");
  // The changes to two bots are applied together, in one call.
  ASSERT_EQ(f.applied.size(), 1u);
  EXPECT_TRUE(f.applied[0].bots.at("osprey").autoRestart);
  EXPECT_EQ(f.logTexts(),
            std::vector<std::string>{"\xE2\x9A\x99\xEF\xB8\x8F Opsi diubah: Kestrel Start with "
                                     "launcher aktif, Osprey Auto-restart aktif"});
  EXPECT_NE(f.get().body.find("\"osprey\":{\"autoRestart\":true"), std::string::npos);

  // Setting what is already set, or nothing, writes nothing.
  f.folder.write(kOptionsFile, "; kept as it is\n[osprey]\nauto_restart=true\n[kestrel]\nauto_start=true\n");
  for (const char* same : {"{}", R"({"osprey":{"autoRestart":true},"kestrel":{}})"}) {
    reply = f.post(same);
    EXPECT_EQ(reply.status, 200u) << same;
    EXPECT_EQ(reply.body, "{\"message\":\"Tidak ada opsi yang berubah\"}\n") << same;
  }
  // The comment line and the order of the sections are not what formatOptions would write, so any
  // save would show here.
  EXPECT_EQ(f.folder.read(kOptionsFile),
            "; kept as it is\n[osprey]\nauto_restart=true\n[kestrel]\nauto_start=true\n");
  // Still the one call and the one log line of the first change.
  EXPECT_EQ(f.applied.size(), 1u);
  EXPECT_EQ(f.logTexts().size(), 1u);
}

// Each message is searched for, not compared whole, because the parser adds its own words to the
// one about bad JSON and some rows give only the start. Besides wrong types, the rows try the
// first number past each limit, whole numbers written as 5.0 and 10.0, and 18446744073709551615,
// which is too large for an int64.
TEST(OptionsEndpointTest, RefusesAnyOtherBodyAndChangesNothing) {
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {"", "Body bukan JSON yang valid"},
      {"{\"kestrel\":", "Body bukan JSON yang valid"},
      {"[]", "Body harus berupa objek JSON"},
      {"true", "Body harus berupa objek JSON"},
      {R"({"eagle":{}})", "Opsi tidak dikenal: \"eagle\""},
      {R"({"Kestrel":{"autoRestart":true}})", "Opsi tidak dikenal: \"Kestrel\""},
      {R"({"kestrel":true})", "\"kestrel\" harus berupa objek"},
      {R"({"kestrel":{"autoRestart":1}})", "Nilai untuk \"kestrel.autoRestart\" harus true atau false"},
      {R"({"kestrel":{"autoStart":"true"}})", "Nilai untuk \"kestrel.autoStart\" harus true atau false"},
      {R"({"kestrel":{"autoRestart":null}})", "Nilai untuk \"kestrel.autoRestart\""},
      {R"({"kestrel":{"restart":true}})", "Opsi tidak dikenal: \"kestrel.restart\""},
      {R"({"kestrel":{"silenceMinutes":1441}})",
       "Nilai untuk \"kestrel.silenceMinutes\" harus bilangan bulat 0 sampai 1440"},
      {R"({"kestrel":{"silenceMinutes":-1}})", "Nilai untuk \"kestrel.silenceMinutes\""},
      {R"({"kestrel":{"silenceMinutes":5.0}})", "Nilai untuk \"kestrel.silenceMinutes\""},
      {R"({"kestrel":{"silenceMinutes":"5"}})", "Nilai untuk \"kestrel.silenceMinutes\""},
      {R"({"kestrel":{"silenceMinutes":true}})", "Nilai untuk \"kestrel.silenceMinutes\""},
      {R"({"kestrel":{"silenceMinutes":18446744073709551615}})",
       "Nilai untuk \"kestrel.silenceMinutes\""},
      {R"({"osprey":{"restartWhenSilent":"yes"}})",
       "Nilai untuk \"osprey.restartWhenSilent\" harus true atau false"},
      {R"({"kestrel":{"stopTimeoutSeconds":301}})",
       "Nilai untuk \"kestrel.stopTimeoutSeconds\" harus bilangan bulat 0 sampai 300"},
      {R"({"kestrel":{"stopTimeoutSeconds":-1}})", "Nilai untuk \"kestrel.stopTimeoutSeconds\""},
      {R"({"kestrel":{"stopTimeoutSeconds":2.5}})", "Nilai untuk \"kestrel.stopTimeoutSeconds\""},
      {R"({"kestrel":{"stopTimeoutSeconds":10.0}})", "Nilai untuk \"kestrel.stopTimeoutSeconds\""},
      {R"({"kestrel":{"stopTimeoutSeconds":"10"}})", "Nilai untuk \"kestrel.stopTimeoutSeconds\""},
      {R"({"kestrel":{"stopTimeoutSeconds":false}})",
       "Nilai untuk \"kestrel.stopTimeoutSeconds\""},
      {R"({"kestrel":{"stopTimeoutSeconds":null}})", "Nilai untuk \"kestrel.stopTimeoutSeconds\""},
      // A good member before a bad one changes nothing either.
      {R"({"osprey":{"autoStart":true},"startWithWindows":true})",
       "Start with Windows hanya tersedia di Windows"},
  };
  for (const Case& c : cases) {
    // Its shortcut has no value, which is why the last row is refused for startWithWindows.
    Fixture f;
    Reply reply = f.post(c.body);
    EXPECT_EQ(reply.status, 400u) << c.body;
    EXPECT_NE(messageOf(reply).find(c.message), std::string::npos) << c.body << " -> " << reply.body;
    // The folder starts without an options file, so a missing file proves that nothing was saved,
    // not even the good member of the last row.
    EXPECT_EQ(platform::fileStatus(f.folder.path(kOptionsFile)), platform::FileStatus::kMissing);
    EXPECT_TRUE(f.applied.empty());
    EXPECT_TRUE(f.log.backlog().empty());
  }
}

TEST(OptionsEndpointTest, TheSilenceWatchIsSavedAppliedAndSaidInWords) {
  Fixture f;
  Reply reply = f.post(R"({"kestrel":{"silenceMinutes":30,"restartWhenSilent":true}})");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(messageOf(reply),
            "Opsi disimpan: Kestrel Silence watch 30 menit, Kestrel Restart when silent aktif");
  // The search runs on into "[osprey]", so it also shows that no stop_timeout line was written for
  // kestrel while that is at its default.
  EXPECT_NE(f.folder.read(kOptionsFile)
                .find("[kestrel]\nauto_restart=false\nauto_start=false\nsilence_minutes=30\n"
                      "restart_when_silent=true\n[osprey]"),
            std::string::npos);
  ASSERT_EQ(f.applied.size(), 1u);
  // The field left out here is the stop timeout, which must still be 10.
  EXPECT_EQ(f.applied[0].bots.at("kestrel"), (BotOptions{false, false, 30, true}));
  EXPECT_NE(f.get().body.find("\"kestrel\":{\"autoRestart\":false,\"autoStart\":false,"
                              "\"restartWhenSilent\":true,\"silenceMinutes\":30,"),
            std::string::npos);
  // Only the minutes are sent, and restartWhenSilent must stay on: an option missing from the body
  // keeps its value. The message says "nonaktif" and not "0 menit".
  reply = f.post(R"({"kestrel":{"silenceMinutes":0}})");
  EXPECT_EQ(messageOf(reply), "Opsi disimpan: Kestrel Silence watch nonaktif");
  EXPECT_EQ(f.store.current().bots.at("kestrel"), (BotOptions{false, false, 0, true}));
  EXPECT_EQ(f.logTexts().back(), "\xE2\x9A\x99\xEF\xB8\x8F Opsi diubah: Kestrel Silence watch nonaktif");
}

// The cases run in turn on one fixture, taking the timeout from 10 to 0, then 300, then back to
// 10. Each must differ from the value before it, since an unchanged value would be answered with
// "Tidak ada opsi yang berubah".
TEST(OptionsEndpointTest, TheStopTimeoutIsSavedAppliedAndSaidInWords) {
  Fixture f;
  struct Case {
    int seconds;
    const char* message;
    const char* line;  // in the file, or none
  } cases[] = {
      {0, "Opsi disimpan: Osprey Stop timeout 0 detik", "[osprey]\nauto_restart=false\n"
                                                         "auto_start=false\nstop_timeout=0\n"},
      {300, "Opsi disimpan: Osprey Stop timeout 300 detik", "stop_timeout=300\n"},
      // Back to the default: the file no longer names it.
      {10, "Opsi disimpan: Osprey Stop timeout 10 detik", nullptr},
  };
  for (const Case& c : cases) {
    // Names the seconds in the failure messages of the checks below.
    SCOPED_TRACE(c.seconds);
    Reply reply = f.post("{\"osprey\":{\"stopTimeoutSeconds\":" + std::to_string(c.seconds) + "}}");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(messageOf(reply), c.message);
    EXPECT_EQ(f.applied.back().bots.at("osprey").stopTimeoutSeconds, c.seconds);
    // A change to one bot must not reach the other.
    EXPECT_EQ(f.applied.back().bots.at("kestrel").stopTimeoutSeconds, kDefaultStopTimeoutSeconds);
    std::string file = f.folder.read(kOptionsFile);
    if (c.line) {
      EXPECT_NE(file.find(c.line), std::string::npos) << file;
    } else {
      EXPECT_EQ(file.find("stop_timeout"), std::string::npos) << file;
    }
    EXPECT_NE(f.get().body.find("\"stopTimeoutSeconds\":" + std::to_string(c.seconds) + "},"),
              std::string::npos);
  }
  EXPECT_EQ(f.logTexts().back(),
            "\xE2\x9A\x99\xEF\xB8\x8F Opsi diubah: Osprey Stop timeout 10 detik");
}

TEST(OptionsEndpointTest, AFileItCannotUnderstandIsKeptByteForByte) {
  const std::string broken = "\xEF\xBB\xBF[kestrel]\r\nauto_restart=ture\r\n";
  Fixture f;
  f.folder.write(kOptionsFile, broken);
  std::string problem;
  LauncherOptions loaded = f.store.load(&problem);
  // One bad line turns every option off; the lines that were understood do not count either.
  EXPECT_EQ(loaded, defaultOptions(kSelectors));
  EXPECT_EQ(problem,
            "kestrel-launcher.ini baris 2 tidak dimengerti: \"auto_restart=ture\"; semua opsi "
            "mati dan file tidak ditimpa");
  Reply reply = f.post(R"({"kestrel":{"autoRestart":true}})");
  EXPECT_EQ(reply.status, 409u);
  // The refusal names the line again, so the user learns from the reply what to mend.
  EXPECT_NE(reply.body.find("baris 2"), std::string::npos) << reply.body;
  // A body that is itself wrong is told so first.
  EXPECT_EQ(f.post("{").status, 400u);
  // Compared after both requests, the refused change and the bad body.
  EXPECT_EQ(f.folder.read(kOptionsFile), broken);
  EXPECT_TRUE(f.applied.empty());

  // Mended by hand, it counts after the next load.
  f.folder.write(kOptionsFile, "[kestrel]\nauto_restart=true\n");
  // A successful load empties the message left by the failed one, so the same string can be used
  // again.
  f.store.load(&problem);
  EXPECT_EQ(problem, "");
  EXPECT_TRUE(f.store.current().bots.at("kestrel").autoRestart);
}

TEST(OptionsEndpointTest, AFailedSaveChangesNothing) {
  Fixture f;
  // A folder where the file should be: it can be neither read nor replaced.
  OptionsStore store(f.folder.path("missing folder") + "/" + kOptionsFile, kSelectors);
  // The store's path lies in a folder that was never made, so the save must fail. This store takes
  // the place of the fixture's, while the hooks and the log are still the fixture's and can show
  // what was called.
  Reply reply = apiOptions(store, f.hooks, f.log, {"POST", "/", R"({"kestrel":{"autoStart":true}})"});
  EXPECT_EQ(reply.status, 500u);
  EXPECT_NE(reply.body.find("Gagal menyimpan kestrel-launcher.ini"), std::string::npos);
  // The options in memory must stay in step with what was saved, so the failed change may not show
  // here.
  EXPECT_FALSE(store.current().bots.at("kestrel").autoStart);
  EXPECT_TRUE(f.applied.empty());
}

TEST(OptionsEndpointTest, StartWithWindowsWhereItIsAvailable) {
  Fixture f;
  // False means available but off; without a value the same body would be refused with 400.
  f.shortcut = false;
  Reply reply = f.post(R"({"startWithWindows":true})");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(f.shortcut, true);
  EXPECT_EQ(f.logTexts().back(), "\xE2\x9A\x99\xEF\xB8\x8F Opsi diubah: Start with Windows aktif");
  // From here on each attempt to switch fails, while the shortcut stays on from the step before.
  f.shortcutFails = true;
  reply = f.post(R"({"startWithWindows":false})");
  EXPECT_EQ(reply.status, 500u);
  EXPECT_NE(reply.body.find("access denied"), std::string::npos);
  EXPECT_EQ(f.shortcut, true);
  // Nothing to change needs no shortcut.
  EXPECT_EQ(f.post(R"({"startWithWindows":true})").status, 200u);

  // Part of a change saved, part failed: the reply and the log say both.
  size_t before = f.logTexts().size();
  // The shortcut is still on, so false is a real change and its hook fails, but the bot's option
  // has been saved by then.
  reply = f.post(R"({"kestrel":{"autoRestart":true},"startWithWindows":false})");
  EXPECT_EQ(reply.status, 500u);
  EXPECT_EQ(messageOf(reply),
            "Opsi disimpan: Kestrel Auto-restart aktif; Gagal mengubah Start with Windows: "
            "access denied");
  EXPECT_TRUE(f.store.current().bots.at("kestrel").autoRestart);
  // logTexts builds a new vector at each call, so both iterators below must come from this one
  // copy. From the old count on, it holds just the two lines of the last request, the saved change
  // before the failure.
  std::vector<std::string> logged = f.logTexts();
  EXPECT_EQ(std::vector<std::string>(logged.begin() + before, logged.end()),
            (std::vector<std::string>{
                "\xE2\x9A\x99\xEF\xB8\x8F Opsi diubah: Kestrel Auto-restart aktif",
                "\xE2\x9D\x8C Gagal mengubah Start with Windows: access denied"}));
}

// Saving succeeds even though alerts cannot go out yet; the reply only adds the name of the
// missing setting that the hook gave.
TEST(OptionsEndpointTest, TelegramAlertsTurnOnAndSayWhatSettingIsMissing) {
  Fixture f;
  Reply reply = f.post(R"({"telegramAlerts":true})");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(messageOf(reply),
            "Opsi disimpan: Telegram alerts aktif (BOT_TOKEN belum diisi di settings)");
  EXPECT_NE(f.folder.read(kOptionsFile).find("[launcher]\ntelegram_alerts=true\n"),
            std::string::npos);
  ASSERT_EQ(f.applied.size(), 1u);
  EXPECT_TRUE(f.applied[0].telegramAlerts);
  EXPECT_NE(f.get().body.find("\"telegramAlerts\":true"), std::string::npos);
  f.missingTelegram = "";
  // Turning the alerts off brings no note, as the hook is asked only when they are turned on.
  EXPECT_EQ(messageOf(f.post(R"({"telegramAlerts":false})")),
            "Opsi disimpan: Telegram alerts nonaktif");
  EXPECT_EQ(f.post(R"({"telegramAlerts":"yes"})").status, 400u);
}

}  // namespace
