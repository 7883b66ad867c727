/*
 * Implements the appending writer, the bounded reader and the folder helpers on Win32 handles,
 * converting UTF-8 paths to wide strings for the system calls. Opening a writer finds the end of
 * the last whole line and truncates there; append() then seeks to the end before it writes. A
 * reader stops at the size taken when it was opened. Once open() succeeds, the returned object
 * owns the handle and its destructor closes it.
 */
#include "platform/file.h"

#include <windows.h>

#include <algorithm>

#include "platform/whole_lines.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

// Windows refuses an open when an existing handle's access is not covered by the new share mode,
// or the reverse. Without FILE_SHARE_WRITE, a FileReader could not open a file that an AppendFile
// holds.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool sizeOf(HANDLE file, uint64_t* size) {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(file, &value)) return false;
  *size = static_cast<uint64_t>(value.QuadPart);
  return true;
}

}  // namespace

struct AppendFile::Native {
  HANDLE file;
  uint64_t size;
};

AppendFile::AppendFile(std::unique_ptr<Native> native) : native_(std::move(native)) {}

AppendFile::~AppendFile() { CloseHandle(native_->file); }

std::unique_ptr<AppendFile> AppendFile::open(const std::string& path, std::string* error) {
  // Read access too, to find where the last whole line ends.
  HANDLE file = CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = describeWindowsError("open " + path, GetLastError());
    return nullptr;
  }
  uint64_t size = 0, end = 0;
  // The 64-bit offset is passed in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1. A
  // read shorter than count is a failure.
  auto readAt = [file](uint64_t offset, char* buffer, size_t count) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    return ReadFile(file, buffer, static_cast<DWORD>(count), &n, &at) && n == count;
  };
  bool ok = sizeOf(file, &size) && wholeLinesEnd(size, readAt, &end);
  LARGE_INTEGER endAt;
  endAt.QuadPart = static_cast<LONGLONG>(end);
  // SetEndOfFile cuts at the file pointer, which the reads above have moved, so the pointer is set
  // to end first.
  ok = ok && SetFilePointerEx(file, endAt, nullptr, FILE_BEGIN);
  if (ok && end != size) ok = SetEndOfFile(file) != 0;
  if (!ok) {
    *error = describeWindowsError("open " + path, GetLastError());
    CloseHandle(file);
    return nullptr;
  }
  return std::unique_ptr<AppendFile>(new AppendFile(std::make_unique<Native>(Native{file, end})));
}

bool AppendFile::append(std::string_view data, std::string* error) {
  size_t done = 0;
  while (done < data.size()) {
    // Always at the end, wherever another writer left it.
    LARGE_INTEGER zero = {};
    // At most 1 MiB goes out per call, so the count fits a DWORD: 2.5 MiB is written as 1, 1 and
    // 0.5 MiB.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1 << 20));
    DWORD n = 0;
    if (!SetFilePointerEx(native_->file, zero, nullptr, FILE_END) ||
        !WriteFile(native_->file, data.data() + done, chunk, &n, nullptr)) {
      *error = describeWindowsError("write", GetLastError());
      return false;
    }
    done += n;
    // Counts this writer's own bytes; what another writer appends is not included.
    native_->size += n;
  }
  return true;
}

uint64_t AppendFile::size() const { return native_->size; }

struct FileReader::Native {
  HANDLE file;
  uint64_t size;
  uint64_t done;
};

FileReader::FileReader(std::unique_ptr<Native> native) : native_(std::move(native)) {}

FileReader::~FileReader() { CloseHandle(native_->file); }

std::unique_ptr<FileReader> FileReader::open(const std::string& path, bool* missing) {
  HANDLE file = CreateFileW(toWide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // Read before another call can replace it. On success it is 0, which leaves *missing false; a
  // missing parent folder counts as missing too.
  DWORD failure = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  *missing = failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND;
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  uint64_t size = 0;
  if (!sizeOf(file, &size)) {
    CloseHandle(file);
    return nullptr;
  }
  return std::unique_ptr<FileReader>(new FileReader(std::make_unique<Native>(Native{file, size, 0})));
}

uint64_t FileReader::size() const { return native_->size; }

size_t FileReader::read(char* buffer, size_t capacity) {
  // The 1 GiB cap keeps the count within a DWORD. With size 10, 8 done and a capacity of 4, want
  // is 2.
  DWORD want = static_cast<DWORD>(
      std::min<uint64_t>({capacity, native_->size - native_->done, uint64_t{1} << 30}));
  DWORD n = 0;
  if (want == 0 || !ReadFile(native_->file, buffer, want, &n, nullptr)) return 0;
  native_->done += n;
  return n;
}

bool listFiles(const std::string& folder, std::vector<FolderEntry>* files, std::string* error) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(toWide(folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    *error = describeWindowsError("open " + folder, GetLastError());
    return false;
  }
  files->clear();
  do {
    // In a do-while, continue jumps to the condition, so FindNextFileW still advances. "." and
    // ".." drop out here as directories, links as reparse points.
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    // The size comes in two halves: high 1 and low 5 make 4294967301.
    files->push_back({toUtf8(found.cFileName),
                      (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

bool makeFolder(const std::string& path, std::string* error) {
  std::wstring wide = toWide(path);
  if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
  // Kept now, because GetFileAttributesW may replace the last error.
  DWORD failure = GetLastError();
  DWORD attributes = GetFileAttributesW(wide.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set and would pass the directory test, so it is ruled out
  // first.
  if (failure == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return true;
  }
  *error = describeWindowsError("create " + path, failure);
  return false;
}

bool removeFile(const std::string& path, std::string* error) {
  // An AppendFile or FileReader open on the path does not block this, since kShareAll includes
  // delete.
  if (DeleteFileW(toWide(path).c_str())) return true;
  *error = describeWindowsError("remove " + path, GetLastError());
  return false;
}

}  // namespace platform
