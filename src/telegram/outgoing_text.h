// What the launcher sends to Telegram leaves the computer, so every such
// text passes through here: bytes that are not UTF-8 become U+FFFD (Telegram
// refuses a whole message for one stray byte), each secret of the bots'
// settings becomes "***" (a bot's lines may hold its token or its MT5
// password, and a chat keeps its history), and the text is fitted to what
// sendMessage takes. Pure functions: the caller reads the secrets from the
// settings when it builds the message.
#ifndef KESTREL_TELEGRAM_OUTGOING_TEXT_H_
#define KESTREL_TELEGRAM_OUTGOING_TEXT_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The settings whose values never leave the computer: the dashboard's
// password fields.
inline constexpr const char* kSecretKeys[] = {"API_HASH", "BOT_TOKEN", "MT5_PASSWORD"};

// Telegram counts a message's length in UTF-16 code units.
inline constexpr size_t kMessageLimit = 4096;
// A line of a bot's output in a message, in characters.
inline constexpr size_t kLineLimit = 300;

// Secret values, longest first, so that one inside another is masked whole.
using Secrets = std::vector<std::string>;

// The secrets to mask in what is sent now, and whether they are all known:
// `complete` is false when a file they come from could not be read, so that
// a secret may be missing from `values`. No line of a bot may then be sent,
// since nobody can say what it holds. False unless someone read them all.
struct KnownSecrets {
  Secrets values;
  bool complete = false;
};

// What a text says in place of a bot's lines when the secrets are not all
// known.
inline constexpr char kLinesWithheld[] =
    "settings tidak bisa dibaca, jadi rahasia di dalamnya tidak bisa disamarkan";

// The values of kSecretKeys as `value` gives them, and of BOT_TOKEN also the
// part after its colon alone (what a library prints when it logs the bot's
// id apart); values shorter than 6 characters are left out, since masking
// them would blot out ordinary words.
Secrets secretsFrom(const std::function<std::string(const std::string& key)>& value);

// `secrets` as masking takes them: those long enough to mask, longest
// first, each once.
Secrets orderedSecrets(Secrets secrets);

// `secrets` with `secret` among them, longest first still.
Secrets withSecret(Secrets secrets, std::string secret);

// `text` with every occurrence of a secret replaced by "***".
std::string maskSecrets(std::string_view text, const Secrets& secrets);

// `text` as valid UTF-8 with the secrets masked.
std::string cleanText(std::string_view text, const Secrets& secrets);

// The length of valid UTF-8 `text` as Telegram counts it.
size_t utf16Length(std::string_view text);

// `text`, cleaned, and cut with "…" where it would pass `limit` UTF-16
// code units: the last guard before a text is sent.
std::string fitText(std::string_view text, const Secrets& secrets,
                    size_t limit = kMessageLimit);

// `text` followed by `heading` and, each on a line of its own, the newest of
// `lines` that fit: each line cleaned and cut to kLineLimit characters
// (then "…"), the oldest dropped until the whole is at most `limit` UTF-16
// code units. Without a line to show, `text` alone. `*shown`, if given,
// is how many lines it holds.
std::string withLines(std::string_view text, std::string_view heading,
                      const std::vector<std::string>& lines, const Secrets& secrets,
                      size_t limit = kMessageLimit, size_t* shown = nullptr);

#endif  // KESTREL_TELEGRAM_OUTGOING_TEXT_H_
