// Files that a writer keeps open and appends to while others may read them,
// and the folders that hold them. Paths are UTF-8.
//
// On Windows both kinds of file are opened sharing read, write and delete,
// so that the user can open and copy a file in Notepad while the launcher
// writes it, and the launcher can read or remove it meanwhile.
#ifndef KESTREL_PLATFORM_FILE_H_
#define KESTREL_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A file opened for appending, created when missing, readable and writable
// by its owner alone.
class AppendFile {
 public:
  struct Native;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens `path`. A last line without its line feed, which a writer killed
  // in the middle of a write leaves, is cut off, so that what is appended
  // starts a line of its own. Returns nothing and describes the failure in
  // *error.
  static std::unique_ptr<AppendFile> open(const std::string& path, std::string* error);

  // Appends all of `data`, or returns false and describes the failure in
  // *error; a part may have been written then.
  bool append(std::string_view data, std::string* error);

  // The file's size, as far as this writer knows it.
  uint64_t size() const;

 private:
  explicit AppendFile(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

// A file opened for reading from its start, while others may append to it.
class FileReader {
 public:
  struct Native;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens `path`; returns nothing when it cannot, with *missing set when
  // there is no such file.
  static std::unique_ptr<FileReader> open(const std::string& path, bool* missing);

  // The size when it was opened; what is appended later is not read.
  uint64_t size() const;

  // Reads the next bytes, up to `capacity` and no further than size();
  // returns how many, 0 at that end or on a read error.
  size_t read(char* buffer, size_t capacity);

 private:
  explicit FileReader(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

struct FolderEntry {
  std::string name;
  uint64_t size;
};

// The plain files in `folder` (not folders or links), in no order. Returns
// false and describes the failure in *error.
bool listFiles(const std::string& folder, std::vector<FolderEntry>* files, std::string* error);

// Creates `path` as a folder; a folder already there is fine. Returns false
// and describes the failure in *error.
bool makeFolder(const std::string& path, std::string* error);

// Removes the file `path`. Returns false and describes the failure in *error.
bool removeFile(const std::string& path, std::string* error);

}  // namespace platform

#endif  // KESTREL_PLATFORM_FILE_H_
