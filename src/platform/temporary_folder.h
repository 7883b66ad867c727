// A folder of its own for a test, removed with everything in it when the
// object goes. For tests only.
#ifndef KESTREL_PLATFORM_TEMPORARY_FOLDER_H_
#define KESTREL_PLATFORM_TEMPORARY_FOLDER_H_

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace platform {

class TemporaryFolder {
 public:
  TemporaryFolder() {
    static std::atomic<int> counter{0};
    auto base = std::filesystem::temp_directory_path();
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0;; ++attempt) {
      path_ = base / ("kestrel-unit-" + std::to_string(stamp) + "-" +
                      std::to_string(counter++) + "-" + std::to_string(attempt));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  // The folder, as the launcher's own functions take paths (UTF-8).
  std::string path() const { return asText(path_); }
  // A file or folder in it.
  std::string path(const std::string& name) const { return asText(path_ / name); }

  void write(const std::string& name, const std::string& contents) const {
    std::ofstream(path_ / name, std::ios::binary) << contents;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static std::string asText(const std::filesystem::path& p) {
    auto text = p.u8string();
    return std::string(text.begin(), text.end());
  }

  std::filesystem::path path_;
};

}  // namespace platform

#endif  // KESTREL_PLATFORM_TEMPORARY_FOLDER_H_
