// Cuts a bot's output into lines: separated by line feeds, one carriage
// return at the end of a line removed, empty lines kept, and a last piece
// without a line feed still a line. A line longer than kMaxLine is delivered
// in pieces of kMaxLine bytes, each its own line, so that reading never has
// to stop and leave the bot blocked on a full pipe.
#ifndef KESTREL_BOTS_LINE_SPLITTER_H_
#define KESTREL_BOTS_LINE_SPLITTER_H_

#include <cstddef>
#include <string>
#include <string_view>

class LineSplitter {
 public:
  static constexpr size_t kMaxLine = 1024 * 1024;

  // Calls emit(std::string_view line) for every line completed by `bytes`.
  // The view is valid only during the call.
  template <typename Emit>
  void feed(std::string_view bytes, Emit&& emit);

  // The bytes fed that are not yet part of a line given out: the start of
  // a line whose end has not come.
  size_t pending() const { return pending_.size(); }

  // The end of the stream: a waiting piece without a line feed is a line.
  template <typename Emit>
  void finish(Emit&& emit);

 private:
  template <typename Emit>
  static void emitLine(std::string_view line, Emit& emit) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    emit(line);
  }

  // Empties pending_, and gives back the memory a long line took, which
  // would otherwise stay with each pump for as long as its bot runs.
  void release() {
    if (pending_.capacity() > kKeptCapacity) {
      std::string().swap(pending_);
    } else {
      pending_.clear();
    }
  }

  static constexpr size_t kKeptCapacity = 64 * 1024;
  std::string pending_;  // the start of a line whose end has not come yet
};

template <typename Emit>
void LineSplitter::feed(std::string_view bytes, Emit&& emit) {
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    size_t take = end == std::string_view::npos ? bytes.size() : end;
    // A carriage return that ends the bytes so far may be the one removed
    // from the end of a line; it does not count against the limit.
    bool endsInCr = take > 0 ? bytes[take - 1] == '\r'
                             : !pending_.empty() && pending_.back() == '\r';
    if (pending_.size() + take > kMaxLine + (endsInCr ? 1 : 0)) {
      // Too long for one line: send what fits and go on reading.
      if (pending_.size() >= kMaxLine) {
        // Full, with a carriage return held back that no line feed followed.
        emit(std::string_view(pending_).substr(0, kMaxLine));
        pending_.erase(0, kMaxLine);
        continue;
      }
      size_t fits = kMaxLine - pending_.size();
      pending_.append(bytes.substr(0, fits));
      emit(std::string_view(pending_));
      release();
      bytes.remove_prefix(fits);
      continue;
    }
    if (end == std::string_view::npos) {
      pending_.append(bytes);
      return;
    }
    if (pending_.empty()) {
      // The whole line is in this read: no copy.
      emitLine(bytes.substr(0, end), emit);
    } else {
      pending_.append(bytes.substr(0, end));
      emitLine(pending_, emit);
      release();
    }
    bytes.remove_prefix(end + 1);
  }
}

template <typename Emit>
void LineSplitter::finish(Emit&& emit) {
  if (pending_.empty()) return;
  emitLine(pending_, emit);
  pending_.clear();
}

#endif  // KESTREL_BOTS_LINE_SPLITTER_H_
