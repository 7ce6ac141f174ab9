#include "norvax/qmo/robot.h"

#include <stdexcept>

#include "robot_impl.h"

namespace norvax::qmo {

namespace detail {

std::shared_ptr<qmo_client::QMOClient> RobotAccess::TakeClient(const Robot& robot,
                                                               const std::string& class_name) {
  const Robot::Impl* impl = robot.impl_.get();
  if (impl == nullptr) {
    throw std::runtime_error("[norvax::qmo::" + class_name + "] pimpl of Robot instance is empty");
  }
  std::shared_ptr<qmo_client::QMOClient> client = impl->client;
  if (!client) {
    throw std::runtime_error("[norvax::qmo::" + class_name + "] Failed to access Robot instance");
  }
  return client;
}

std::shared_ptr<qmo_client::QMOClient> TakeClient(const Robot& robot,
                                                  const std::string& class_name) {
  return RobotAccess::TakeClient(robot, class_name);
}

}  // namespace detail

Robot::Robot(const std::string& robot_sn,
             const std::vector<std::string>& network_interface_whitelist)
    : impl_(std::make_unique<Impl>(robot_sn, network_interface_whitelist)) {}

Robot::~Robot() = default;

bool Robot::connected() const {
  return impl_->client->Robot_connected_impl();
}

RobotInfo Robot::info() const {
  return impl_->client->Robot_info_impl();
}

Mode Robot::mode() const {
  return static_cast<Mode>(impl_->client->GetExtCtrlMode());
}

RobotStates Robot::states() const {
  return impl_->client->Robot_states_impl();
}

bool Robot::stopped() const {
  return impl_->client->Robot_stopped_impl();
}

bool Robot::operational(bool verbose) const {
  return impl_->client->Robot_operational_impl(verbose);
}

OperationalStatus Robot::operational_status() const {
  return impl_->client->Robot_operational_status_impl(false);
}

bool Robot::busy() const {
  return impl_->client->Robot_busy_impl();
}

bool Robot::fault() const {
  return impl_->client->Robot_fault_impl();
}

bool Robot::reduced() const {
  return impl_->client->Robot_reduced_impl();
}

bool Robot::recovery() const {
  return impl_->client->Robot_recovery_impl();
}

bool Robot::estop_released() const {
  return impl_->client->Robot_estop_released_impl();
}

bool Robot::enabling_button_pressed() const {
  return impl_->client->Robot_enabling_button_pressed_impl();
}

std::vector<std::string> Robot::mu_log() const {
  return impl_->client->Robot_mu_log_impl();
}

void Robot::Enable() {
  impl_->client->Robot_Enable_impl();
}

void Robot::Brake(bool engage) {
  impl_->client->Robot_Brake_impl(engage);
}

void Robot::Stop() {
  impl_->client->Robot_Stop_impl();
}

bool Robot::ClearFault(unsigned int timeout_sec) {
  return impl_->client->Robot_ClearFault_impl(timeout_sec);
}

void Robot::RunAutoRecovery() {
  impl_->client->Robot_RunAutoRecovery_impl();
}

void Robot::SwitchMode(Mode mode) {
  impl_->client->SetExtCtrlMode(static_cast<tcz::ExtCtrlMode>(mode));
}

void Robot::SetVelocityScale(unsigned int velocity_scale) {
  impl_->client->Robot_SetVelocityScale_impl(velocity_scale);
}

void Robot::StreamJointTorque(const std::vector<double>& torques, bool enable_gravity_comp,
                              bool enable_soft_limits) {
  impl_->client->Robot_StreamJointTorque_impl(torques, enable_gravity_comp, enable_soft_limits);
}

void Robot::StreamJointPosition(const std::vector<double>& positions,
                                const std::vector<double>& velocities,
                                const std::vector<double>& accelerations) {
  impl_->client->Robot_StreamJointPosition_impl(positions, velocities, accelerations);
}

void Robot::StreamCartesianMotionForce(const std::array<double, 7>& pose,
                                       const std::array<double, 6>& wrench,
                                       const std::array<double, 6>& velocity,
                                       const std::array<double, 6>& acceleration) {
  impl_->client->Robot_StreamCartesianMotionForce_impl(pose, wrench, velocity, acceleration);
}

void Robot::SendJointPosition(const std::vector<double>& positions,
                              const std::vector<double>& velocities,
                              const std::vector<double>& accelerations,
                              const std::vector<double>& max_vel,
                              const std::vector<double>& max_acc) {
  impl_->client->Robot_SendJointPosition_impl(positions, velocities, accelerations, max_vel,
                                              max_acc);
}

void Robot::SendCartesianMotionForce(const std::array<double, 7>& pose,
                                     const std::array<double, 6>& wrench, double max_linear_vel,
                                     double max_angular_vel, double max_linear_acc,
                                     double max_angular_acc) {
  impl_->client->Robot_SendCartesianMotionForce_impl(pose, wrench, max_linear_vel, max_angular_vel,
                                                     max_linear_acc, max_angular_acc);
}

}  // namespace norvax::qmo
