/*
 * Builds the control bot's Indonesian replies and the log lines about its users, from nothing but
 * the arguments. The functions hold no state; helpText is reused by usageText, and fromHost puts
 * the computer's name above a finished text. Limits such as 20, 50 and 60 appear as plain digits
 * in the sentences, so they must be edited along with the code that enforces them.
 */
#include "control/control_texts.h"

std::string fromHost(const std::string& host, const std::string& text) {
  // The space after the last hex escape also ends it; a hex digit written directly there would be
  // read as part of the escape.
  return "\xF0\x9F\x96\xA5 " + host + "\n" + text;
}

std::string helpText(const std::vector<std::string>& selectors) {
  std::string bots;
  // Puts the bar before every name but the first: kestrel and osprey give "kestrel|osprey".
  for (const std::string& selector : selectors) bots += (bots.empty() ? "" : "|") + selector;
  return "Perintah:\n"
         "/status - keadaan bot\n"
         "/log " + bots + " [N] - N baris terakhir (20, paling banyak 50)\n"
         "/start " + bots + "|all - jalankan (minta konfirmasi)\n"
         "/stop " + bots + "|all - hentikan (minta konfirmasi)\n"
         "/restart " + bots + "|all - hentikan lalu jalankan (minta konfirmasi)\n"
         "/help - daftar ini";
}

std::string statusText(const std::string& botLines, const std::string& version) {
  return botLines + "\nKestrel Launcher v" + version;
}

std::string logHeading(const std::string& botName, size_t shown) {
  // With no lines to follow, a full sentence replaces the heading.
  if (shown == 0) return "Belum ada baris dari " + botName + " di log.";
  return std::to_string(shown) + " baris terakhir " + botName + ":";
}

std::string logWithheldText(const std::string& botName, const std::string& why) {
  return "\xE2\x9D\x8C Baris " + botName + " tidak dikirim: " + why + ".";
}

std::string confirmQuestion(const std::string& command) {
  return "\xE2\x9D\x93 Yakin " + command + "? Jawab dalam 60 detik.";
}

std::string cancelledText(const std::string& command) {
  return "Dibatalkan: " + command;
}

std::string pairedText(const std::string& host) {
  return "\xE2\x9C\x85 Terhubung dengan Kestrel Launcher di " + host +
         ". Kirim /help untuk daftar perintah.";
}

std::string alreadyPairedText() { return "Anda sudah terhubung. Kirim /help untuk daftar perintah."; }

std::string pairRefusedText() {
  return "\xE2\x9D\x8C Kode salah, kedaluwarsa atau sudah dipakai. Minta kode baru di dashboard "
         "(\"Pair a phone\").";
}

std::string pairingHintText(const std::string& host) {
  return "\xF0\x9F\x94\x92 Bot ini hanya menjawab pengguna yang sudah dipasangkan dengan Kestrel "
         "Launcher di " + host + ". Buka dashboard, tekan \"Pair a phone\", lalu kirim "
         "/pair KODE di sini.";
}

std::string tooManyText() {
  // The 20 repeats ControlGate::kCommandsPerMinute, which this text does not read.
  return "\xE2\x8F\xB3 Terlalu banyak perintah: paling banyak 20 per menit. Perintah berikutnya "
         "diabaikan sampai semenit berlalu.";
}

std::string usageText(const std::string& usage, const std::vector<std::string>& selectors) {
  // The usage of the mistyped command comes first, then the whole list after an empty line.
  return "Cara pakai: " + usage + "\n\n" + helpText(selectors);
}

std::string commandLogLine(const std::string& firstName, long long id, const std::string& command) {
  // The id goes beside the name because first names are not unique.
  return "\xF0\x9F\x93\xB1 Telegram " + firstName + " (" + std::to_string(id) + "): " + command;
}

std::string pairedLogLine(const std::string& name, long long id) {
  return "\xF0\x9F\x93\xB1 Telegram " + name + " (" + std::to_string(id) +
         ") dipasangkan untuk kontrol";
}

std::string strangerLogLine(const std::string& name, long long id) {
  return "\xF0\x9F\x93\xB1 Telegram: pesan dari " + name + " (" + std::to_string(id) +
         ") diabaikan, belum dipasangkan";
}
