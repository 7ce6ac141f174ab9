/*
 * FileIO forwards a trajectory file upload, given a directory and a file name, to the client it
 * shares with the Robot it was built from.
 */
#include "norvax/qmo/file_io.h"

#include "client_holder.h"

namespace norvax::qmo {

class FileIO::Impl : public detail::ClientHolder {
 public:
  explicit Impl(const Robot& robot) : ClientHolder(robot, "FileIO") {}
};

FileIO::FileIO(const Robot& robot) : impl_(std::make_unique<Impl>(robot)) {}

FileIO::~FileIO() = default;

void FileIO::UploadTrajFile(const std::string& file_dir, const std::string& file_name) {
  impl_->client->FileIO_UploadTrajFile_impl(file_dir, file_name);
}

}  // namespace norvax::qmo
