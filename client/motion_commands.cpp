// Motion commands: three real-time streaming commands and two non-real-time ones, all
// published at once on the command stream with the next sequence number.

#include <cfloat>
#include <stdexcept>

#include "conversions.h"
#include "operation.h"
#include "qmo_client.h"

namespace norvax::qmo_client {

namespace {

using qmo::tcz::ExtCtrlMode;

// The check runs on the float copies in `dst`, not on the source doubles, so it judges exactly the
// values that go onto the wire.
template <std::size_t N>
void NarrowFinite(const Operation& op, const char* name, const std::array<double, N>& src,
                  std::array<float, N>& dst) {
  Narrow(src, dst);
  op.RequireFinite(name, dst);
}

}  // namespace

// Joint vectors must match the robot's joint count; checked in argument order so that the
// text names the first offending argument.
void QMOClient::RequireDoF(const Operation& op, const char* name, std::size_t size) const {
  // With DoF 7, a 6-element `velocities` vector throws std::invalid_argument naming [velocities],
  // before any later argument is looked at.
  if (size != robot_info.DoF) {
    op.Fail<std::invalid_argument>(std::string("Size of input vector [") + name +
                                   "] does not match robot DoF");
  }
}

// The size check runs before SetVecCmd, so the copy into the fixed 7-slot array only ever sees a
// vector whose length equals the robot's DoF.
void QMOClient::CopyJointVector(const Operation& op, const char* name,
                                const std::vector<double>& src, std::array<float, 7>& dst) const {
  RequireDoF(op, name, src.size());
  SetVecCmd(src, dst);
}

void QMOClient::CheckTimelinessLatch() {
  // Cleared before the throw, so only the call that finds the latch set fails.
  if (timeliness_limit_reached.load(std::memory_order_acquire)) {
    timeliness_limit_reached.store(false, std::memory_order_release);
    // The text carries the name "Robot", not the name of the streaming command that found the
    // latch, e.g. "[norvax::qmo::Robot] Timeliness failure counter has reached limit".
    Operation("Robot").Fail<std::runtime_error>("Timeliness failure counter has reached limit");
  }
}

void QMOClient::PublishJointCommands(const qmo_msgs::msg::JointCommands& command) {
  // The counter is pre-incremented and shared with PublishCartesianCommands, so joint and
  // Cartesian commands draw from one rising series: if the counter is 41, this command carries 42
  // and the next command of either kind carries 43.
  rt_commands_pub.setJointCommands(command, ++rt_seq_counter);
  rt_commands_pub.publishMotionCommands();  // a failed write is logged by the publisher
}

void QMOClient::PublishCartesianCommands(const qmo_msgs::msg::CartesianCommands& command) {
  rt_commands_pub.setCartesianCommands(command, ++rt_seq_counter);
  rt_commands_pub.publishMotionCommands();
}

void QMOClient::Robot_StreamJointTorque_impl(const std::vector<double>& torques,
                                             bool enable_gravity_comp, bool enable_soft_limits) {
  const Operation op("Robot::StreamJointTorque");
  // The mode check comes before the latch check, so a call in the wrong mode throws
  // std::logic_error and leaves a set latch in place for the next call.
  op.RequireMode(*this, {ExtCtrlMode::RT_JOINT_TORQUE});
  CheckTimelinessLatch();
  qmo_msgs::msg::JointCommands command;
  CopyJointVector(op, "torques", torques, command.torque());
  op.RequireFinite("torques", command.torque());
  // The message holds negated flags: enable_gravity_comp = true is sent as disable_gravity_comp =
  // false.
  command.disable_gravity_comp(!enable_gravity_comp);
  command.disable_soft_limit(!enable_soft_limits);
  PublishJointCommands(command);
}

void QMOClient::Robot_StreamJointPosition_impl(const std::vector<double>& positions,
                                               const std::vector<double>& velocities,
                                               const std::vector<double>& accelerations) {
  const Operation op("Robot::StreamJointPosition");
  // Either real-time joint mode is accepted, and both take the same three vectors.
  op.RequireMode(*this, {ExtCtrlMode::RT_JOINT_IMPEDANCE, ExtCtrlMode::RT_JOINT_POSITION});
  CheckTimelinessLatch();
  qmo_msgs::msg::JointCommands command;
  CopyJointVector(op, "positions", positions, command.position());
  CopyJointVector(op, "velocities", velocities, command.velocity());
  CopyJointVector(op, "accelerations", accelerations, command.acceleration());
  // Every size is checked before any value: a wrong size is the caller's first mistake.
  op.RequireFinite("positions", command.position());
  op.RequireFinite("velocities", command.velocity());
  op.RequireFinite("accelerations", command.acceleration());
  PublishJointCommands(command);
}

void QMOClient::Robot_SendJointPosition_impl(const std::vector<double>& positions,
                                             const std::vector<double>& velocities,
                                             const std::vector<double>& accelerations,
                                             const std::vector<double>& max_vel,
                                             const std::vector<double>& max_acc) {
  const Operation op("Robot::SendJointPosition");
  // This non-real-time command does not consult the timeliness latch, so a set latch stays set
  // through it.
  op.RequireMode(*this, {ExtCtrlMode::NRT_JOINT_IMPEDANCE, ExtCtrlMode::NRT_JOINT_POSITION});
  qmo_msgs::msg::JointCommands command;
  CopyJointVector(op, "positions", positions, command.position());
  CopyJointVector(op, "velocities", velocities, command.velocity());
  CopyJointVector(op, "accelerations", accelerations, command.acceleration());
  CopyJointVector(op, "max_vel", max_vel, command.max_velocity());
  CopyJointVector(op, "max_acc", max_acc, command.max_acceleration());
  op.RequireFinite("positions", command.position());
  op.RequireFinite("velocities", command.velocity());
  op.RequireFinite("accelerations", command.acceleration());
  op.RequireFinite("max_vel", command.max_velocity());
  op.RequireFinite("max_acc", command.max_acceleration());
  PublishJointCommands(command);
}

void QMOClient::Robot_StreamCartesianMotionForce_impl(const std::array<double, 7>& pose,
                                                      const std::array<double, 6>& wrench,
                                                      const std::array<double, 6>& velocity,
                                                      const std::array<double, 6>& acceleration) {
  const Operation op("Robot::StreamCartesianMotionForce");
  op.RequireMode(*this, {ExtCtrlMode::RT_CARTESIAN_MOTION_FORCE});
  CheckTimelinessLatch();
  qmo_msgs::msg::CartesianCommands command;
  // The Cartesian arguments are fixed-size arrays, so only finiteness is checked; the pose carries
  // 7 values and the other vectors 6.
  NarrowFinite(op, "pose", pose, command.pose());
  NarrowFinite(op, "wrench", wrench, command.wrench());
  NarrowFinite(op, "velocity", velocity, command.velocity());
  NarrowFinite(op, "acceleration", acceleration, command.acceleration());
  PublishCartesianCommands(command);
}

void QMOClient::Robot_SendCartesianMotionForce_impl(const std::array<double, 7>& pose,
                                                    const std::array<double, 6>& wrench,
                                                    double max_linear_vel, double max_angular_vel,
                                                    double max_linear_acc, double max_angular_acc) {
  const Operation op("Robot::SendCartesianMotionForce");
  op.RequireMode(*this, {ExtCtrlMode::NRT_CARTESIAN_MOTION_FORCE});
  // Written so that NaN is refused too.
  for (double limit : {max_linear_vel, max_angular_vel, max_linear_acc, max_angular_acc}) {
    // The bound is DBL_EPSILON, not zero: 0.0 fails, and so does a tiny positive value such as
    // 1e-20, because it is below DBL_EPSILON.
    if (!(limit >= DBL_EPSILON)) {
      op.Fail<std::invalid_argument>(
          "Input parameters [max_linear_vel, max_angular_vel, max_linear_acc, max_angular_acc] "
          "must be greater than 0");
    }
  }
  qmo_msgs::msg::CartesianCommands command;
  NarrowFinite(op, "pose", pose, command.pose());
  NarrowFinite(op, "wrench", wrench, command.wrench());
  command.max_linear_vel(static_cast<float>(max_linear_vel));
  command.max_angular_vel(static_cast<float>(max_angular_vel));
  command.max_linear_acc(static_cast<float>(max_linear_acc));
  command.max_angular_acc(static_cast<float>(max_angular_acc));
  // These checks refuse +infinity, which passes the loop above because infinity >= DBL_EPSILON is
  // true.
  op.RequireFinite("max_linear_vel", {command.max_linear_vel()});
  op.RequireFinite("max_angular_vel", {command.max_angular_vel()});
  op.RequireFinite("max_linear_acc", {command.max_linear_acc()});
  op.RequireFinite("max_angular_acc", {command.max_angular_acc()});
  PublishCartesianCommands(command);
}

}  // namespace norvax::qmo_client
