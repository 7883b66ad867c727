/*
 * Answers one GET request with a JSON object shaped for charting a bot's usage. The method and
 * both parameters are checked before the samples are fetched, so a refused request returns early
 * with a short message. One call to since() then supplies samples and events together; the samples
 * are turned into parallel arrays, where one index means the same minute in each, and the events
 * into a list of objects.
 */
#include "usage/usage_endpoint.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/json_reply.h"
#include "core/lower_case.h"
#include "core/time_format.h"
#include "core/whole_number.h"

namespace {

// 168 hours of 60 minutes are 10080, exactly UsageHistory::kKeptMinutes; a higher limit would ask
// for time the history no longer holds.
constexpr uint64_t kMaxHours = 168;
constexpr int64_t kDefaultHours = 24;

JsonValue optionalInt(const std::optional<int>& value) {
  if (!value) return nullptr;
  return int64_t{*value};
}

}  // namespace

Reply apiUsage(const UsageHistory& history, const Request& request, int64_t now,
               const std::function<platform::LocalTime(int64_t)>& localTime) {
  if (request.method != "GET") return messageReply(405, "Hanya GET");
  std::string bot = lowerCase(queryParameter(request, "bot"));
  const std::vector<std::string>& bots = history.bots();
  // Only the request's value was lowered, so a selector is found here only if it is itself lower
  // case.
  if (std::find(bots.begin(), bots.end(), bot) == bots.end()) {
    std::string names;
    for (const std::string& name : bots) names += (names.empty() ? "" : " atau ") + name;
    return messageReply(400, "bot harus " + names);
  }
  int64_t hours = kDefaultHours;
  if (std::optional<std::string> text = findQueryParameter(request, "hours")) {
    std::optional<uint64_t> asked = parseWholeNumber(*text, kMaxHours);
    if (!asked || *asked == 0) {
      return messageReply(400, "hours harus bilangan bulat 1 sampai " + std::to_string(kMaxHours));
    }
    hours = static_cast<int64_t>(*asked);
  }
  // With 60-second minutes 24 hours reach back 86400 seconds, with 1-second minutes only 1440.
  int64_t from = now - hours * 60 * history.minute().count();
  UsageHistory::Span span = history.since(bot, from);
  auto iso = [&localTime](int64_t t) { return isoLocalTime(localTime(t)); };

  JsonArray times, memory, cpu, lines, running;
  for (JsonArray* figure : {&times, &memory, &cpu, &lines, &running}) {
    figure->reserve(span.samples.size());
  }
  for (const UsageSample& sample : span.samples) {
    times.push_back(iso(sample.t));
    if (sample.measured) {
      // Widened before the shift: 4194304 KiB are 4 GiB, a byte count that 32 bits cannot hold.
      memory.push_back(static_cast<int64_t>(uint64_t{sample.memoryKiB} << 10));
      // Two decimals show the shape of a bot that uses little.
      cpu.push_back(std::round(static_cast<double>(sample.cpuPercent) * 100) / 100);
    } else {
      // Null holds the place, so that later values keep the index of their time.
      memory.push_back(nullptr);
      cpu.push_back(nullptr);
    }
    lines.push_back(int64_t{sample.lines});
    // Can be true beside null figures, for a run that ended within the minute.
    running.push_back(sample.running != 0);
  }
  JsonArray events;
  for (const UsageEvent& event : span.events) {
    JsonObject item{{"t", iso(event.t)}, {"kind", std::string(usageEventName(event.kind))}, {"text", event.text}};
    if (event.kind == UsageEventKind::kEnded) {
      item["code"] = optionalInt(event.code);
      item["signal"] = optionalInt(event.signal);
    }
    events.push_back(std::move(item));
  }
  JsonObject reply{{"bot", bot},
                   {"hours", hours},
                   {"minuteSeconds", static_cast<int64_t>(history.minute().count())},
                   {"from", iso(from)},
                   {"to", iso(now)}};
  // Moved in, not listed above: a list of values would be copied, and a
  // week of minutes is large.
  reply["t"] = std::move(times);
  reply["memoryBytes"] = std::move(memory);
  reply["cpuPercent"] = std::move(cpu);
  reply["lines"] = std::move(lines);
  reply["running"] = std::move(running);
  reply["events"] = std::move(events);
  return {200, "application/json", jsonReply(reply)};
}
