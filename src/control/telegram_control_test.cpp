#include "control/telegram_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <set>
#include <thread>

#include "control/control_texts.h"
#include "core/test_helpers.h"

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

constexpr char kToken[] = "4242:CTL-secret";
constexpr int64_t kOwner = 7001;
// One second of the poller's waits, so that a minute's wait passes in 60 ms.
constexpr std::chrono::milliseconds kSecond{1};

struct Call {
  std::string token, method;
  json::object parameters;
};

// The Bot API as the control bot sees it: getUpdates hands out what the
// test pushed and no poll confirmed yet (by asking for an offset past it),
// or an empty list after a short hold; every other method answers as
// `answer` says (by default "ok"). Every call is recorded.
class FakeBotApi {
 public:
  using Answer = std::function<std::optional<platform::HttpAnswer>(const Call&)>;

  ~FakeBotApi() { close(); }

  BotApi api() {
    return BotApi("http://fake", [this](const std::string& url, const std::string& body,
                                        std::chrono::milliseconds, std::chrono::milliseconds) {
      return handle(url, body);
    });
  }

  // What a user does: an update with the next id; returns the id.
  int64_t push(json::object update) {
    platform::MutexLock lock(mu_);
    update["update_id"] = nextId_;
    pending_.push_back(std::move(update));
    changed_.notifyAll();
    return nextId_++;
  }
  int64_t write(int64_t from, const std::string& text) {
    return push({{"message",
                  {{"message_id", 1}, {"date", 1}, {"text", text},
                   {"from", {{"id", from}, {"first_name", "User" + std::to_string(from)}}},
                   {"chat", {{"id", from}, {"type", "private"}}}}}});
  }
  int64_t press(int64_t from, const std::string& data) {
    json::object chat = {{"id", from}, {"type", "private"}};
    return push({{"callback_query",
                  {{"id", "press"}, {"data", data}, {"from", {{"id", from}}},
                   {"message", {{"message_id", 40}, {"chat", chat}}}}}});
  }

  void setAnswer(Answer answer) {
    platform::MutexLock lock(mu_);
    answer_ = std::move(answer);
  }

  // getMe with `token` is answered, with `name`, only once released.
  void holdGetMe(std::string token, std::string name) {
    platform::MutexLock lock(mu_);
    heldToken_ = std::move(token);
    heldName_ = std::move(name);
  }
  void releaseGetMe() {
    platform::MutexLock lock(mu_);
    released_ = true;
    changed_.notifyAll();
  }
  bool answeredHeldGetMe() {
    platform::MutexLock lock(mu_);
    return answeredHeld_;
  }

  std::vector<Call> calls(const std::string& method) {
    platform::MutexLock lock(mu_);
    std::vector<Call> found;
    for (const Call& call : calls_) {
      if (call.method == method) found.push_back(call);
    }
    return found;
  }
  // The texts sent to `chat`.
  std::vector<std::string> sent(int64_t chat) {
    std::vector<std::string> texts;
    for (const Call& call : calls("sendMessage")) {
      if (call.parameters.at("chat_id").as_int64() == chat) {
        texts.emplace_back(call.parameters.at("text").as_string());
      }
    }
    return texts;
  }
  // Whether every update pushed so far was handed out.
  bool delivered() {
    platform::MutexLock lock(mu_);
    return handedOut_ == nextId_ - 1;
  }

  // Ends every hold, so that the control's pollers can end.
  void close() {
    platform::MutexLock lock(mu_);
    closed_ = true;
    changed_.notifyAll();
  }

 private:
  platform::HttpAnswer handle(const std::string& url, const std::string& body) {
    std::string path = url.substr(url.find("/bot") + 4);
    Call call{path.substr(0, path.find('/')), path.substr(path.find('/') + 1),
              json::parse(body).as_object()};
    Answer answer;
    {
      platform::MutexLock lock(mu_);
      calls_.push_back(call);
      answer = answer_;
    }
    if (answer) {
      if (std::optional<platform::HttpAnswer> given = answer(call)) return *given;
    }
    if (call.method == "getUpdates") return updates(call);
    if (call.method == "getMe") return me(call.token);
    return ok("{}");
  }

  platform::HttpAnswer me(const std::string& token) {
    platform::MutexLock lock(mu_);
    if (token != heldToken_) return ok(R"({"username":"ctl_bot"})");
    while (!released_ && !closed_) changed_.wait(mu_);
    answeredHeld_ = true;
    return ok(R"({"username":")" + heldName_ + "\"}");
  }

  platform::HttpAnswer updates(const Call& call) {
    platform::MutexLock lock(mu_);
    const json::value* given = call.parameters.if_contains("offset");
    int64_t offset = given ? given->as_int64() : 0;
    if (offset < 0) {
      // Telegram's latest update alone; it forgets those before it.
      if (pending_.size() > 1) pending_.erase(pending_.begin(), pending_.end() - 1);
    } else {
      std::erase_if(pending_, [&](const json::object& update) {
        return update.at("update_id").as_int64() < offset;
      });
      auto until = std::chrono::steady_clock::now() + 20ms;
      while (pending_.empty() && !closed_ && std::chrono::steady_clock::now() < until) {
        changed_.waitUntil(mu_, until);
      }
    }
    for (const json::object& update : pending_) {
      handedOut_ = std::max(handedOut_, update.at("update_id").as_int64());
    }
    return ok(json::serialize(json::array(pending_.begin(), pending_.end())));
  }

  static platform::HttpAnswer ok(const std::string& result) {
    return {platform::HttpAnswer::kAnswered, 200, R"({"ok":true,"result":)" + result + "}", ""};
  }

  platform::Mutex mu_;
  platform::CondVar changed_;
  std::vector<Call> calls_ GUARDED_BY(mu_);
  // Not yet confirmed, in their order.
  std::vector<json::object> pending_ GUARDED_BY(mu_);
  int64_t nextId_ GUARDED_BY(mu_) = 500;
  int64_t handedOut_ GUARDED_BY(mu_) = 499;
  Answer answer_ GUARDED_BY(mu_);
  std::string heldToken_ GUARDED_BY(mu_), heldName_ GUARDED_BY(mu_);
  bool released_ GUARDED_BY(mu_) = false;
  bool answeredHeld_ GUARDED_BY(mu_) = false;
  bool closed_ GUARDED_BY(mu_) = false;
};

platform::HttpAnswer refused(unsigned status, const std::string& description) {
  return {platform::HttpAnswer::kAnswered, status,
          R"({"ok":false,"description":")" + description + "\"}", ""};
}

ControlOptions optionsWith(std::string token, std::set<int64_t> users = {kOwner}) {
  ControlOptions options;
  options.on = true;
  options.botToken = std::move(token);
  options.users = {users.begin(), users.end()};
  return options;
}

// The computer's clock, put ahead by a test: the control's waits keep the
// computer's pace, and its gate, pairing code and questions see the time
// ahead.
class AheadClock : public ScaledClock {
 public:
  Steady::time_point now() override { return ScaledClock::now() + ahead(); }
  void waitUntil(platform::CondVar& changed, platform::Mutex& mu,
                 Steady::time_point deadline) REQUIRES(mu) override {
    ScaledClock::waitUntil(changed, mu, deadline - ahead());
  }

  std::atomic<int64_t> secondsAhead{0};

 private:
  std::chrono::seconds ahead() const { return std::chrono::seconds(secondsAhead.load()); }
};

// A control bot over a fake Bot API, with hooks that note what is done.
// begin() applies the options and starts it.
struct Fixture {
  FakeBotApi telegram;
  ActivityLog log{[] { return int64_t{0}; }};
  AheadClock clock;
  platform::Mutex mu;
  std::vector<std::string> started GUARDED_BY(mu);
  std::vector<std::string> stopped GUARDED_BY(mu);
  // What /log finds and the secrets to mask: set them before the update
  // that uses them is written.
  std::vector<std::string> lines;
  KnownSecrets secrets{{}, true};
  // Whether the next /status is to hold the worker, is holding it, and was
  // let go.
  platform::CondVar statusChanged;
  bool holdStatus GUARDED_BY(mu) = false;
  bool statusHeld GUARDED_BY(mu) = false;
  bool statusReleased GUARDED_BY(mu) = false;
  std::unique_ptr<TelegramControl> control;

  Fixture() {
    ControlHooks hooks;
    hooks.selectors = {"kestrel", "osprey"};
    hooks.botNames = {{"kestrel", "Kestrel"}, {"osprey", "Osprey"}};
    hooks.status = [this] {
      platform::MutexLock lock(mu);
      if (holdStatus && !statusHeld) {
        statusHeld = true;
        statusChanged.notifyAll();
        while (!statusReleased) statusChanged.wait(mu);
      }
      return std::string("Kestrel: STOPPED");
    };
    hooks.start = [this](const std::string& selector) {
      platform::MutexLock lock(mu);
      started.push_back(selector);
      return std::string("started");
    };
    hooks.stop = [this](const std::string& selector) {
      platform::MutexLock lock(mu);
      stopped.push_back(selector);
      return std::string("stopped");
    };
    hooks.lastLines = [this](const std::string&, size_t count) {
      return std::vector<std::string>(lines.end() - std::min(count, lines.size()), lines.end());
    };
    hooks.secrets = [this] { return secrets; };
    hooks.botsToken = [] { return std::string(); };
    hooks.save = [](const ControlEdit&) {
      OptionsStore::Outcome outcome;
      outcome.kind = OptionsStore::Outcome::kSaved;
      return outcome;
    };
    hooks.host = "vps-3";
    hooks.version = "1.0";
    control = std::make_unique<TelegramControl>(telegram.api(), hooks, log, clock, kSecond);
  }
  ~Fixture() {
    releaseStatus();
    telegram.close();
    control.reset();
  }

  void releaseStatus() {
    platform::MutexLock lock(mu);
    statusReleased = true;
    statusChanged.notifyAll();
  }

  void begin(ControlOptions options = optionsWith(kToken)) {
    control->apply(options);
    control->start();
  }
  TelegramControl::State state() { return control->view().state; }
  // Polling, with the updates that waited when it began skipped.
  bool listening() {
    return waitFor([&] { return state() == TelegramControl::State::kListening; });
  }
  // The text sent to `chat` after the `seen` before it.
  std::string reply(int64_t chat, size_t seen = 0) {
    EXPECT_TRUE(waitFor([&] { return telegram.sent(chat).size() > seen; })) << "a reply";
    std::vector<std::string> texts = telegram.sent(chat);
    return texts.size() > seen ? texts[seen] : "";
  }
  // The data of the newest question's "Ya" and "Batal".
  std::pair<std::string, std::string> buttons() {
    std::vector<Call> sent = telegram.calls("sendMessage");
    const json::array& row =
        sent.back().parameters.at("reply_markup").at("inline_keyboard").at(0).as_array();
    return {std::string(row.at(0).at("callback_data").as_string()),
            std::string(row.at(1).at("callback_data").as_string())};
  }
  std::vector<std::string> startedNow() {
    platform::MutexLock lock(mu);
    return started;
  }
  std::vector<std::string> stoppedNow() {
    platform::MutexLock lock(mu);
    return stopped;
  }
};

const std::string kHost = "\xF0\x9F\x96\xA5 vps-3\n";
const std::string kStatus = kHost + "Kestrel: STOPPED\nKestrel Launcher v1.0";

TEST(TelegramControlTest, UpdatesWaitingWhenPollingBeginsAreSkippedWhateverTheirDate) {
  Fixture f;
  // Written while the launcher did not run, dated as if written later.
  json::object future = {{"message",
                          {{"message_id", 1}, {"date", int64_t{4000000000}}, {"text", "/stop all"},
                           {"from", {{"id", kOwner}}},
                           {"chat", {{"id", kOwner}, {"type", "private"}}}}}};
  int64_t waiting = f.telegram.push(future);
  f.begin();
  ASSERT_TRUE(f.listening());
  std::vector<Call> polls = f.telegram.calls("getUpdates");
  // The first poll asks only for the latest, at once; the next polls after it.
  EXPECT_EQ(polls.at(0).parameters.at("offset").as_int64(), -1);
  EXPECT_EQ(polls.at(0).parameters.at("timeout").as_int64(), 0);
  ASSERT_TRUE(waitFor([&] { return f.telegram.calls("getUpdates").size() >= 2; }));
  EXPECT_EQ(f.telegram.calls("getUpdates").at(1).parameters.at("offset").as_int64(), waiting + 1);

  // Turned off and on: what was written meanwhile is skipped too.
  ControlOptions off = optionsWith(kToken);
  off.on = false;
  f.control->apply(off);
  f.telegram.write(kOwner, "/start all");
  f.control->apply(optionsWith(kToken));
  ASSERT_TRUE(f.listening());
  f.telegram.write(kOwner, "/status");
  EXPECT_EQ(f.reply(kOwner), kStatus);
  EXPECT_EQ(f.telegram.sent(kOwner).size(), 1u);
  EXPECT_TRUE(f.stoppedNow().empty());
}

TEST(TelegramControlTest, ARefusedTokenIsNeverPolledAgainUntilTheTokenChanges) {
  Fixture f;
  f.telegram.setAnswer([](const Call& call) -> std::optional<platform::HttpAnswer> {
    if (call.token == "9:revoked") return refused(401, "Unauthorized");
    return std::nullopt;
  });
  f.begin(optionsWith("9:revoked"));
  ASSERT_TRUE(waitFor([&] { return f.state() == TelegramControl::State::kRefused; }));
  size_t polls = f.telegram.calls("getUpdates").size();
  // Five times the wait after a conflict, the longest the poller ever waits.
  std::this_thread::sleep_for(5 * kConflictWait.count() * kSecond);
  EXPECT_EQ(f.telegram.calls("getUpdates").size(), polls);
  EXPECT_EQ(systemLines(f.log).size(), 1u);

  f.control->apply(optionsWith(kToken));
  EXPECT_TRUE(waitFor([&] {
    std::vector<Call> calls = f.telegram.calls("getUpdates");
    return calls.size() > polls && calls.back().token == kToken;
  }));
}

TEST(TelegramControlTest, StartingAsksFirstAsStoppingDoes) {
  Fixture f;
  f.begin();
  ASSERT_TRUE(f.listening());
  // What a chat sends when it opens, or a link is followed: the commands.
  f.telegram.write(kOwner, "/start");
  EXPECT_EQ(f.reply(kOwner).rfind(kHost + "Perintah:\n", 0), 0u);
  f.telegram.write(kOwner, "/start all");
  EXPECT_EQ(f.reply(kOwner, 1), kHost + "\xE2\x9D\x93 Yakin /start all? Jawab dalam 60 detik.");
  EXPECT_TRUE(f.startedNow().empty());
  f.telegram.press(kOwner, f.buttons().first);
  ASSERT_TRUE(waitFor([&] { return !f.startedNow().empty(); }));
  EXPECT_EQ(f.startedNow(), std::vector<std::string>{"all"});
}

TEST(TelegramControlTest, QuestionsAndTheCodeEndWhenControlChangesHands) {
  ControlOptions off = optionsWith(kToken);
  off.on = false;
  struct Case {
    const char* name;
    std::vector<ControlOptions> changes;
  } cases[] = {
      {"control turned off and on", {off, optionsWith(kToken)}},
      {"another token", {optionsWith("5:other")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.begin();
    ASSERT_TRUE(f.listening());
    f.telegram.write(kOwner, "/stop kestrel");
    f.reply(kOwner);
    std::string yes = f.buttons().first;
    std::string code;
    int64_t secondsLeft = 0;
    ASSERT_TRUE(f.control->newCode(&code, &secondsLeft));
    for (const ControlOptions& change : c.changes) f.control->apply(change);
    ASSERT_TRUE(f.listening());

    f.telegram.press(kOwner, yes);
    ASSERT_TRUE(waitFor([&] { return !f.telegram.calls("answerCallbackQuery").empty(); }));
    std::vector<Call> answers = f.telegram.calls("answerCallbackQuery");
    const json::value* said = answers[0].parameters.if_contains("text");
    EXPECT_EQ(said ? std::string(said->as_string()) : "", kExpiredPress);
    const int64_t stranger = 8;
    f.telegram.write(stranger, "/pair " + code);
    EXPECT_NE(f.reply(stranger).find("Kode salah"), std::string::npos);
    EXPECT_TRUE(f.stoppedNow().empty());
  }
}

// A sender who tried too many wrong codes is silenced until a new code is
// made: also once the minute between two answers to their refusals is over.
TEST(TelegramControlTest, ASenderSilencedForWrongCodesIsNotAnsweredAgain) {
  Fixture f;
  f.begin();
  ASSERT_TRUE(f.listening());
  std::string code;
  int64_t secondsLeft = 0;
  ASSERT_TRUE(f.control->newCode(&code, &secondsLeft));
  const int64_t stranger = 8;
  const std::string wrong = code == "000000" ? "111111" : "000000";
  // Handled in order: once the owner has an answer, the stranger's
  // messages before it have been handled.
  size_t ownerSeen = 0;
  auto handled = [&] {
    f.telegram.write(kOwner, "/status");
    EXPECT_EQ(f.reply(kOwner, ownerSeen++), kStatus);
  };
  for (int i = 0; i < PairingCode::kWrongPerSender; ++i) f.telegram.write(stranger, "/pair " + wrong);
  handled();
  ASSERT_EQ(f.telegram.sent(stranger).size(), 1u);
  EXPECT_NE(f.telegram.sent(stranger)[0].find("Kode salah"), std::string::npos);

  f.clock.secondsAhead = std::chrono::seconds(ControlGate::kRefusalQuiet).count() + 1;
  f.telegram.write(stranger, "/pair " + wrong);
  f.telegram.write(stranger, "/pair " + code);
  handled();
  EXPECT_EQ(f.telegram.sent(stranger).size(), 1u);
  // Another sender is answered as before.
  f.telegram.write(stranger + 1, "/pair " + wrong);
  EXPECT_NE(f.reply(stranger + 1).find("Kode salah"), std::string::npos);
}

TEST(TelegramControlTest, AtMostAHundredUpdatesWaitAndTheOldestGo) {
  std::set<int64_t> users;
  for (int64_t id = 1000; id <= 1160; ++id) users.insert(id);
  Fixture f;
  {
    platform::MutexLock lock(f.mu);
    f.holdStatus = true;
  }
  f.begin(optionsWith(kToken, users));
  ASSERT_TRUE(f.listening());
  // The first /status holds the worker until the updates have piled up.
  f.telegram.write(1000, "/status");
  ASSERT_TRUE(waitFor([&] {
    platform::MutexLock lock(f.mu);
    return f.statusHeld;
  }));
  // Each burst is taken in by the poller before the next.
  for (auto [first, last] : {std::pair<int64_t, int64_t>{1001, 1150}, {1151, 1160}}) {
    for (int64_t id = first; id <= last; ++id) f.telegram.write(id, "/status");
    ASSERT_TRUE(waitFor([&] { return f.telegram.delivered(); }));
    size_t polls = f.telegram.calls("getUpdates").size();
    ASSERT_TRUE(waitFor([&] { return f.telegram.calls("getUpdates").size() > polls; }));
  }
  f.releaseStatus();
  ASSERT_TRUE(waitFor([&] { return f.telegram.calls("sendMessage").size() >= 101; }));
  std::set<int64_t> answered;
  for (const Call& call : f.telegram.calls("sendMessage")) {
    answered.insert(call.parameters.at("chat_id").as_int64());
  }
  std::set<int64_t> newest = {1000};
  for (int64_t id = 1061; id <= 1160; ++id) newest.insert(id);
  EXPECT_EQ(answered, newest);
  EXPECT_EQ(systemLines(f.log),
            std::vector<std::string>{"\xE2\x9A\xA0\xEF\xB8\x8F Kontrol Telegram: lebih dari 100 "
                                     "pesan menunggu; pesan yang terlama dibuang"});
}

TEST(TelegramControlTest, ALateAnswerAboutAnEarlierTokenRenamesNothing) {
  Fixture f;
  f.telegram.holdGetMe("1:first", "first_bot");
  f.begin(optionsWith("1:first"));
  ASSERT_TRUE(waitFor([&] { return !f.telegram.calls("getMe").empty(); }));
  f.control->apply(optionsWith(kToken));
  ASSERT_TRUE(waitFor([&] { return f.control->view().bot == "@ctl_bot"; }));
  f.telegram.releaseGetMe();
  ASSERT_TRUE(waitFor([&] { return f.telegram.answeredHeldGetMe(); }));
  // Time enough for the abandoned poller to take its answer in.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(f.control->view().bot, "@ctl_bot");
}

TEST(TelegramControlTest, LogSaysHowManyLinesItHoldsAndHoldsNoneWithoutAllTheSecrets) {
  Fixture f;
  for (int n = 0; n < kMostLogLines; ++n) {
    f.lines.push_back(std::to_string(n) + std::string(400, 'x'));
  }
  f.begin();
  ASSERT_TRUE(f.listening());
  f.telegram.write(kOwner, "/log kestrel 50");
  std::string log = f.reply(kOwner);
  // The host's line, the heading, then the lines that fit.
  size_t shown = static_cast<size_t>(std::count(log.begin(), log.end(), '\n')) - 1;
  EXPECT_LT(shown, static_cast<size_t>(kMostLogLines));
  EXPECT_EQ(log.rfind(kHost + std::to_string(shown) + " baris terakhir Kestrel:\n", 0), 0u)
      << log.substr(0, 80);
  EXPECT_NE(log.find("\n" + std::to_string(kMostLogLines - 1) + "xxx"), std::string::npos);

  f.secrets.complete = false;
  f.telegram.write(kOwner, "/log osprey");
  EXPECT_EQ(f.reply(kOwner, 1),
            kHost + "\xE2\x9D\x8C Baris Osprey tidak dikirim: settings tidak bisa dibaca, jadi "
                    "rahasia di dalamnya tidak bisa disamarkan.");
}

}  // namespace
