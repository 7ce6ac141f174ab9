// Checks on the user's own files before the client opens them.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

/// A regular file opened once for reading, and later replaced as a whole. The open never
/// blocks (a FIFO) and anything but a regular file is closed again at once, so the check is of
/// what was opened. A path that is a link names the file at its end: that file is read and
/// replaced, the link stays.
class RegularFile {
 public:
  explicit RegularFile(const std::string& path) {
    if (path.find('\0') != std::string::npos) return;
    std::error_code error;
    path_ = std::filesystem::canonical(path, error).string();
    if (error) return;
    fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) return;
    const int flags = fcntl(fd_, F_GETFL);
    if (fstat(fd_, &stat_) != 0 || !S_ISREG(stat_.st_mode) || flags < 0 ||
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

  /// Replaces the file by one that holds `content`, with the file's mode and (where the user
  /// may give them) its owner and group: written beside it, flushed to the disk and renamed
  /// over it, so that the file is always whole, old or new, whatever fails meanwhile. Only a
  /// file the user may write, and only while its path still names the file that was read.
  bool Replace(const std::string& content) const {
    const std::size_t slash = path_.rfind('/');
    // Short enough for the longest name a directory takes.
    std::string temporary =
        path_.substr(0, slash + 1) + "." + path_.substr(slash + 1, 200) + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool written = WriteAll(fd, content);
    // Only the superuser gives a file away, and a user keeps only a group of the user's own:
    // otherwise the new file is the user's, in the user's group.
    if (written && fchown(fd, stat_.st_uid, stat_.st_gid) != 0) {
      static_cast<void>(fchown(fd, static_cast<uid_t>(-1), stat_.st_gid));
    }
    written = written && fchmod(fd, stat_.st_mode & 07777) == 0 && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    struct stat now {};
    if (!written || lstat(path_.c_str(), &now) != 0 || now.st_dev != stat_.st_dev ||
        now.st_ino != stat_.st_ino || faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0 ||
        rename(temporary.c_str(), path_.c_str()) != 0) {
      unlink(temporary.c_str());
      return false;
    }
    // The new name lasts once the directory is on the disk too.
    const int directory =
        open(slash == 0 ? "/" : path_.substr(0, slash).c_str(), O_RDONLY | O_CLOEXEC);
    if (directory >= 0) {
      fsync(directory);
      close(directory);
    }
    return true;
  }

 private:
  static bool WriteAll(int fd, const std::string& content) {
    for (std::size_t done = 0; done < content.size();) {
      const ssize_t n = write(fd, content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::string path_;
  struct stat stat_ {};
  int fd_ = -1;
};

}  // namespace norvax::qmo_client
