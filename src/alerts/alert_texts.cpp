/*
 * Builds the Indonesian alert messages by joining fixed phrases with the caller's values; nothing
 * here keeps state or sends anything. The describe functions turn a run's end and a length of time
 * into words, and the alert functions set those words into their sentences. An empty host drops
 * the place name from the alerts about a bot. The escaped bytes are the UTF-8 of the emoji that
 * opens each alert.
 */
#include "alerts/alert_texts.h"

namespace {

// Brings its own leading space, so callers join it straight onto a word and an empty host leaves
// no gap.
std::string from(const std::string& host) { return host.empty() ? "" : " di " + host; }

}  // namespace

std::string describeEnd(const RunEnd& end) {
  // The signal wins when both are set; a run with neither still gets words.
  if (end.signal) return "sinyal " + std::to_string(*end.signal);
  if (end.code) return "exit " + std::to_string(*end.code);
  return "tidak diketahui";
}

std::string describeDuration(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  struct Unit {
    int64_t seconds;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{86400, "hari"}, {3600, "jam"}, {60, "menit"}, {1, "detik"}};
  auto amount = [](int64_t count, const char* name) {
    std::string text = std::to_string(count);
    text += ' ';
    text += name;
    return text;
  };
  // Stops at the largest unit that fits, or at seconds, so 0 gives "0 detik" and i + 1 below stays
  // inside the table.
  size_t i = 0;
  while (kUnits[i].seconds > 1 && seconds < kUnits[i].seconds) ++i;
  std::string text = amount(seconds / kUnits[i].seconds, kUnits[i].name);
  // The next unit down, when there is one and it is not zero.
  if (kUnits[i].seconds > 1) {
    // The rest below the second unit is cut, not rounded: 7381 leaves 181 after 2 hours, 181 / 60
    // is 3, and the last second is dropped.
    int64_t next = seconds % kUnits[i].seconds / kUnits[i + 1].seconds;
    if (next > 0) {
      text += ' ';
      text += amount(next, kUnits[i + 1].name);
    }
  }
  return text;
}

std::string endAlert(const std::string& host, const std::string& bot, const RunEnd& end,
                     std::optional<int64_t> restartInSeconds) {
  std::string text = "\xE2\x9A\xA0\xEF\xB8\x8F " + bot + " berhenti sendiri" + from(host) + "\n";
  text += "Cara berhenti: " + describeEnd(end) + "\n";
  text += "Lama berjalan: " + describeDuration(end.ranSeconds) + "\n";
  // Only an empty optional means no restart; a planned delay of 0 still reads "0 detik".
  text += restartInSeconds ? "Dijalankan ulang otomatis dalam " +
                                 describeDuration(*restartInSeconds) + ".\n"
                           : "Tidak dijalankan ulang otomatis.\n";
  return text;
}

std::string repeatedEndsAlert(const std::string& host, const std::string& bot, int ends,
                              int windowMinutes, const RunEnd& last) {
  // Ends without a line break, unlike endAlert: closeWindow adds one itself when a silence summary
  // follows.
  return "\xE2\x9A\xA0\xEF\xB8\x8F " + bot + " berhenti " + std::to_string(ends) +
         " kali dalam " + std::to_string(windowMinutes) + " menit terakhir" + from(host) +
         "\nTerakhir: " + describeEnd(last) + " setelah berjalan " +
         describeDuration(last.ranSeconds) + ".";
}

std::string runsAgainAlert(const std::string& host, const std::string& bot,
                           const std::string& since) {
  return "\xE2\x9C\x85 " + bot + " berjalan lagi" + from(host) + " sejak " + since + ".";
}

std::string silenceAlert(const std::string& host, const std::string& bot, int64_t minutes,
                         bool restarting) {
  return "\xE2\x8F\xB0 " + bot + " tidak mencetak apa pun selama " + std::to_string(minutes) +
         " menit" + from(host) + "\n" +
         (restarting ? "Dihentikan paksa dan dijalankan ulang otomatis.\n"
                     : "Masih berjalan; tidak dijalankan ulang otomatis.\n");
}

std::string repeatedSilencesAlert(const std::string& host, const std::string& bot, int silences,
                                  int windowMinutes) {
  return "\xE2\x8F\xB0 " + bot + " diam " + std::to_string(silences) + " kali dalam " +
         std::to_string(windowMinutes) + " menit terakhir" + from(host);
}

std::string speaksAgainAlert(const std::string& host, const std::string& bot, int64_t minutes) {
  return "\xE2\x9C\x85 " + bot + " mencetak lagi setelah " + std::to_string(minutes) +
         " menit diam" + from(host) + ".";
}

std::string testAlert(const std::string& host) {
  return "\xE2\x9C\x85 Tes notifikasi dari Kestrel Launcher (" + host + ")";
}
