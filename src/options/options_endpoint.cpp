/*
 * Answers requests for the launcher's options: GET turns the store's current options into JSON,
 * and POST reads a change, has the store save it and tells the user what came of it. The body is
 * read to its end before the store is asked for anything, so one bad member refuses the whole
 * request. Messages are built by comparing the options before and after the change, not from what
 * the body asked for. Start with Windows lies outside the store and is set last through a hook, so
 * it can fail when the options are already saved.
 */
#include "options/options_endpoint.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "core/json_reply.h"

namespace json = boost::json;

namespace {

// These keys serve both directions, the GET reply and the POST body, so a renamed one changes what
// clients read as well as what they may send.
constexpr char kAutoRestart[] = "autoRestart";
constexpr char kAutoStart[] = "autoStart";
constexpr char kRestartWhenSilent[] = "restartWhenSilent";
constexpr char kSilenceMinutes[] = "silenceMinutes";
constexpr char kStartWithWindows[] = "startWithWindows";
constexpr char kStopTimeoutSeconds[] = "stopTimeoutSeconds";
constexpr char kTelegramAlerts[] = "telegramAlerts";

// Accepts only a JSON true or false; 1, "true" and null are refused. Success gives *flag a value,
// which is how an explicit false is told from an option left out of the body. On refusal *flag
// stays as it was.
bool readFlag(const json::value& value, const std::string& name, std::optional<bool>* flag,
              std::string* error) {
  if (!value.is_bool()) {
    *error = "Nilai untuk \"" + name + "\" harus true atau false";
    return false;
  }
  *flag = value.get_bool();
  return true;
}

// Accepts 0 to max, both included. A number with a fraction part, such as 5.0, is read as a double
// and refused even though it is whole. The range is checked on the 64-bit value, so the cast to
// int cannot cut anything off.
bool readWholeNumber(const json::value& value, const std::string& name, int max,
                     std::optional<int>* number, std::string* error) {
  // A whole number in JSON is read as int64 unless it is too large for one.
  if (!value.is_int64() || value.get_int64() < 0 || value.get_int64() > max) {
    *error = "Nilai untuk \"" + name + "\" harus bilangan bulat 0 sampai " + std::to_string(max);
    return false;
  }
  *number = static_cast<int>(value.get_int64());
  return true;
}

std::string onOff(bool on) { return on ? "aktif" : "nonaktif"; }

// What changed, for the user: "Kestrel Auto-restart aktif, ...".
void addChange(std::string* changes, const std::string& text) {
  if (!changes->empty()) *changes += ", ";
  *changes += text;
}

// Adds one phrase for each field that differs and nothing for equal ones. apiOptions takes an
// empty result to mean that nothing changed, so a field added to BotOptions needs a branch here or
// its change goes unreported.
void describe(const std::string& name, const BotOptions& before, const BotOptions& after,
              std::string* changes) {
  if (before.autoRestart != after.autoRestart) {
    addChange(changes, name + " Auto-restart " + onOff(after.autoRestart));
  }
  if (before.autoStart != after.autoStart) {
    addChange(changes, name + " Start with launcher " + onOff(after.autoStart));
  }
  if (before.silenceMinutes != after.silenceMinutes) {
    // Zero minutes means the watch is off and is said as "nonaktif"; 30 becomes "30 menit".
    addChange(changes, name + " Silence watch " +
                           (after.silenceMinutes > 0
                                ? std::to_string(after.silenceMinutes) + " menit"
                                : onOff(false)));
  }
  if (before.restartWhenSilent != after.restartWhenSilent) {
    addChange(changes, name + " Restart when silent " + onOff(after.restartWhenSilent));
  }
  if (before.stopTimeoutSeconds != after.stopTimeoutSeconds) {
    // Always the number, since 0 seconds is a setting of its own here and not "off".
    addChange(changes,
              name + " Stop timeout " + std::to_string(after.stopTimeoutSeconds) + " detik");
  }
}

}  // namespace

// Goes through the members in order and stops at the first fault, so *error speaks of that one and
// everything gathered before it is dropped. Names are matched exactly, including case.
std::optional<OptionsChange> readOptionsBody(std::string_view body,
                                             const std::map<std::string, std::string>& botNames,
                                             bool startWithWindowsAvailable, std::string* error) {
  json::error_code ec;
  // Given an error code, the parser reports bad JSON there instead of throwing. An empty body
  // counts as bad JSON too.
  json::value parsed = json::parse(json::string_view(body.data(), body.size()), ec);
  if (ec) {
    *error = "Body bukan JSON yang valid: " + ec.message();
    return std::nullopt;
  }
  if (!parsed.is_object()) {
    *error = "Body harus berupa objek JSON";
    return std::nullopt;
  }
  OptionsChange change;
  for (const auto& member : parsed.get_object()) {
    std::string key(member.key());
    if (key == kStartWithWindows) {
      // Refused whatever the value, even false. apiOptions relies on this when it later reads the
      // current state without checking that there is one.
      if (!startWithWindowsAvailable) {
        *error = "Start with Windows hanya tersedia di Windows";
        return std::nullopt;
      }
      if (!readFlag(member.value(), key, &change.startWithWindows, error)) return std::nullopt;
      continue;
    }
    if (key == kTelegramAlerts) {
      if (!readFlag(member.value(), key, &change.options.telegramAlerts, error)) {
        return std::nullopt;
      }
      continue;
    }
    if (botNames.find(key) == botNames.end()) {
      *error = "Opsi tidak dikenal: \"" + key + "\"";
      return std::nullopt;
    }
    if (!member.value().is_object()) {
      *error = "\"" + key + "\" harus berupa objek";
      return std::nullopt;
    }
    // Creates the bot's entry even for an empty object, which then holds no changes.
    BotOptionsEdit& edit = change.options.bots[key];
    for (const auto& option : member.value().get_object()) {
      std::string name(option.key());
      if (name == kSilenceMinutes || name == kStopTimeoutSeconds) {
        bool minutes = name == kSilenceMinutes;
        if (!readWholeNumber(option.value(), key + "." + name,
                             minutes ? kMaxSilenceMinutes : kMaxStopTimeoutSeconds,
                             minutes ? &edit.silenceMinutes : &edit.stopTimeoutSeconds, error)) {
          return std::nullopt;
        }
        continue;
      }
      // An unknown name gives a null pointer and is refused below, so a misspelt option is
      // reported instead of quietly dropped.
      std::optional<bool>* flag = name == kAutoRestart         ? &edit.autoRestart
                                  : name == kAutoStart         ? &edit.autoStart
                                  : name == kRestartWhenSilent ? &edit.restartWhenSilent
                                                               : nullptr;
      if (!flag) {
        *error = "Opsi tidak dikenal: \"" + key + "." + name + "\"";
        return std::nullopt;
      }
      if (!readFlag(option.value(), key + "." + name, flag, error)) return std::nullopt;
    }
  }
  return change;
}

Reply apiOptions(OptionsStore& store, const OptionsHooks& hooks, ActivityLog& log,
                 const Request& request) {
  // Asked once for the whole request: GET hands it out, and POST uses it both to decide whether
  // the body may name it and to see whether the wish differs from what is in force.
  std::optional<bool> startWithWindows = hooks.startWithWindows();
  if (request.method == "GET") {
    JsonObject reply;
    LauncherOptions current = store.current();
    for (const auto& [selector, options] : current.bots) {
      reply[selector] = JsonObject{{kAutoRestart, options.autoRestart},
                                   {kAutoStart, options.autoStart},
                                   {kRestartWhenSilent, options.restartWhenSilent},
                                   {kSilenceMinutes, int64_t{options.silenceMinutes}},
                                   {kStopTimeoutSeconds, int64_t{options.stopTimeoutSeconds}}};
    }
    reply[kTelegramAlerts] = current.telegramAlerts;
    if (startWithWindows) {
      reply[kStartWithWindows] = *startWithWindows;
    } else {
      // Null says that it is not available here, while false says that it is available and off.
      reply[kStartWithWindows] = nullptr;
    }
    return {200, "application/json", jsonReply(reply)};
  }
  if (request.method != "POST") return {200, "", ""};

  std::string error;
  std::optional<OptionsChange> change =
      readOptionsBody(request.body, hooks.botNames, startWithWindows.has_value(), &error);
  if (!change) return messageReply(400, error);

  // The apply hook goes to the store along with the change; nothing in this function applies
  // options itself.
  OptionsStore::Outcome outcome = store.change(change->options, hooks.apply);
  // A refusal goes only to the client, while a failed save is logged as well.
  if (outcome.kind == OptionsStore::Outcome::kRefused) return messageReply(409, outcome.error);
  if (outcome.kind == OptionsStore::Outcome::kFailed) {
    log.addLog("System", "\xE2\x9D\x8C " + outcome.error);
    return messageReply(500, outcome.error);
  }
  std::string changes;
  // The order is that of the selectors in the map, whatever order the body had.
  for (const auto& [selector, name] : hooks.botNames) {
    describe(name, outcome.before.bots[selector], outcome.after.bots[selector], &changes);
  }
  std::string alertsNote;
  // The hook is asked only when this change turned the alerts on. Its note is kept apart from
  // changes, so it reaches the reply but not the log.
  if (outcome.before.telegramAlerts != outcome.after.telegramAlerts) {
    addChange(&changes, "Telegram alerts " + onOff(outcome.after.telegramAlerts));
    std::string missing = outcome.after.telegramAlerts ? hooks.missingTelegramSetting() : "";
    // On, but with nothing to send through: said now, not at the first end.
    if (!missing.empty()) alertsNote = " (" + missing + " belum diisi di settings)";
  }
  std::optional<std::string> failure;
  // Asking for the state already in force calls no hook and reports nothing.
  if (change->startWithWindows && *change->startWithWindows != *startWithWindows) {
    if (hooks.setStartWithWindows(*change->startWithWindows, &error)) {
      addChange(&changes, "Start with Windows " + onOff(*change->startWithWindows));
    } else {
      failure = "Gagal mengubah Start with Windows: " + error;
    }
  }
  if (!changes.empty()) {
    log.addLog("System", "\xE2\x9A\x99\xEF\xB8\x8F Opsi diubah: " + changes);
  }
  if (failure) {
    log.addLog("System", "\xE2\x9D\x8C " + *failure);
    // The rest was saved and counts: a plain failure would have the user
    // believe nothing changed.
    if (changes.empty()) return messageReply(500, *failure);
    return messageReply(500, "Opsi disimpan: " + changes + alertsNote + "; " + *failure);
  }
  // Reached for an empty object and for values that were already set; both count as success.
  if (changes.empty()) return messageReply(200, "Tidak ada opsi yang berubah");
  return messageReply(200, "Opsi disimpan: " + changes + alertsNote);
}
