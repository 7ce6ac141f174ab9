#include "local_files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace norvax::qmo_client {

namespace {

std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

// From the start of the file, wherever an earlier write left off; `done` bytes of it are
// written.
bool WriteWhole(int fd, const std::string& content, std::size_t& done) {
  for (done = 0; done < content.size();) {
    const ssize_t n =
        pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteWhole(int fd, const std::string& content) {
  std::size_t done = 0;
  return WriteWhole(fd, content, done);
}

// Held on the file that was read while it is saved, in any process: two saves written into
// one file would mix their texts, and a save that waited finds the file renamed over. A save
// takes well under this long; but any reader of the file may lock it too, and hold the lock
// for ever, so the wait is bounded. Where the file system takes no such lock (NFS, for a file
// opened to read), the save goes on without.
constexpr std::chrono::milliseconds kSaveLockWait{1000};

class SaveLock {
 public:
  explicit SaveLock(int fd) : fd_(fd) {
    const auto deadline = std::chrono::steady_clock::now() + kSaveLockWait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        locked_ = true;
        return;
      }
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        busy_ = true;
        return;
      }
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }
  ~SaveLock() {
    if (locked_) flock(fd_, LOCK_UN);
  }
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;

  /// Another open of the file, in this process or another, held a lock on it all the while.
  bool busy() const { return busy_; }

 private:
  int fd_;
  bool locked_ = false;
  bool busy_ = false;
};

// Names or a value of extended attributes: asked for their size first, asked again while they
// grow meanwhile.
template <class Get>
bool ReadAttributeBytes(Get get, std::string& bytes) {
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return false;
    bytes.assign(static_cast<std::size_t>(size), '\0');
    const ssize_t got = get(bytes.data(), bytes.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    bytes.resize(static_cast<std::size_t>(got));
    return true;
  }
}

bool AttributeNames(int fd, std::vector<std::string>& names) {
  names.clear();
  std::string list;
  if (!ReadAttributeBytes([fd](char* b, std::size_t n) { return flistxattr(fd, b, n); }, list)) {
    return errno == ENOTSUP;  // a file system without them
  }
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\0', at);
    names.push_back(list.substr(at, end - at));
    at = end == std::string::npos ? list.size() : end + 1;
  }
  return true;
}

// `to` gets the extended attributes of `from` (access control lists among them), and only those.
bool CopyAttributes(int from, int to) {
  std::vector<std::string> wanted;
  std::vector<std::string> present;
  if (!AttributeNames(from, wanted) || !AttributeNames(to, present)) return false;
  for (const std::string& name : present) {
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
        fremovexattr(to, name.c_str()) != 0) {
      return false;
    }
  }
  std::string value;
  for (const std::string& name : wanted) {
    const auto get = [from, &name](char* b, std::size_t n) {
      return fgetxattr(from, name.c_str(), b, n);
    };
    if (!ReadAttributeBytes(get, value) ||
        fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
      return false;
    }
  }
  return true;
}

// The flags a user sees with lsattr (append only, no dump ...).
bool SameInodeFlags(int a, int b) {
  int flags_a = 0;
  int flags_b = 0;
  const bool read_a = ioctl(a, FS_IOC_GETFLAGS, &flags_a) == 0;
  const bool read_b = ioctl(b, FS_IOC_GETFLAGS, &flags_b) == 0;
  if (!read_a || !read_b) return read_a == read_b;
  return (flags_a & FS_FL_USER_MODIFIABLE) == (flags_b & FS_FL_USER_MODIFIABLE);
}

}  // namespace

RegularFile::RegularFile(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    failure_ = "cannot be opened: the path holds a null character";
    return;
  }
  std::error_code error;
  path_ = std::filesystem::canonical(path, error).string();
  if (error) {
    failure_ = "cannot be opened: " + error.message();
    return;
  }
  const std::size_t slash = path_.rfind('/');
  directory_ = slash == 0 ? "/" : path_.substr(0, slash);
  fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) {
    failure_ = "cannot be opened: " + ErrnoText(errno);
    return;
  }
  const int flags = fcntl(fd_, F_GETFL);
  if (fstat(fd_, &stat_) != 0 || !S_ISREG(stat_.st_mode) || flags < 0 ||
      fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    failure_ = "is not a regular file";
    close(fd_);
    fd_ = -1;
  }
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) close(fd_);
}

bool RegularFile::Read(std::string& content) {
  content.clear();
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd_, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure_ = "cannot be read: " + ErrnoText(errno);
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  read_ = content;
  return true;
}

bool RegularFile::Save(const std::string& content) {
  const SaveLock lock(fd_);
  if (lock.busy()) {
    return Fail(
        "cannot be saved: it is locked (flock) through another open of it, by another "
        "save or by any program that may read it, and was still locked after " +
        std::to_string(kSaveLockWait.count()) + " ms");
  }
  // Whether the path still names the file read is checked where each way writes: a check
  // here would leave a moment before the write.
  if (faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) return FailWithErrno();
  if (DirectoryLetsItBeReplaced()) {
    switch (ReplaceByNewFile(content)) {
      case Outcome::kDone:
        return true;
      case Outcome::kFailed:
        return false;
      case Outcome::kNotPossible:
        break;
    }
  }
  return WriteIntoTheFile(content);
}

bool RegularFile::Fail(const std::string& why) {
  failure_ = why;
  return false;
}

bool RegularFile::FailWithErrno() {
  return Fail("cannot be saved: " + ErrnoText(errno));
}

bool RegularFile::FailMoved() {
  return Fail("cannot be saved: the path no longer names the file that was read");
}

bool RegularFile::StillNamesTheFileRead() const {
  struct stat now {};
  return lstat(path_.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == stat_.st_dev &&
         now.st_ino == stat_.st_ino;
}

// A new file renamed over the old is another file: it takes the old one's place only where
// nothing but the text changes for the user.
bool RegularFile::DirectoryLetsItBeReplaced() const {
  struct stat file {};
  struct stat directory {};
  // Other names of the file would keep the old text.
  if (fstat(fd_, &file) != 0 || file.st_nlink != 1 || stat(directory_.c_str(), &directory) != 0 ||
      faccessat(AT_FDCWD, directory_.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return false;
  }
  // In a sticky directory (/tmp) only the owner of the file or of the directory replaces it.
  const uid_t user = geteuid();
  if ((directory.st_mode & S_ISVTX) != 0 && user != 0 && user != file.st_uid &&
      user != directory.st_uid) {
    return false;
  }
  // An append-only directory takes a new file but lets neither it nor the old one go.
  const int fd = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  const bool fixed =
      ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
  close(fd);
  return !fixed;
}

RegularFile::Outcome RegularFile::ReplaceByNewFile(const std::string& content) {
  const std::string name = path_.substr(path_.rfind('/') + 1);
  // Short enough for the longest name a directory takes.
  std::string temporary = directory_ + "/." + name.substr(0, 200) + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Outcome::kNotPossible;
  // The text before the owner, mode and attributes: a write takes set-user-ID, set-group-ID
  // and a capability attribute off the file.
  const auto failed = [this] {
    FailWithErrno();
    return Outcome::kFailed;
  };
  Outcome outcome = Outcome::kDone;
  if (!WriteWhole(fd, content)) {
    outcome = failed();
  } else if (!NewFileMatches(fd)) {
    outcome = Outcome::kNotPossible;
  } else if (fsync(fd) != 0) {
    outcome = failed();
  }
  if (close(fd) != 0 && outcome == Outcome::kDone) outcome = failed();
  if (outcome == Outcome::kDone && !StillNamesTheFileRead()) {
    FailMoved();
    outcome = Outcome::kFailed;
  }
  if (outcome == Outcome::kDone && rename(temporary.c_str(), path_.c_str()) != 0) {
    outcome = Outcome::kNotPossible;
  }
  if (outcome != Outcome::kDone) {
    unlink(temporary.c_str());
    return outcome;
  }
  // The new name lasts once the directory is on the disk too.
  const int directory = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
  return Outcome::kDone;
}

// The new file gets the old one's owner, group, mode, extended attributes and flags; only the
// superuser gives a file away, so a user's new file matches only a file of the user's own.
bool RegularFile::NewFileMatches(int fd) const {
  struct stat old {};
  struct stat made {};
  if (fstat(fd_, &old) != 0 || fstat(fd, &made) != 0) return false;
  // The owner before the mode, as a new owner takes set-user-ID and set-group-ID off; the mode
  // before the access control list, which sets the group's bits again as it has them.
  if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  if (fchmod(fd, old.st_mode & 07777) != 0 || !CopyAttributes(fd_, fd) ||
      !SameInodeFlags(fd_, fd) || fstat(fd, &made) != 0) {
    return false;
  }
  return made.st_uid == old.st_uid && made.st_gid == old.st_gid &&
         (made.st_mode & 07777) == (old.st_mode & 07777);
}

// As an editor saves where it cannot replace the file: the same file gets the new text.
bool RegularFile::WriteIntoTheFile(const std::string& content) {
  const int fd = open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (!StillNamesTheFileRead()) return FailMoved();
    errno = error;
    return FailWithErrno();
  }
  struct stat now {};
  if (fstat(fd, &now) != 0 || now.st_dev != stat_.st_dev || now.st_ino != stat_.st_ino) {
    close(fd);
    return FailMoved();
  }
  if (ftruncate(fd, 0) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return FailWithErrno();
  }
  if (WriteWhole(fd, content) && fsync(fd) == 0) {
    return close(fd) == 0 || FailWithErrno();
  }
  const std::string why = "cannot be saved: " + ErrnoText(errno);
  // Cut short or part written: the old text goes back where there is room for it.
  std::size_t restored = 0;
  const bool emptied = ftruncate(fd, 0) == 0;
  const bool whole = emptied && WriteWhole(fd, read_, restored);
  if (whole) fsync(fd);
  close(fd);
  if (whole) return Fail(why);
  if (!emptied) {
    return Fail(why + "; the file now holds neither its old text nor the new, restore it");
  }
  return Fail(
      why + "; the old text could not be put back either: the file is now cut to its first " +
      std::to_string(restored) + " of " + std::to_string(read_.size()) + " bytes, restore it");
}

}  // namespace norvax::qmo_client
