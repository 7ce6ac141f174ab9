// A lock (flock) on a file, held through an open of its own for reading only, as any program
// that may read the file can hold it: in this process, or in a child process of its own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace norvax::testing {

class FileLock {
 public:
  /// `operation` is LOCK_EX or LOCK_SH; held() tells whether the lock was taken, within 10 s.
  FileLock(const std::string& path, int operation, bool other_process) {
    if (!other_process) {
      fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      held_ = fd_ >= 0 && flock(fd_, operation) == 0;
      return;
    }
    int ready[2];
    int release[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(release, O_CLOEXEC) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    child_ = fork();
    if (child_ == 0) {
      // Only calls that are safe after a fork in a process with threads. The write end of
      // `release` is the parent's alone, so that its close ends the read below.
      close(ready[0]);
      close(release[1]);
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || flock(fd, operation) != 0) _exit(1);
      if (write(ready[1], "x", 1) != 1) _exit(1);
      char c;
      while (read(release[0], &c, 1) > 0) {
      }
      _exit(0);  // the parent closed its end or ended
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    if (child_ > 0) {
      pollfd wait{ready[0], POLLIN, 0};
      char c;
      held_ = poll(&wait, 1, 10000) == 1 && read(ready[0], &c, 1) == 1;
    }
    close(ready[0]);
  }
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return held_; }

  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (release_ >= 0) close(release_);
    release_ = -1;
    if (child_ > 0) waitpid(child_, nullptr, 0);
    child_ = -1;
    held_ = false;
  }

 private:
  int fd_ = -1;
  pid_t child_ = -1;
  int release_ = -1;
  bool held_ = false;
};

}  // namespace norvax::testing
