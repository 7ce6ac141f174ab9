/*
 * Forwards each WorkCoord call to the client held by WorkCoord::Impl, built once from a Robot and
 * the name "WorkCoord". A pose travels as seven doubles: it is read into a local array the client
 * fills, or passed straight through for Add and Update.
 */
#include "norvax/qmo/work_coord.h"

#include "client_holder.h"

namespace norvax::qmo {

class WorkCoord::Impl : public detail::ClientHolder {
 public:
  explicit Impl(const Robot& robot) : ClientHolder(robot, "WorkCoord") {}
};

WorkCoord::WorkCoord(const Robot& robot) : impl_(std::make_unique<Impl>(robot)) {}

WorkCoord::~WorkCoord() = default;

std::vector<std::string> WorkCoord::list() const {
  std::vector<std::string> names;
  impl_->client->WorkCoord_list_impl(names);
  return names;
}

bool WorkCoord::exist(const std::string& name) const {
  return impl_->client->WorkCoord_exist_impl(name);
}

std::array<double, 7> WorkCoord::pose(const std::string& name) const {
  // Zero-initialized, so elements the client does not write read as 0.
  std::array<double, 7> pose{};
  impl_->client->WorkCoord_pose_impl(name, pose);
  return pose;
}

void WorkCoord::Add(const std::string& name, const std::array<double, 7>& pose) {
  impl_->client->WorkCoord_Add_impl(name, pose);
}

void WorkCoord::Update(const std::string& name, const std::array<double, 7>& pose) {
  impl_->client->WorkCoord_Update_impl(name, pose);
}

void WorkCoord::Remove(const std::string& name) {
  impl_->client->WorkCoord_Remove_impl(name);
}

}  // namespace norvax::qmo
