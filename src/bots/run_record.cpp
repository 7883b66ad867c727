/*
 * Turns a launcher's runs into the text of its record and back, and keeps that text in one file.
 * Changes go through set, clear or write to writeLocked, which formats the runs held in memory;
 * reading goes from read to parseRunRecord, which refuses the whole text at the first line it does
 * not accept. Reading neither takes the lock nor touches the runs in memory, so a run found in the
 * file is kept by the next write only if it has been set.
 */
#include "bots/run_record.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include "core/whole_number.h"
#include "platform/system.h"
#include "platform/file.h"

namespace {

constexpr char kHeading[] = "; Kestrel Launcher: the bots it runs from this folder\n";
constexpr char kEnd[] = "end";

// The percent sign is escaped too, so that a value holding the plain text "%0A" is written as
// "%250A" and comes back as those three characters.
std::string escaped(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '%') {
      out += "%25";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

// Takes any two hex digits after a percent sign, in either case, not just the three codes that
// escaped writes.
std::optional<std::string> unescaped(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    unsigned byte = 0;
    // In "100%2" the percent sign is at i = 3 and the size is 5: 6 > 5 refuses it before the
    // pointers below pass the end.
    if (i + 3 > value.size()) return std::nullopt;
    auto [rest, failure] = std::from_chars(value.data() + i + 1, value.data() + i + 3, byte, 16);
    // from_chars reports no failure for "%2z", since one digit came; only the place where it
    // stopped gives the bad escape away.
    if (failure != std::errc() || rest != value.data() + i + 3) return std::nullopt;
    out += static_cast<char>(byte);
    i += 2;
  }
  return out;
}

// The whole number `text` spells, when `Number` holds it.
template <class Number>
bool parseNumber(std::string_view text, Number* value) {
  // The limit is the largest value of the field's own type, so the cast below cannot change the
  // number.
  std::optional<uint64_t> number =
      parseWholeNumber(text, static_cast<uint64_t>(std::numeric_limits<Number>::max()));
  if (number) *value = static_cast<Number>(*number);
  return number.has_value();
}

// One bot's section as it is read: which of its fields have come.
struct Section {
  RecordedRun run;
  // One bit for each field that has come: 1, 2, 4, 8 and 16 for the required ones, which add up to
  // kRequired (31), then 32 for boot_id and 64 for keeper.
  unsigned seen = 0;
  // Every field but the boot id and the keeper, which a record may lack.
  static constexpr unsigned kRequired = 0x1F;
};

// Takes one "key=value" line into `section`; false for anything else, a
// field given twice included.
bool takeField(std::string_view line, Section* section) {
  // The first equals sign splits the line, so a value may hold more of them.
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
  RecordedRun& run = section->run;
  unsigned bit;
  bool ok;
  if (key == "pid") {
    bit = 1;
    ok = parseNumber(value, &run.pid) && run.pid > 0;
  } else if (key == "start_time") {
    bit = 2;
    ok = parseNumber(value, &run.startTime);
  } else if (key == "started_at") {
    bit = 4;
    ok = parseNumber(value, &run.startedAt);
  } else if (key == "interpreter" || key == "script" || key == "boot_id" || key == "keeper") {
    bit = key == "interpreter" ? 8 : key == "script" ? 16 : key == "boot_id" ? 32 : 64;
    std::string& field = key == "interpreter" ? run.interpreter
                         : key == "script"    ? run.script
                         : key == "boot_id"   ? run.bootId
                                              : run.keeper;
    std::optional<std::string> text = unescaped(value);
    ok = text && !text->empty();
    if (ok) field = *text;
  } else {
    return false;
  }
  // A repeated field has overwritten the first value by now, which does not matter: false makes
  // parseRunRecord drop everything it read.
  if (!ok || (section->seen & bit) != 0) return false;
  section->seen |= bit;
  return true;
}

}  // namespace

// To be read back, a run needs a selector, an interpreter and a script that are not empty, a pid
// above zero and a start that is not negative; parseRunRecord refuses the whole record otherwise.
std::string formatRunRecord(const std::vector<RecordedRun>& runs) {
  std::string text = kHeading;
  for (const RecordedRun& run : runs) {
    text += "[" + escaped(run.selector) + "]\n";
    text += "pid=" + std::to_string(run.pid) + "\n";
    text += "start_time=" + std::to_string(run.startTime) + "\n";
    text += "started_at=" + std::to_string(run.startedAt) + "\n";
    text += "interpreter=" + escaped(run.interpreter) + "\n";
    text += "script=" + escaped(run.script) + "\n";
    // Left out when empty, because takeField refuses an empty value even for an optional field.
    if (!run.bootId.empty()) text += "boot_id=" + escaped(run.bootId) + "\n";
    if (!run.keeper.empty()) text += "keeper=" + escaped(run.keeper) + "\n";
  }
  return text + kEnd + "\n";
}

std::optional<std::vector<RecordedRun>> parseRunRecord(std::string_view text) {
  std::vector<RecordedRun> runs;
  std::optional<Section> section;
  // Closes the section being read; false when it lacks a field.
  auto close = [&] {
    if (!section) return true;
    // Without started_at, for example, seen is 0x1B and the section is refused.
    if ((section->seen & Section::kRequired) != Section::kRequired) return false;
    runs.push_back(section->run);
    section.reset();
    return true;
  };
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without its line feed was cut off.
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line == kEnd) {
      // `at` is already past this line's feed, so even a blank line after the end refuses the
      // text. With no section open the result is an empty list, which is a whole record and not a
      // refusal.
      if (!close() || at != text.size()) return std::nullopt;
      return runs;
    }
    // The heading is skipped here like other comments, so a record without it is accepted.
    if (line.starts_with(";")) continue;
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      // Closing comes first, so that the bot just read is in runs when the new name is looked up
      // there.
      if (!close()) return std::nullopt;
      std::optional<std::string> selector = unescaped(line.substr(1, line.size() - 2));
      if (!selector) return std::nullopt;
      bool named = std::any_of(runs.begin(), runs.end(),
                               [&](const RecordedRun& run) { return run.selector == *selector; });
      if (named) return std::nullopt;
      section.emplace();
      section->run.selector = *selector;
      continue;
    }
    if (!section || !takeField(line, &*section)) return std::nullopt;
  }
  // No "end" line: the write was cut short.
  return std::nullopt;
}

RunRecord::Contents RunRecord::read() const {
  Contents contents;
  std::string text;
  for (int tries = 1;; ++tries) {
    if (platform::readFile(path_, &text, &contents.unreadable)) break;
    // Asked after each failed read, so a file that disappears between two tries ends the wait as
    // no record.
    if (platform::fileStatus(path_) == platform::FileStatus::kMissing) {
      contents.unreadable.clear();
      return contents;
    }
    // The reason of the last try stays in unreadable. Ten tries have nine pauses between them.
    if (tries == kReadTries) return contents;
    pause_();
  }
  contents.unreadable.clear();
  // Text that is no whole record gives no runs and no reason, just as a missing file does.
  contents.runs = parseRunRecord(text).value_or(std::vector<RecordedRun>());
  return contents;
}

// A known bot's run is replaced where it stands and keeps its place in the file. The change stays
// in memory even when the write fails, so a later write carries it.
bool RunRecord::set(const RecordedRun& run, std::string* error) {
  platform::MutexLock lock(mu_);
  auto same = [&](const RecordedRun& r) { return r.selector == run.selector; };
  auto found = std::find_if(runs_.begin(), runs_.end(), same);
  if (found == runs_.end()) {
    runs_.push_back(run);
  } else {
    *found = run;
  }
  return writeLocked(error);
}

// A bot without a run is no error: the file is written all the same.
bool RunRecord::clear(const std::string& selector, std::string* error) {
  platform::MutexLock lock(mu_);
  std::erase_if(runs_, [&](const RecordedRun& r) { return r.selector == selector; });
  return writeLocked(error);
}

bool RunRecord::write(std::string* error) {
  platform::MutexLock lock(mu_);
  return writeLocked(error);
}

bool RunRecord::writeLocked(std::string* error) {
  // Only this replacement can report a failure; with no runs the result is true whatever comes of
  // the removal.
  if (!runs_.empty()) return platform::replaceFile(path_, formatRunRecord(runs_), error);
  // A record that names ended processes would be dropped by the next
  // launcher anyway; one that could not be removed does no harm.
  if (platform::fileStatus(path_) == platform::FileStatus::kExists) {
    std::string ignored;
    platform::removeFile(path_, &ignored);
  }
  return true;
}
