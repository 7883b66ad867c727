#include "settings/settings_endpoint.h"

#include <boost/json/basic_parser_impl.hpp>

#include "core/json_reply.h"

namespace json = boost::json;

namespace {

bool holdsLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Whether `key` would read back as a comment once the file's loader has
// trimmed its white space.
bool startsAsComment(const std::string& key) {
  SettingsMap probe = parseSettings(key + "=x");
  return probe.empty();
}

// Reads the body's object as the parser meets it, so that every member is
// seen: an object that Boost.JSON builds keeps only the last of two equal
// keys, and a number hidden behind a later string would pass unnoticed.
// Refuses the body at the first thing that is not a member with a string
// value, with the user's message in error.
class SettingsBodyHandler {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  SettingsMap settings;
  std::string error;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  bool on_object_begin(json::error_code& ec) {
    if (depth_++ == 0) return true;
    return refuseValue(ec);
  }
  bool on_object_end(std::size_t, json::error_code&) {
    --depth_;
    return true;
  }
  bool on_array_begin(json::error_code& ec) { return refuseValue(ec); }
  bool on_array_end(std::size_t, json::error_code&) { return true; }

  bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
    key_.append(part.data(), part.size());
    return true;
  }
  bool on_key(json::string_view part, std::size_t, json::error_code&) {
    key_.append(part.data(), part.size());
    return true;
  }
  bool on_string_part(json::string_view part, std::size_t, json::error_code&) {
    value_.append(part.data(), part.size());
    return true;
  }
  bool on_string(json::string_view part, std::size_t, json::error_code& ec) {
    if (depth_ != 1) return refuseValue(ec);
    value_.append(part.data(), part.size());
    return takeMember(ec);
  }

  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(int64_t, json::string_view, json::error_code& ec) { return refuseValue(ec); }
  bool on_uint64(uint64_t, json::string_view, json::error_code& ec) { return refuseValue(ec); }
  bool on_double(double, json::string_view, json::error_code& ec) { return refuseValue(ec); }
  bool on_bool(bool, json::error_code& ec) { return refuseValue(ec); }
  bool on_null(json::error_code& ec) { return refuseValue(ec); }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  bool refuse(std::string message, json::error_code& ec) {
    error = std::move(message);
    ec = json::error::not_string;
    return false;
  }

  // Anything but a string as a member's value, or anything but an object as
  // the body.
  bool refuseValue(json::error_code& ec) {
    if (depth_ == 0) return refuse("Body harus berupa objek JSON", ec);
    return refuse("Nilai untuk key \"" + key_ + "\" harus berupa teks", ec);
  }

  // Keys and values that would change what the files say are refused.
  bool takeMember(json::error_code& ec) {
    if (key_.find('=') != std::string::npos || holdsLineBreakOrNul(key_) ||
        startsAsComment(key_)) {
      return refuse("Key tidak valid: \"" + key_ + "\"", ec);
    }
    if (holdsLineBreakOrNul(value_)) {
      return refuse("Nilai untuk key \"" + key_ + "\" tidak boleh memuat baris baru atau NUL",
                    ec);
    }
    // Of equal keys whose values are all text, the last one wins.
    settings[key_] = std::move(value_);
    key_.clear();
    value_.clear();
    return true;
  }

  int depth_ = 0;
  std::string key_;
  std::string value_;
};

}  // namespace

std::optional<SettingsMap> readSettingsBody(std::string_view body,
                                            std::string* error) {
  json::basic_parser<SettingsBodyHandler> parser{json::parse_options()};
  json::error_code ec;
  // With more to come, the parser stops after the first complete value; the
  // rest of the body is ignored.
  parser.write_some(true, body.data(), body.size(), ec);
  if (!ec && !parser.done()) parser.write_some(false, nullptr, 0, ec);
  SettingsBodyHandler& handler = parser.handler();
  if (!handler.error.empty()) {
    *error = std::move(handler.error);
    return std::nullopt;
  }
  if (ec) {
    *error = "Body bukan JSON yang valid: " + ec.message();
    return std::nullopt;
  }
  if (!dotEnvFor(handler.settings, error)) return std::nullopt;
  return std::move(handler.settings);
}

Reply apiSettings(SettingsFiles& files, ActivityLog& log, const Request& request) {
  std::string error;
  if (request.method == "GET") {
    std::optional<SettingsMap> settings = files.loadSettings(&error);
    if (!settings) return messageReply(500, "Gagal membaca settings: " + error);
    JsonObject object(settings->begin(), settings->end());
    return {200, "application/json", jsonReply(object)};
  }
  if (request.method != "POST") return {200, "", ""};

  std::optional<SettingsMap> settings = readSettingsBody(request.body, &error);
  if (!settings) return messageReply(400, error);
  if (!files.saveSettings(*settings, &error)) {
    log.addLog("System", "\xE2\x9D\x8C Gagal menyimpan settings: " + error);
    return messageReply(500, "Gagal menyimpan settings: " + error);
  }
  log.addLog("System", "\xE2\x9C\x85 Settings disimpan & .env diperbarui");
  return messageReply(200, "saved");
}
