#include "bots/bot_process.h"

#include <thread>

#include "bots/line_splitter.h"
#include "core/activity_log.h"
#include "core/python_path.h"
#include "platform/system.h"

BotProcess kestrel("Kestrel", "kestrel.py");
BotProcess osprey("Osprey", "telegram_osprey.py");

namespace {

constexpr size_t kReadSize = 64 * 1024;

void watchExit(BotProcess& bot, std::shared_ptr<platform::ChildProcess> child) {
  child->wait();
  std::lock_guard<std::mutex> lock(bot.mu);
  // A stop followed at once by a start has a new child by now, which must
  // stay marked running.
  if (bot.Cmd == child) bot.Running = false;
  addLog("System", "\xE2\x9A\xA0\xEF\xB8\x8F " + bot.Name + " telah berhenti");
}

}  // namespace

void streamLog(const std::string& source, platform::PipeReader& stream) {
  LineSplitter splitter;
  auto add = [&source](std::string_view line) { addLog(source, line); };
  std::string buffer(kReadSize, '\0');
  for (;;) {
    size_t n = stream.read(buffer.data(), buffer.size());
    if (n == 0) break;
    splitter.feed(std::string_view(buffer.data(), n), add);
  }
  splitter.finish(add);
}

std::string startBot(BotProcess& bot) {
  std::lock_guard<std::mutex> lock(bot.mu);
  if (bot.Running) return bot.Name + " sudah berjalan";
  if (platform::fileStatus(bot.Script) == platform::FileStatus::kMissing) {
    return "File " + bot.Script + " tidak ditemukan";
  }
  platform::StartedChild started;
  std::string error;
  if (!platform::startChild(pythonPath, {"-u", bot.Script},
                            platform::currentDirectory(), &started, &error)) {
    return "Gagal start: " + error;
  }
  bot.Cmd = started.process;
  bot.Running = true;
  addLog("System", "\xF0\x9F\x9A\x80 " + bot.Name + " STARTED (PID: " +
                       std::to_string(started.process->pid()) + ")");
  const std::string& name = bot.Name;
  std::thread([&name, out = std::move(started.standardOutput)] {
    streamLog(name, *out);
  }).detach();
  std::thread([&name, err = std::move(started.standardError)] {
    streamLog(name, *err);
  }).detach();
  std::thread(watchExit, std::ref(bot), started.process).detach();
  return bot.Name + " started";
}

std::string stopBot(BotProcess& bot) {
  std::lock_guard<std::mutex> lock(bot.mu);
  if (!bot.Running) return bot.Name + " tidak sedang berjalan";
  if (bot.Cmd) {
    bot.Cmd->terminate();
    bot.Running = false;
    addLog("System", "\xF0\x9F\x9B\x91 " + bot.Name + " STOPPED");
  }
  return bot.Name + " stopped";
}
