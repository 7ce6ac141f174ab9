#pragma once

#include <memory>
#include <string>

#include <norvax/qmo/robot.h>

namespace norvax::qmo {

/// File transfer to the robot.
class FileIO {
 public:
  /// Shares the connection of `robot`, which stays open while this object lives.
  explicit FileIO(const Robot& robot);
  virtual ~FileIO();
  FileIO(const FileIO&) = delete;
  FileIO& operator=(const FileIO&) = delete;
  FileIO(FileIO&&) = delete;
  FileIO& operator=(FileIO&&) = delete;

  /// Uploads the trajectory file `file_dir`/`file_name` to the robot, which stores it under
  /// `file_name`; needs the IDLE mode. `file_name` is a bare name without a directory.
  void UploadTrajFile(const std::string& file_dir, const std::string& file_name);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvax::qmo
