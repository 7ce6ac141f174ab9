/*
 * Subscribes to the full state topic and keeps the latest sample as a qmo::RobotStates in doubles,
 * plus its system status. Init creates the subscriber, whose listener fills sample_ and calls
 * SubCallback, which converts the sample under mutex_. Each getter takes the same mutex and
 * returns a copy, so a reader sees the fields of one conversion only. SetDoF must size the joint
 * vectors before joint and Cartesian data are copied; until then only the status fields follow the
 * stream.
 */
#include "float_data_sub.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include <spdlog/spdlog.h>
#include <Eigen/Core>

#include "client_tables.h"
#include "conversions.h"
#include "operation.h"

namespace norvax::qmo_client {

FloatDataSub::~FloatDataSub() {
  // The reader goes first: its listener writes sample_ and takes mutex_.
  subscriber_.reset();
}

TczState FloatDataSub::Init(const middleware2::RealtimeUdpNode& node,
                            const std::string& topic_suffix) {
  const std::string topic = kFloatDataTopicBase + topic_suffix;
  spdlog::debug(Operation("Robot").Text("Creating subscriber on topic: " + topic));
  // The subscriber writes each sample into sample_ and calls back through this, so the subscriber
  // has to be released before the object goes away.
  subscriber_ = node.CreateSubscriber<norvax_wyt_msgs::msg::FloatDataPubSubType>(
      topic, [this] { SubCallback(); }, &sample_, 1);
  std::this_thread::sleep_for(kEndpointPause);
  return _MakeTczState(OK);
}

// A dof of zero is accepted and leaves the joint vectors empty; a second call returns FAULT and
// leaves the sizes as the first call set them.
TczState FloatDataSub::SetDoF(std::size_t dof) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Tested under the lock so that two racing calls cannot both resize.
  if (dof_set_.load(std::memory_order_acquire)) {
    spdlog::error("[FloatDataSub::setDoF] This function should only be called once");
    return _MakeTczState(FAULT);
  }
  for (auto* v : {&states_.q, &states_.theta, &states_.dq, &states_.dtheta, &states_.tau,
                  &states_.tau_dot, &states_.tau_des, &states_.tau_ext}) {
    v->resize(dof, 0.0);
  }
  // Set only after all eight vectors are sized, so a conversion that sees the flag never copies
  // into vectors of the old size.
  dof_set_.store(true, std::memory_order_release);
  return _MakeTczState(OK);
}

void FloatDataSub::SubCallback() {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    ConvertSample();
  } catch (const std::exception& e) {
    // Nothing may leave a Fast DDS thread; the cache keeps the last sample it could take.
    if (!conversion_error_logged_) {
      // Set before logging, so even a logger that throws cannot cause a second report.
      conversion_error_logged_ = true;
      try {
        spdlog::error(
            Operation("Robot").Text(std::string("Failed to convert robot states: ") + e.what()));
      } catch (...) {
      }
    }
  } catch (...) {
  }
}

void FloatDataSub::ConvertSample() {
  const auto& status = sample_.system_status();
  system_state_ = status.system_state();
  estop_released_ = status.estop_released();
  enabling_button_pressed_ = status.enabling_button_pressed();
  digital_inputs_ = status.digital_inputs();

  // Before SetDoF, a sample updates only the status fields; joint_states_received_ stays false, so
  // GetJointPositions keeps returning false.
  if (!dof_set_.load(std::memory_order_acquire)) {
    return;
  }
  const auto& joints = sample_.joint_states();
  _StdArr2Vec(joints.link_position(), states_.q);
  _StdArr2Vec(joints.motor_position(), states_.theta);
  _StdArr2Vec(joints.link_velocity(), states_.dq);
  _StdArr2Vec(joints.motor_velocity(), states_.dtheta);
  _StdArr2Vec(joints.torque(), states_.tau);
  _StdArr2Vec(joints.torque_dot(), states_.tau_dot);
  _StdArr2Vec(joints.torque_ext(), states_.tau_ext);
  _StdArr2Vec(sample_.joint_commands().torque_des(), states_.tau_des);

  const auto& axes = sample_.external_axis_states();
  Widen(axes.position(), states_.q_e);
  Widen(axes.velocity(), states_.dq_e);
  Widen(axes.torque(), states_.tau_e);

  const auto& cartesian = sample_.cartesian_states();
  Widen(cartesian.tcp_pose(), states_.tcp_pose);
  Widen(cartesian.tcp_velocity(), states_.tcp_vel);
  Widen(cartesian.flange_pose(), states_.flange_pose);
  Widen(cartesian.ft_sensor_raw(), states_.ft_sensor_raw);
  Widen(cartesian.ext_wrench_in_tcp(), states_.ext_wrench_in_tcp);
  Widen(cartesian.ext_wrench_in_tcp_raw(), states_.ext_wrench_in_tcp_raw);
  Widen(sample_.cartesian_commands().tcp_pose_des(), states_.tcp_pose_des);

  // Must follow the widening of tcp_pose and both TCP-frame wrenches, since it reads all three.
  SetExtWrenchInWorld(states_);
  joint_states_received_ = true;
}

// Elements 3 to 6 of tcp_pose are read as the quaternion w, x, y, z and scaled to unit length. For
// example, (2, 0, 0, 0) has s = 4 and n = 2, which gives (1, 0, 0, 0), the identity rotation.
void FloatDataSub::SetExtWrenchInWorld(qmo::RobotStates& states) {
  double w = states.tcp_pose[3];
  double x = states.tcp_pose[4];
  double y = states.tcp_pose[5];
  double z = states.tcp_pose[6];
  const double s = w * w + x * x + y * y + z * z;
  if (s > 0.0) {
    const double n = std::sqrt(s);
    w /= n;
    x /= n;
    y /= n;
    z /= n;
  }
  // Written out rather than Eigen::Quaterniond::toRotationMatrix so that the zero quaternion
  // gives the identity and leaves the wrench as it is.
  Eigen::Matrix3d R;
  R << 1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),  //
      2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),   //
      2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y);

  // Force and moment are each turned by R with no lever-arm term, so the moment keeps the TCP as
  // its reference point and only its axes change.
  auto rotate = [&R](const std::array<double, 6>& in, std::array<double, 6>& out) {
    const Eigen::Vector3d f = R * Eigen::Vector3d(in[0], in[1], in[2]);
    const Eigen::Vector3d m = R * Eigen::Vector3d(in[3], in[4], in[5]);
    for (int i = 0; i < 3; ++i) {
      out[i] = f[i];
      out[i + 3] = m[i];
    }
  };
  rotate(states.ext_wrench_in_tcp, states.ext_wrench_in_world);
  rotate(states.ext_wrench_in_tcp_raw, states.ext_wrench_in_world_raw);
}

qmo::RobotStates FloatDataSub::GetRobotStates() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return states_;
}

// Before the first full conversion this returns false and leaves q untouched.
bool FloatDataSub::GetJointPositions(std::vector<double>& q) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!joint_states_received_) {
    return false;
  }
  q = states_.q;
  return true;
}

std::uint16_t FloatDataSub::GetSystemState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return system_state_;
}

bool FloatDataSub::GetEstopReleased() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return estop_released_;
}

bool FloatDataSub::GetEnablingButtonPressed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabling_button_pressed_;
}

std::array<bool, 18> FloatDataSub::GetDigitalInput() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return digital_inputs_;
}

}  // namespace norvax::qmo_client
