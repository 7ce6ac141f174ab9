// Checks on the user's own files before the client opens them.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace norvax::qmo_client {

/// True for a path that names a regular file. A FIFO or a device would block or never end, so
/// only regular files are opened.
inline bool IsRegularFile(const std::string& path) {
  std::error_code error;
  return path.find('\0') == std::string::npos && std::filesystem::is_regular_file(path, error);
}

/// A regular file opened once, for reading and (when permitted) writing: what is read and what
/// is written later are the same file, whatever the path names meanwhile. The open never blocks
/// (a FIFO put in the file's place) and anything but a regular file is closed again.
class RegularFile {
 public:
  explicit RegularFile(const std::string& path) {
    if (!IsRegularFile(path)) return;
    constexpr int kFlags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    fd_ = open(path.c_str(), O_RDWR | kFlags);
    // A file the user may read but not write is still read; the write then fails.
    if (fd_ < 0) fd_ = open(path.c_str(), O_RDONLY | kFlags);
    if (fd_ < 0) return;
    struct stat st {};
    const int flags = fcntl(fd_, F_GETFL);
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RegularFile() {
    if (fd_ >= 0) close(fd_);
  }
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool is_open() const { return fd_ >= 0; }

  /// The whole content, from the start.
  bool Read(std::string& content) const {
    content.clear();
    char buffer[65536];
    for (off_t at = 0;;) {
      const ssize_t n = pread(fd_, buffer, sizeof buffer, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      content.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
  }

  /// Replaces the whole content by `content`.
  bool Replace(const std::string& content) const {
    if (ftruncate(fd_, 0) != 0) return false;
    for (std::size_t done = 0; done < content.size();) {
      const ssize_t n =
          pwrite(fd_, content.data() + done, content.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
};

}  // namespace norvax::qmo_client
