// The texts of the Telegram alerts: plain text (Telegram is asked to parse
// nothing, so a bot's line can never be read as markup), in the language
// of the launcher's other texts, each naming the computer it comes from.
#ifndef KESTREL_ALERTS_ALERT_TEXTS_H_
#define KESTREL_ALERTS_ALERT_TEXTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How a run ended, as the bots report it.
struct RunEnd {
  std::optional<int> code;
  std::optional<int> signal;
  int64_t ranSeconds = 0;
};

// "exit 1" or "sinyal 9".
std::string describeEnd(const RunEnd& end);

// "12 detik", "3 menit 5 detik", "2 jam 3 menit", "1 hari 4 jam".
std::string describeDuration(int64_t seconds);

// A run that ended by itself: the bot, how it ended, how long it ran and
// the planned restart if any. Its last lines follow (outgoing_text.h's
// withLines).
std::string endAlert(const std::string& host, const std::string& bot, const RunEnd& end,
                     std::optional<int64_t> restartInSeconds);

// The ends of one rate-limit window that were not alerted one by one.
std::string repeatedEndsAlert(const std::string& host, const std::string& bot, int ends,
                              int windowMinutes, const RunEnd& last);

// A bot runs again after an alerted end; `since` is the local time of day.
std::string runsAgainAlert(const std::string& host, const std::string& bot,
                           const std::string& since);

// The silence watch found a running bot silent for `minutes`; with
// `restarting`, it ends the run to restart it. Its last lines follow.
std::string silenceAlert(const std::string& host, const std::string& bot, int64_t minutes,
                         bool restarting);

// The silences of one rate-limit window that were not alerted one by one.
std::string repeatedSilencesAlert(const std::string& host, const std::string& bot, int silences,
                                  int windowMinutes);

// A bot alerted as silent printed again after `minutes` without a line.
std::string speaksAgainAlert(const std::string& host, const std::string& bot, int64_t minutes);

std::string testAlert(const std::string& host);

#endif  // KESTREL_ALERTS_ALERT_TEXTS_H_
