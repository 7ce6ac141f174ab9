// The user's own files: checked before the client opens them, and written back as an editor
// saves them.
#pragma once

#include <sys/stat.h>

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

/// A regular file opened once for reading, and later saved with new text. The open never
/// blocks (a FIFO) and anything but a regular file is closed again at once, so the check is of
/// what was opened. A path that is a link names the file at its end: that file is read and
/// saved, the link stays.
class RegularFile {
 public:
  explicit RegularFile(const std::string& path);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool is_open() const { return fd_ >= 0; }

  /// The whole content, from the start.
  bool Read(std::string& content);

  /// Gives the file `content` in place of what Read returned; everything else about the file
  /// stays (owner, group, mode, links, extended attributes). Where a new file can be made the
  /// same as the old in all of these, the text goes into it, which is then renamed over the
  /// file, so that the file is always whole, old or new. Otherwise the text is written into the
  /// file itself, and a failure part way puts the old text back where it can (the failure
  /// tells how much of it, where not all). Only a file the user may write, and only while its
  /// path still names the file that was read. Saves of one file, in this process or another,
  /// wait for each other, through a lock on the file (flock). Any program that may read the
  /// file may hold that lock as well: a save waits for it a second at most, then fails and
  /// leaves the file untouched.
  bool Save(const std::string& content);

  /// Why opening, reading or saving failed, e.g. "is not a regular file", "Permission denied".
  const std::string& failure() const { return failure_; }

 private:
  enum class Outcome { kDone, kFailed, kNotPossible };

  bool Fail(const std::string& why);
  bool FailWithErrno();
  bool FailMoved();
  bool StillNamesTheFileRead() const;
  bool DirectoryLetsItBeReplaced() const;
  Outcome ReplaceByNewFile(const std::string& content);
  bool NewFileMatches(int fd) const;
  bool WriteIntoTheFile(const std::string& content);

  std::string path_;
  std::string directory_;
  struct stat stat_ {};
  int fd_ = -1;
  std::string read_;  // the text Read returned, to put back when a save in place fails
  std::string failure_;
};

}  // namespace norvax::qmo_client
