/*
 * Turns a sample or an event into one CSV line and reads such a line back. The writers clamp, cut
 * and flatten what they are given, so that parseUsageLine accepts the result. Reading splits the
 * line, checks the columns both kinds share and then hands the fields to parseSample or parseEvent
 * by the kind column. Fields are found by their index, so the header, the two writers and the two
 * field parsers have to change together.
 */
#include "usage/usage_records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/utf8.h"
#include "core/whole_number.h"

const char kUsageHeader[] =
    "time,unix_time,bot,kind,running,memory_bytes,cpu_percent,lines,exit_code,signal,text";

namespace {

// Indexed by the value of UsageEventKind, so the order is the enum's. The words stand in the
// files: a line with a renamed one no longer reads back.
constexpr const char* kEventNames[] = {"started", "stopped", "ended",
                                       "restarted", "silent", "speaks"};
constexpr char kSampleKind[] = "sample";
// The columns of kUsageHeader. parseUsageLine refuses any other count first, which is what lets
// the parsers below index up to f[10] unchecked.
constexpr size_t kFields = 11;

std::string localTimeText(const platform::LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// An absent value is an empty field, which parseEvent reads as absent again, so an exit status of
// 0 stays apart from an unknown one.
std::string optionalNumber(const std::optional<int>& value) {
  return value ? std::to_string(*value) : std::string();
}

// A field as CSV has it: quoted, with its quotes doubled, when it holds a
// comma or a quote.
std::string csvField(std::string_view text) {
  // Line breaks are not looked for here, as usageEventLine passes the text through oneLine first.
  if (text.find_first_of(",\"") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The fields of a CSV line; nothing when a quoted field is not closed, or a
// quote stands inside a field that is not quoted.
std::optional<std::vector<std::string>> splitCsv(std::string_view line) {
  std::vector<std::string> fields;
  // At each turn i is the start of a field. When it equals the size, the field is an empty last
  // one: "a," gives two fields, an empty line gives one.
  size_t i = 0;
  for (;;) {
    std::string field;
    if (i < line.size() && line[i] == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] != '"') {
          field += line[i];
        } else if (i + 1 < line.size() && line[i + 1] == '"') {
          // A doubled quote is one quote of the text: this branch steps over the first and the
          // loop's own ++i over the second.
          field += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
      if (i < line.size() && line[i] != ',') return std::nullopt;
    } else {
      size_t end = line.find(',', i);
      if (end == std::string_view::npos) end = line.size();
      field = std::string(line.substr(i, end - i));
      if (field.find('"') != std::string::npos) return std::nullopt;
      i = end;
    }
    fields.push_back(std::move(field));
    if (i >= line.size()) return fields;
    ++i;  // the comma
  }
}

// A bot's selector: a word of lower-case letters, digits and underscores.
bool isSelector(std::string_view text) {
  // Neither commas nor quotes pass, so the writers can put a selector into the line without
  // csvField.
  if (text.empty() || text.size() > kUsageMaxSelector) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::optional<int> parseInt(std::string_view text) {
  int value = 0;
  auto [rest, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so "9x" is refused by the check that
  // nothing is left over.
  if (text.empty() || failure != std::errc() || rest != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The fixed format takes no exponent: "1e3" stops at the e and fails as left over. "nan" does
// parse, and would slip past both range comparisons without isfinite.
std::optional<double> parsePercent(std::string_view text) {
  double value = 0;
  auto [rest, failure] = std::from_chars(text.data(), text.data() + text.size(), value,
                                         std::chars_format::fixed);
  if (text.empty() || failure != std::errc() || rest != text.data() + text.size() ||
      !std::isfinite(value) || value < 0 || value > kUsageMaxPercent) {
    return std::nullopt;
  }
  return value;
}

std::optional<UsageSample> parseSample(int64_t t, const std::vector<std::string>& f) {
  UsageSample sample;
  // The cast below would wrap: 4294967296 would become 0.
  if (t > UINT32_MAX) return std::nullopt;
  sample.t = static_cast<uint32_t>(t);
  if (f[4] != "0" && f[4] != "1") return std::nullopt;
  sample.running = f[4] == "1";
  std::optional<uint64_t> lines = parseWholeNumber(f[7], UsageSample::kMaxLines);
  if (!lines || !f[8].empty() || !f[9].empty() || !f[10].empty()) return std::nullopt;
  sample.lines = static_cast<uint32_t>(*lines);
  // A bot that did not run was not measured.
  if (f[5].empty() && f[6].empty()) return sample;
  // The limit makes the shift back to KiB fit 32 bits: 47185920 bytes are 46080 KiB. With only one
  // of the two figures present, its empty partner fails to parse and the line is refused.
  std::optional<uint64_t> bytes = parseWholeNumber(f[5], uint64_t{UINT32_MAX} << 10);
  std::optional<double> cpu = parsePercent(f[6]);
  if (!sample.running || !bytes || !cpu) return std::nullopt;
  sample.memoryKiB = static_cast<uint32_t>(*bytes >> 10);
  sample.cpuPercent = static_cast<float>(*cpu);
  sample.measured = true;
  return sample;
}

std::optional<UsageEvent> parseEvent(int64_t t, UsageEventKind kind,
                                     const std::vector<std::string>& f) {
  for (size_t i = 4; i <= 7; ++i) {
    if (!f[i].empty()) return std::nullopt;
  }
  UsageEvent event;
  event.t = t;
  event.kind = kind;
  for (auto [text, value] : {std::pair{&f[8], &event.code}, std::pair{&f[9], &event.signal}}) {
    if (text->empty()) continue;
    *value = parseInt(*text);
    // Asks whether a number was read, not whether it is zero: a code of 0 passes.
    if (!*value) return std::nullopt;
  }
  event.text = f[10];
  return event;
}

}  // namespace

const char* usageEventName(UsageEventKind kind) { return kEventNames[static_cast<int>(kind)]; }

std::optional<UsageEventKind> usageEventKind(std::string_view name) {
  for (size_t i = 0; i < std::size(kEventNames); ++i) {
    if (name == kEventNames[i]) return static_cast<UsageEventKind>(i);
  }
  return std::nullopt;
}

std::string usageSampleLine(std::string_view bot, const UsageSample& sample,
                            const platform::LocalTime& at) {
  if (!isSelector(bot)) return "";
  std::string line = localTimeText(at) + "," + std::to_string(sample.t) + "," + std::string(bot) +
                     "," + kSampleKind + "," + (sample.running ? "1" : "0") + ",";
  // A bot that did not run has no figures to read back.
  if (sample.measured && sample.running) {
    // A clock set back can make an adopted run's share of a core huge.
    double percent = static_cast<double>(sample.cpuPercent);
    // NaN goes first because std::clamp would hand it back unchanged; the infinities it does bring
    // to a bound.
    percent = std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, kUsageMaxPercent);
    char cpu[32];
    std::snprintf(cpu, sizeof cpu, "%.2f", percent);
    // Widened before the shift, since the bytes of 4 GiB and more don't fit 32 bits.
    line += std::to_string(uint64_t{sample.memoryKiB} << 10) + "," + cpu;
  } else {
    // With the comma the return adds, this leaves both memory and CPU empty.
    line += ",";
  }
  return line + "," + std::to_string(sample.lines) + ",,,\n";
}

std::string usageEventLine(std::string_view bot, const UsageEvent& event,
                           const platform::LocalTime& at) {
  if (!isSelector(bot)) return "";
  // The reader takes no negative time, hence the 0. The text is cut before it is quoted: a cut
  // afterwards could take the closing quote or half of a doubled one.
  return localTimeText(at) + "," + std::to_string(std::max<int64_t>(event.t, 0)) + "," +
         std::string(bot) + "," +
         usageEventName(event.kind) + ",,,,," + optionalNumber(event.code) + "," +
         optionalNumber(event.signal) + "," + csvField(oneLine(event.text, kUsageTextCharacters)) + "\n";
}

std::optional<UsageRecord> parseUsageLine(std::string_view line) {
  if (line.size() > kUsageMaxLine) return std::nullopt;
  std::optional<std::vector<std::string>> fields = splitCsv(line);
  if (!fields || fields->size() != kFields) return std::nullopt;
  const std::vector<std::string>& f = *fields;
  // The bound keeps the casts to int64_t below exact. The local time in f[0] is never looked at.
  std::optional<uint64_t> t = parseWholeNumber(f[1], INT64_MAX);
  if (!t || !isSelector(f[2])) return std::nullopt;
  UsageRecord record;
  record.bot = f[2];
  if (f[3] == kSampleKind) {
    record.sample = parseSample(static_cast<int64_t>(*t), f);
    if (!record.sample) return std::nullopt;
  } else if (std::optional<UsageEventKind> kind = usageEventKind(f[3])) {
    record.event = parseEvent(static_cast<int64_t>(*t), *kind, f);
    if (!record.event) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return record;
}
