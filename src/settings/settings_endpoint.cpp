#include "settings/settings_endpoint.h"

// Boost.JSON's implementation lives in this one translation unit.
#include <boost/json/src.hpp>

#include "core/activity_log.h"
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

Reply message(unsigned status, const std::string& text) {
  return {status, Reply::kPlainText, jsonReply({{"message", text}})};
}

}  // namespace

std::optional<SettingsMap> readSettingsBody(std::string_view body,
                                            std::string* error) {
  json::stream_parser parser;
  json::error_code ec;
  // write_some stops after the first complete value; the rest is ignored.
  parser.write_some(body.data(), body.size(), ec);
  if (!ec && !parser.done()) parser.finish(ec);
  if (ec) {
    *error = "Body bukan JSON yang valid: " + ec.message();
    return std::nullopt;
  }
  json::value value = parser.release();
  if (!value.is_object()) {
    *error = "Body harus berupa objek JSON";
    return std::nullopt;
  }
  SettingsMap settings;
  for (const auto& member : value.get_object()) {
    std::string key(member.key());
    if (!member.value().is_string()) {
      *error = "Nilai untuk key \"" + key + "\" harus berupa teks";
      return std::nullopt;
    }
    if (key.find('=') != std::string::npos || holdsLineBreakOrNul(key) ||
        startsAsComment(key)) {
      *error = "Key tidak valid: \"" + key + "\"";
      return std::nullopt;
    }
    std::string text(member.value().get_string());
    if (holdsLineBreakOrNul(text)) {
      *error = "Nilai untuk key \"" + key + "\" tidak boleh memuat baris baru atau NUL";
      return std::nullopt;
    }
    settings[key] = std::move(text);
  }
  return settings;
}

Reply apiSettings(const Request& request) {
  std::string error;
  if (request.method == "GET") {
    std::optional<SettingsMap> settings = loadSettings(&error);
    if (!settings) return message(500, "Gagal membaca settings: " + error);
    JsonObject object(settings->begin(), settings->end());
    return {200, "application/json", jsonReply(object)};
  }
  if (request.method != "POST") return {200, "", ""};

  std::optional<SettingsMap> settings = readSettingsBody(request.body, &error);
  if (!settings) return message(400, error);
  if (!saveSettings(*settings, &error)) {
    addLog("System", "\xE2\x9D\x8C Gagal menyimpan settings: " + error);
    return message(500, "Gagal menyimpan settings: " + error);
  }
  addLog("System", "\xE2\x9C\x85 Settings disimpan & .env diperbarui");
  return message(200, "saved");
}
