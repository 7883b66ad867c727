#include "bots/keeper_processes.h"

#include <utility>

#include "platform/file.h"
#include "platform/system.h"

namespace {

// A keeper's frames, from its channel, and once that has ended without the
// end, from its end file: the keeper may have written it just before this
// launcher came, or just after it went.
class KeptRun : public RunKeeper {
 public:
  KeptRun(std::unique_ptr<platform::KeeperChannel> channel, std::string endFile)
      : channel_(std::move(channel)), endFile_(std::move(endFile)) {}

  // Reads the hello, which comes first; false when something else does.
  bool begin() {
    platform::KeeperMessage message;
    if (!nextFrame(&message) || !std::holds_alternative<platform::KeeperHello>(message)) {
      return false;
    }
    hello_ = std::get<platform::KeeperHello>(message);
    return true;
  }

  const platform::KeeperHello& hello() const override { return hello_; }

  bool next(std::vector<platform::KeeperMessage>* messages) override {
    if (over_) return false;
    size_t before = messages->size();
    platform::KeeperMessage message;
    // At least one message, then whatever else has arrived with it.
    while (nextFrame(&message, messages->size() > before)) {
      if (auto* output = std::get_if<platform::KeeperOutput>(&message)) {
        // Sent again by a keeper that did not know it was taken.
        if (output->seq <= lastSeq_) continue;
        lastSeq_ = output->seq;
        messages->push_back(std::move(message));
      } else if (auto* end = std::get_if<platform::KeeperEnd>(&message)) {
        lastSeq_ = end->seq;
        messages->push_back(std::move(message));
        over_ = true;
        break;
      } else if (!std::holds_alternative<platform::KeeperHello>(message)) {
        // A request has no business coming from a keeper.
        over_ = true;
        break;
      }
    }
    if (messages->size() == before) over_ = true;
    return messages->size() > before;
  }

  bool askToEnd(std::chrono::seconds timeout, std::string* error) override {
    return tell(platform::KeeperAskToEnd{static_cast<uint32_t>(timeout.count())}, error);
  }
  bool force(std::string* error) override { return tell(platform::KeeperForce{}, error); }

  void acknowledge(const platform::KeeperAcknowledged& taken) override {
    uint64_t seq = taken.seq;
    // A keeper of an earlier build refuses pending bytes; it is told what
    // it was told before, and keeps what it kept before.
    if (channel_) {
      channel_->send(hello_.keepsLineStarts ? taken : platform::KeeperAcknowledged{seq});
    }
    // The end is taken: nothing more will come, and the keeper goes.
    if (channel_ && over_ && seq >= lastSeq_) channel_->close();
    // The end read from the file is taken: the file has done its work.
    if (fromFile_ && over_ && seq >= lastSeq_) {
      std::string error;
      platform::removeFile(endFile_, &error);
    }
  }

  // Takes the frames of an end file in place of a channel.
  void takeFile(const std::string& contents) {
    reader_ = platform::KeeperFrameReader();
    reader_.feed(contents);
    fromFile_ = true;
  }

 private:
  // The next frame; with `ready`, only one that has already arrived.
  bool nextFrame(platform::KeeperMessage* message, bool ready = false) {
    for (;;) {
      platform::KeeperFrameReader::Result result = reader_.next(message);
      if (result == platform::KeeperFrameReader::Result::kFrame) return true;
      if (result == platform::KeeperFrameReader::Result::kRefused || ready) return false;
      if (channel_ && channel_->receive(&reader_)) continue;
      if (!channel_ || fromFile_) return false;
      // The channel has ended without the end: the keeper may have left it
      // in its file.
      channel_.reset();
      std::string contents, error;
      if (!platform::readFile(endFile_, &contents, &error)) return false;
      takeFile(contents);
    }
  }

  bool tell(const platform::KeeperMessage& message, std::string* error) {
    // A run read from its end file has ended already.
    if (!channel_ || channel_->send(message)) return true;
    *error = "its keeper does not answer";
    return false;
  }

  std::unique_ptr<platform::KeeperChannel> channel_;
  const std::string endFile_;
  platform::KeeperFrameReader reader_;
  platform::KeeperHello hello_;
  uint64_t lastSeq_ = 0;
  bool over_ = false;
  bool fromFile_ = false;
};

}  // namespace

std::shared_ptr<RunKeeper> KeeperProcesses::start(const platform::KeeperOrder& order,
                                                  std::string* error) {
  std::unique_ptr<platform::KeeperChannel> channel;
  if (!platform::startKeeper(order, &channel, error)) return nullptr;
  auto run = std::make_unique<KeptRun>(std::move(channel), order.endFile);
  if (!run->begin()) {
    *error = "its keeper did not say who it keeps";
    return nullptr;
  }
  return run;
}

std::shared_ptr<RunKeeper> KeeperProcesses::reach(const std::string& runId,
                                                  const std::string& endFile) {
  if (std::unique_ptr<platform::KeeperChannel> channel = platform::connectKeeper(runId)) {
    auto run = std::make_unique<KeptRun>(std::move(channel), endFile);
    if (run->begin()) return run;
  }
  std::string contents, error;
  if (!platform::readFile(endFile, &contents, &error)) return nullptr;
  auto run = std::make_unique<KeptRun>(nullptr, endFile);
  run->takeFile(contents);
  if (!run->begin()) return nullptr;
  return run;
}
