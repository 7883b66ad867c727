/*
 * Implements the appending writer, the bounded reader and the folder helpers on POSIX descriptors.
 * Opening a writer cuts off an unfinished last line, after which append() adds bytes and keeps a
 * running size; a reader fixes its end when opened and counts towards it. Once open() succeeds,
 * the returned object owns the descriptor and its destructor closes it.
 */
#include "platform/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/posix_error.h"
#include "platform/whole_lines.h"

namespace platform {

struct AppendFile::Native {
  int fd;
  uint64_t size;
};

AppendFile::AppendFile(std::unique_ptr<Native> native) : native_(std::move(native)) {}

AppendFile::~AppendFile() { close(native_->fd); }

std::unique_ptr<AppendFile> AppendFile::open(const std::string& path, std::string* error) {
  // Write-only: a writer that cannot go on waits here, as on a stuck drive.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = describePosixError("open " + path, errno);
    return nullptr;
  }
  struct stat st;
  // A folder, pipe or device is turned down with EINVAL; the size and the cut below need a regular
  // file.
  int failure = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
  uint64_t end = 0;
  if (failure == 0) {
    // A short read sets no errno, so clearing it first tells that case, reported as EIO, from a
    // real error.
    errno = 0;
    // fd is write-only, so the tail is read through a second descriptor.
    int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto readAt = [reader](uint64_t offset, char* buffer, size_t count) {
      return pread(reader, buffer, count, static_cast<off_t>(offset)) ==
             static_cast<ssize_t>(count);
    };
    bool found = reader >= 0 && wholeLinesEnd(static_cast<uint64_t>(st.st_size), readAt, &end);
    if (!found) failure = errno != 0 ? errno : EIO;
    if (reader >= 0) close(reader);
  }
  // For the 5 bytes "ab\ncd" end is 3, and the file is cut to its first line.
  if (failure == 0 && end != static_cast<uint64_t>(st.st_size) &&
      ftruncate(fd, static_cast<off_t>(end)) != 0) {
    failure = errno;
  }
  if (failure != 0) {
    *error = describePosixError("open " + path, failure);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<AppendFile>(new AppendFile(std::make_unique<Native>(Native{fd, end})));
}

bool AppendFile::append(std::string_view data, std::string* error) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(native_->fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // A signal arrived before any byte was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      *error = describePosixError("write", errno);
      return false;
    }
    done += static_cast<size_t>(n);
    // Counted after each write, so size() includes the part that got through when a later write
    // fails.
    native_->size += static_cast<uint64_t>(n);
  }
  return true;
}

uint64_t AppendFile::size() const { return native_->size; }

struct FileReader::Native {
  int fd;
  uint64_t size;
  uint64_t done;
};

FileReader::FileReader(std::unique_ptr<Native> native) : native_(std::move(native)) {}

FileReader::~FileReader() { close(native_->fd); }

std::unique_ptr<FileReader> FileReader::open(const std::string& path, bool* missing) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  *missing = fd < 0 && errno == ENOENT;
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<FileReader>(
      new FileReader(std::make_unique<Native>(Native{fd, static_cast<uint64_t>(st.st_size), 0})));
}

uint64_t FileReader::size() const { return native_->size; }

size_t FileReader::read(char* buffer, size_t capacity) {
  // With size 10, 8 done and a capacity of 4, want is 2; at the end it is 0 and nothing is read.
  size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, native_->size - native_->done));
  while (want > 0) {
    ssize_t n = ::read(native_->fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    // 0 bytes here means the file has shrunk since it was opened; the caller sees an end, as on an
    // error.
    if (n <= 0) return 0;
    native_->done += static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
  }
  return 0;
}

bool listFiles(const std::string& folder, std::vector<FolderEntry>* files, std::string* error) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    *error = describePosixError("open " + folder, errno);
    return false;
  }
  files->clear();
  while (dirent* entry = readdir(dir)) {
    struct stat st;
    // Not following links makes a link show as one and drop out, as "." and ".." do for being
    // folders. An entry removed since readdir fails the call and is left out.
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      files->push_back({entry->d_name, static_cast<uint64_t>(st.st_size)});
    }
  }
  closedir(dir);
  return true;
}

bool makeFolder(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0700) == 0) return true;
  // Kept now, because stat may overwrite errno.
  int failure = errno;
  struct stat st;
  // stat follows links, so a link to a folder is accepted. Something else under that name is
  // reported as ENOTDIR.
  if (failure == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  *error = describePosixError("create " + path, failure == EEXIST ? ENOTDIR : failure);
  return false;
}

bool removeFile(const std::string& path, std::string* error) {
  if (unlink(path.c_str()) == 0) return true;
  *error = describePosixError("remove " + path, errno);
  return false;
}

}  // namespace platform
