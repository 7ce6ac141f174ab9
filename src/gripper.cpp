/*
 * Gripper forwards each command and query to the client it shares with the Robot it was built
 * from; its Impl only holds that client, so every method is a direct client call with the same
 * arguments.
 */
#include "norvax/qmo/gripper.h"

#include "client_holder.h"

namespace norvax::qmo {

class Gripper::Impl : public detail::ClientHolder {
 public:
  explicit Impl(const Robot& robot) : ClientHolder(robot, "Gripper") {}
};

Gripper::Gripper(const Robot& robot) : impl_(std::make_unique<Impl>(robot)) {}

Gripper::~Gripper() = default;

void Gripper::Init() {
  impl_->client->Gripper_Init_impl();
}

void Gripper::Grasp(double force) {
  impl_->client->Gripper_Grasp_impl(force);
}

void Gripper::Move(double width, double velocity, double force) {
  impl_->client->Gripper_Move_impl(width, velocity, force);
}

void Gripper::Stop() {
  impl_->client->Gripper_Stop_impl();
}

bool Gripper::moving() const {
  return impl_->client->Gripper_moving_impl();
}

GripperStates Gripper::states() const {
  return impl_->client->Gripper_states_impl();
}

}  // namespace norvax::qmo
