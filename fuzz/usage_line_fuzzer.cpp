// A line of a usage file is read back from disk, where anything may have
// been written into the file. Whatever the reader takes must be written
// again as a line it takes as the same record, and writing what it reads
// back must change nothing more: one reading settles every figure.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/fuzz_check.h"
#include "usage/usage_records.h"

namespace {

const platform::LocalTime kAt{2026, 12, 16, 9, 30, 0, 0};

std::string lineOf(const UsageRecord& record) {
  FUZZ_CHECK(record.sample.has_value() != record.event.has_value());
  return record.sample ? usageSampleLine(record.bot, *record.sample, kAt)
                       : usageEventLine(record.bot, *record.event, kAt);
}

std::optional<UsageRecord> readLine(const std::string& line) {
  FUZZ_CHECK(!line.empty() && line.back() == '\n');
  FUZZ_CHECK(line.find('\n') == line.size() - 1);
  return parseUsageLine(std::string_view(line).substr(0, line.size() - 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<UsageRecord> read = parseUsageLine(bytes);
  if (!read) return 0;
  std::string written = lineOf(*read);
  std::optional<UsageRecord> again = readLine(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->bot == read->bot);
  if (read->sample) {
    FUZZ_CHECK(again->sample.has_value());
    const UsageSample& a = *read->sample;
    const UsageSample& b = *again->sample;
    FUZZ_CHECK(a.t == b.t && a.running == b.running && a.measured == b.measured &&
               a.lines == b.lines && a.memoryKiB == b.memoryKiB);
  } else {
    FUZZ_CHECK(again->event.has_value());
    const UsageEvent& a = *read->event;
    const UsageEvent& b = *again->event;
    FUZZ_CHECK(a.t == b.t && a.kind == b.kind && a.code == b.code && a.signal == b.signal);
  }
  FUZZ_CHECK(lineOf(*again) == written);
  return 0;
}
