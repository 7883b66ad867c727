/*
 * Turns the outcome of one immediate test message into an HTTP reply whose status tells the kinds
 * of failure apart.
 */
#include "alerts/alerts_endpoint.h"

#include "alerts/alert_texts.h"
#include "core/json_reply.h"

Reply apiAlertsTest(TelegramSender& sender, const std::string& host, const Request& request) {
  if (request.method != "POST") return {200, "", ""};
  SendResult result = sender.sendNow(testAlert(host));
  switch (result.kind) {
    case SendResult::kSent:
      return messageReply(200, "Tes notifikasi terkirim ke Telegram");
    case SendResult::kMissing:
      // Here the description is the name of the empty setting, not a reason given by Telegram.
      return messageReply(400, result.description + " belum diisi di settings");
    case SendResult::kRefused:
      return messageReply(502, "Telegram menolak: " + result.description);
    case SendResult::kNoAnswer:
      break;
  }
  return messageReply(504, "Telegram tidak menjawab: " + result.description);
}
