/*
 * Answers with the list of logged days or with one day's file, depending on whether "day" is
 * present. Refusals come before any file is opened.
 */
#include "history/history_endpoint.h"

#include "core/json_reply.h"
#include "history/log_files.h"
#include "platform/file.h"
#include "platform/system.h"

Reply apiHistory(const std::string& folder, const Request& request) {
  if (request.method != "GET") return messageReply(405, "Hanya GET");
  std::optional<std::string> day = findQueryParameter(request, "day");
  if (!day) return {200, "application/json", jsonReply({{"days", logDays(folder)}})};
  std::string checked;
  // The ending is added to reuse the file name check, so "2026-12-15.log" is refused as too long.
  // The path below is built from `checked` alone.
  if (!isLogFileName(*day + ".log", &checked)) {
    return messageReply(400, "Hari harus berbentuk YYYY-MM-DD");
  }
  // Tells a day without a file (404) from a file that cannot be opened (500).
  bool missing = false;
  auto file = platform::FileReader::open(platform::joinPath(folder, checked + ".log"), &missing);
  if (!file) {
    return missing ? messageReply(404, "Tidak ada log untuk " + checked)
                   : messageReply(500, "Log untuk " + checked + " tidak bisa dibaca");
  }
  Reply reply{200, Reply::kPlainText, ""};
  reply.headers = {{"Content-Disposition", "attachment; filename=\"kestrel-" + checked + ".log\""}};
  reply.file = std::move(file);
  return reply;
}
