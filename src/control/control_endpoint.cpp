/*
 * Answers the dashboard's requests about the control bot by reading a view of TelegramControl or
 * by saving one ControlEdit through its hooks. A POST must carry exactly one member, whose name
 * and JSON type together choose the branch. Each change is checked first, then saved, and only
 * then logged and confirmed, so a failed save leaves no log line. Pairing is a separate handler
 * that asks TelegramControl for a code and logs nothing.
 */
#include "control/control_endpoint.h"

#include <boost/json/parse.hpp>

#include "core/json_reply.h"

namespace json = boost::json;

namespace {

constexpr char kChanged[] = "\xE2\x9A\x99\xEF\xB8\x8F Kontrol Telegram: ";
constexpr char kNoToken[] =
    "bot_token belum diisi: simpan dulu token bot kontrol dari @BotFather";

// Cuts spaces, tabs and line ends from both ends: for "  abc\n" begin is 2 and the last kept index
// 4, so 4 - 2 + 1 = 3 characters stay. Text of nothing but such characters returns early, so the
// second search is sure to find something.
std::string trimmed(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return "";
  return std::string(text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1));
}

// A saved change, or the reply that says why it was not.
std::optional<Reply> notSaved(const OptionsStore::Outcome& outcome) {
  // kUnchanged counts as success here; a caller that must tell it from kSaved has to look at the
  // outcome itself.
  switch (outcome.kind) {
    case OptionsStore::Outcome::kRefused:
      return messageReply(409, outcome.error);
    case OptionsStore::Outcome::kFailed:
      return messageReply(500, outcome.error);
    case OptionsStore::Outcome::kSaved:
    case OptionsStore::Outcome::kUnchanged:
      break;
  }
  return std::nullopt;
}

Reply setToken(TelegramControl& control, ActivityLog& log, const std::string& given) {
  std::string token = trimmed(given);
  if (token.empty()) return messageReply(400, "Token bot kontrol kosong");
  // Both sides are trimmed, so stray white space around either token cannot hide that they are the
  // same.
  if (token == trimmed(control.hooks().botsToken())) {
    return messageReply(400,
                        "Ini BOT_TOKEN milik bot: buat bot lain dengan @BotFather untuk kontrol");
  }
  std::string name;
  // Asked before saving, so a token that Telegram refuses, or gives no answer about, never
  // replaces the stored one. The name it fills in is used for the log line and the reply.
  BotApiReply reply = control.checkToken(token, &name);
  if (reply.kind == BotApiReply::kNoAnswer) {
    return messageReply(504, "Telegram tidak menjawab: " + reply.description);
  }
  if (reply.kind == BotApiReply::kRefused) {
    return messageReply(400, "Telegram menolak token: " + reply.description);
  }
  ControlEdit edit;
  edit.botToken = token;
  if (std::optional<Reply> failed = notSaved(control.hooks().save(edit))) return *failed;
  // Saving a new token forgets the old bot's name: this one is known only now.
  control.knowBotName(name);
  log.addLog("System", std::string(kChanged) + "bot kontrol " + name + " disimpan");
  JsonObject body{{"message", "Bot kontrol " + name + " disimpan"}, {"bot", name}};
  return {200, "application/json", jsonReply(body)};
}

}  // namespace

Reply apiControl(TelegramControl& control, ActivityLog& log, const Request& request) {
  if (request.method == "GET") {
    TelegramControl::View view = control.view();
    JsonArray users(view.users.size());
    for (size_t i = 0; i < users.size(); ++i) {
      const auto& [id, name] = view.users[i];
      // The name stays null for a user whose name is not known yet, so the member is present
      // either way.
      JsonObject user{{"id", id}, {"name", nullptr}};
      if (name) user["name"] = *name;
      users[i] = std::move(user);
    }
    JsonObject body{{"on", view.on},
                    {"bot", nullptr},
                    {"state", std::string(stateName(view.state))},
                    {"users", std::move(users)}};
    if (view.bot) body["bot"] = *view.bot;
    return {200, "application/json", jsonReply(body)};
  }
  if (request.method != "POST") return {200, "", ""};
  // With an error code, parse reports malformed JSON here instead of throwing.
  json::error_code ec;
  json::value parsed = json::parse(json::string_view(request.body.data(), request.body.size()), ec);
  // The size is read only once the value is known to be an object. Both {} and an object with two
  // members are refused, so one request never makes two changes.
  if (ec || !parsed.is_object() || parsed.get_object().size() != 1) {
    return messageReply(400, "Body harus berupa objek JSON dengan satu dari \"token\", \"on\" "
                             "atau \"removeUser\"");
  }
  const auto& [key, value] = *parsed.get_object().begin();
  // A known key with a value of the wrong type, such as "token": 5, matches no branch and reaches
  // the last reply, which names the key.
  if (key == "token" && value.is_string()) return setToken(control, log, std::string(value.get_string()));
  if (key == "on" && value.is_bool()) {
    ControlEdit edit;
    edit.on = value.get_bool();
    // Only switching on needs a token; switching off goes through without one.
    if (edit.on == true && !control.hasToken()) return messageReply(400, kNoToken);
    OptionsStore::Outcome outcome = control.hooks().save(edit);
    if (std::optional<Reply> failed = notSaved(outcome)) return *failed;
    std::string now = *edit.on ? "aktif" : "nonaktif";
    // Setting the value it already has still answers 200 but adds no log line.
    if (outcome.kind == OptionsStore::Outcome::kSaved) log.addLog("System", std::string(kChanged) + now);
    return messageReply(200, "Kontrol Telegram " + now);
  }
  if (key == "removeUser" && value.is_int64()) {
    int64_t id = value.get_int64();
    // Read before the save, since the log line and the reply still need the name once the user is
    // removed.
    std::optional<std::string> name = control.userName(id);
    bool paired = false;
    // Membership is looked up in the list, because a paired user may have no known name and so an
    // empty `name` proves nothing.
    for (const auto& [user, known] : control.view().users) paired = paired || user == id;
    if (!paired) return messageReply(400, "Pengguna " + std::to_string(id) + " tidak terdaftar");
    ControlEdit edit;
    edit.removeUser = id;
    if (std::optional<Reply> failed = notSaved(control.hooks().save(edit))) return *failed;
    // For id 7 this gives "Ana (7)" with a name and "7" without.
    std::string who = name ? *name + " (" + std::to_string(id) + ")" : std::to_string(id);
    log.addLog("System", std::string(kChanged) + "pengguna " + who + " dihapus");
    return messageReply(200, "Pengguna " + who + " dihapus");
  }
  return messageReply(400, "Nilai untuk \"" + std::string(key) + "\" tidak dikenal atau salah");
}

Reply apiControlPair(TelegramControl& control, const Request& request) {
  if (request.method != "POST") return {200, "", ""};
  std::string code;
  int64_t secondsLeft = 0;
  if (!control.newCode(&code, &secondsLeft)) {
    return messageReply(400, "Kontrol Telegram belum aktif");
  }
  // Until the bot's name is known, the message speaks of it in general words.
  std::string bot = control.view().bot.value_or("bot kontrol");
  JsonObject body{{"code", code},
                  {"expiresInSeconds", secondsLeft},
                  {"message", "Kirim /pair " + code + " ke " + bot + " dalam 10 menit"}};
  return {200, "application/json", jsonReply(body)};
}
