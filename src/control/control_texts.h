// What the control bot says, in plain text (Telegram is asked to parse
// nothing) and in the language of the launcher's other texts. Every answer
// begins by naming the computer, since one user may pair with the launchers
// of several.
#ifndef KESTREL_CONTROL_CONTROL_TEXTS_H_
#define KESTREL_CONTROL_CONTROL_TEXTS_H_

#include <string>
#include <vector>

// "🖥 <host>" and `text` on the lines below.
std::string fromHost(const std::string& host, const std::string& text);

// The commands, for /help and for any text that is none of them.
std::string helpText(const std::vector<std::string>& selectors);

// /status: one line per bot as the bots describe themselves, then the
// launcher's version.
std::string statusText(const std::string& botLines, const std::string& version);

// /log: its heading; the lines follow (outgoing_text.h's withLines).
std::string logHeading(const std::string& botName, size_t shown);
// /log when the lines may not be sent, and `why`.
std::string logWithheldText(const std::string& botName, const std::string& why);

// The question before a Start, a Stop or a Restart, and its buttons.
std::string confirmQuestion(const std::string& command);
inline constexpr char kYesButton[] = "Ya";
inline constexpr char kNoButton[] = "Batal";

std::string cancelledText(const std::string& command);
// What a press of a button says where it was pressed.
inline constexpr char kExpiredPress[] = "\xE2\x8C\x9B Permintaan ini sudah kedaluwarsa (60 detik)";
inline constexpr char kNotYoursPress[] = "Hanya yang meminta yang bisa menjawab";

std::string pairedText(const std::string& host);
std::string alreadyPairedText();
std::string pairRefusedText();
std::string pairingHintText(const std::string& host);
std::string tooManyText();
std::string usageText(const std::string& usage, const std::vector<std::string>& selectors);

// System lines: a command from Telegram that changes a bot, logged before
// the bot's own lines; a user paired; a stranger who wrote.
std::string commandLogLine(const std::string& firstName, long long id, const std::string& command);
std::string pairedLogLine(const std::string& name, long long id);
std::string strangerLogLine(const std::string& name, long long id);

#endif  // KESTREL_CONTROL_CONTROL_TEXTS_H_
