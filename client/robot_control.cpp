// Robot control: enable, brakes, stop, the mode switch, operational status and state flags,
// fault clearing, automatic recovery, velocity scale.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include <spdlog/spdlog.h>

#include "conversions.h"
#include "operation.h"
#include "operational_status.h"
#include "qmo_client.h"
#include "qmo_constants.h"

namespace norvax::qmo_client {

namespace {

using qmo::OperationalStatus;
using qmo::tcz::ExtCtrlMode;
using std::chrono::milliseconds;

constexpr double kStoppedVelocity = 0.017;  // rad/s, motor side

// Mode switch: the robot is given six tries, each answered by its next server states.
constexpr int kSwitchAttempts = 6;
constexpr milliseconds kSwitchSettle{5};
constexpr milliseconds kStopPollPeriod{10};
constexpr int kStopWaitLimitMs = 700;

// Automatic recovery moves each joint back inside its limits by this margin, slowly.
constexpr double kRecoveryMargin = 0.18;
constexpr float kRecoveryMaxVelocity = 0.18f;
constexpr float kRecoveryMaxAcceleration = 0.5f;
constexpr milliseconds kRecoveryPollPeriod{500};
// The robot needs a few seconds for the recovery motion; past this it is not coming to rest.
constexpr milliseconds kRecoveryWaitLimit{60000};

// Whether every value stays finite once narrowed to the wire's single precision.
bool AllFiniteOnTheWire(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(),
                     [](double v) { return std::isfinite(static_cast<float>(v)); });
}

bool IsFaultState(std::uint16_t system_state) {
  return system_state >= 13 && system_state <= 15;
}

const std::string& ExtCtrlModeName(ExtCtrlMode mode) {
  return kExtCtrlModeNames.at(static_cast<std::size_t>(mode));
}

}  // namespace

bool QMOClient::RequestModeUntilReported(ExtCtrlMode mode) {
  for (int attempt = 0; attempt < kSwitchAttempts; ++attempt) {
    // Judged by the server states, not by the procedure's own result.
    operations_rpc.SwitchCtrlMode(mode);
    std::this_thread::sleep_for(kSwitchSettle);
    if (GetExtCtrlMode() == mode) {
      return true;
    }
  }
  return false;
}

void QMOClient::Robot_Enable_impl() {
  const Operation op("Robot::Enable");
  if (!Robot_connected_impl()) {
    op.Fail<std::logic_error>("Robot is not connected");
  }
  if (!float_data_sub.GetEstopReleased()) {
    spdlog::warn(op.Text("E-stop is not released"));
  }
  op.Delivered(operations_rpc.GeneralCall(ProcedureId::kEnable));
}

void QMOClient::Robot_Brake_impl(bool engage) {
  const Operation op("Robot::Brake");
  if (robot_model != VEMOR4M) {
    op.Fail<std::logic_error>("This function is only available to medical robots");
  }
  if (!Robot_stopped_impl()) {
    op.Fail<std::logic_error>("Robot is not fully stopped");
  }
  op.Succeeded(operations_rpc.GeneralCall(ProcedureId::kBrake, {}, {engage ? 1 : 0}),
               std::string("Failed to ") + (engage ? "engage" : "release") + " the robot brakes");
}

void QMOClient::Robot_Stop_impl() {
  const Operation op("Robot::Stop");
  try {
    // The stored mode reads IDLE after a gap in the server states even though the robot may
    // still be moving: what the robot reports decides whether the switch is sent.
    const ExtCtrlMode reported = GetExtCtrlMode();
    const bool robot_in_motion_mode =
        reported != ExtCtrlMode::IDLE && reported != ExtCtrlMode::UNKNOWN;
    if (StoredCtrlMode() != ExtCtrlMode::IDLE || robot_in_motion_mode) {
      SwitchCtrlMode(ExtCtrlMode::IDLE);
    }
  } catch (const std::exception&) {
    op.Fail<std::runtime_error>("Failed to stop the robot");
  }
}

void QMOClient::SetExtCtrlMode(ExtCtrlMode mode) {
  if (mode == StoredCtrlMode()) {
    return;
  }
  SwitchCtrlMode(mode);
}

void QMOClient::SwitchCtrlMode(ExtCtrlMode mode) {
  const Operation op("Robot::SwitchMode");
  const auto value = static_cast<int>(mode);
  if (value < static_cast<int>(ExtCtrlMode::IDLE) ||
      value > static_cast<int>(ExtCtrlMode::NRT_CARTESIAN_MOTION_FORCE)) {
    op.Fail<std::invalid_argument>("Invalid control mode input");
  }
  if (robot_model == DUSKGLADE && value >= static_cast<int>(ExtCtrlMode::RT_JOINT_TORQUE) &&
      value <= static_cast<int>(ExtCtrlMode::NRT_JOINT_POSITION)) {
    op.Fail<std::invalid_argument>("Control mode [" + ExtCtrlModeName(mode) +
                                   "] is not yet supported on Duskglade");
  }
  if (Robot_operational_status_impl(true) != OperationalStatus::READY) {
    op.Fail<std::logic_error>("Robot is not operational");
  }

  const ExtCtrlMode reported = GetExtCtrlMode();
  if (reported == ExtCtrlMode::UNKNOWN) {
    op.Fail<std::logic_error>("Robot is in an unknown control mode");
  }
  if (reported != ExtCtrlMode::IDLE) {
    operations_rpc.SwitchCtrlMode(ExtCtrlMode::IDLE);
    int waited_ms = 0;
    for (int t = 10;; t += 10) {
      std::this_thread::sleep_for(kStopPollPeriod);
      waited_ms = t;
      if (t > kStopWaitLimitMs - 1 || Robot_stopped_impl()) {
        break;
      }
    }
    spdlog::debug(Operation("Robot").Text(
        "Time taken to decelerate and stop the robot: " + std::to_string(waited_ms) + " ms"));
  }

  if (!RequestModeUntilReported(mode)) {
    op.Fail<std::runtime_error>("Failed to transit the robot into specified control mode");
  }

  stored_ctrl_mode.store(value, std::memory_order_release);
  ResetOnModeSwitch();
  spdlog::info(Operation("Robot").Text("Control mode switched to [" + ExtCtrlModeName(mode) + "]"));
}

OperationalStatus QMOClient::Robot_operational_status_impl(bool verbose) const {
  const std::uint16_t system_state = float_data_sub.GetSystemState();
  const std::int16_t safety_state = rt_states_sub.GetSafetyBoardState();
  const OperationalVerdict verdict =
      JudgeOperationalStatus(safety_state, system_state, float_data_sub.GetEstopReleased());
  if (verbose && verdict.reason != nullptr) {
    spdlog::warn(Operation("Robot::operational").Text(verdict.reason));
  }
  return verdict.status;
}

bool QMOClient::Robot_operational_impl(bool verbose) const {
  return Robot_operational_status_impl(verbose) == OperationalStatus::READY;
}

bool QMOClient::Robot_fault_impl() const {
  return IsFaultState(float_data_sub.GetSystemState());
}

bool QMOClient::Robot_ClearFault_impl(unsigned int timeout_sec) {
  const Operation op("Robot::ClearFault");
  op.Delivered(operations_rpc.GeneralCall(ProcedureId::kClearFault));
  // 64-bit count: a timeout of UINT_MAX must not wrap.
  std::uint64_t i = 0;
  while (++i <= timeout_sec) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!IsFaultState(float_data_sub.GetSystemState())) {
      break;
    }
  }
  return i <= timeout_sec;
}

bool QMOClient::Robot_busy_impl() const {
  return rt_states_sub.programRunning();
}

bool QMOClient::Robot_reduced_impl() const {
  return rt_states_sub.GetSafetyBoardState() == kSafetyReduced;
}

bool QMOClient::Robot_recovery_impl() const {
  return rt_states_sub.GetSafetyBoardState() == kSafetyRecovery;
}

bool QMOClient::Robot_estop_released_impl() const {
  return float_data_sub.GetEstopReleased();
}

bool QMOClient::Robot_enabling_button_pressed_impl() const {
  return float_data_sub.GetEnablingButtonPressed();
}

bool QMOClient::Robot_stopped_impl() const {
  for (double v : float_data_sub.GetRobotStates().dtheta) {
    if (std::fabs(v) > kStoppedVelocity) {
      return false;
    }
  }
  return true;
}

void QMOClient::Robot_RunAutoRecovery_impl() {
  const Operation op("Robot::RunAutoRecovery");
  if (rt_states_sub.GetSafetyBoardState() != kSafetyRecovery) {
    spdlog::warn(op.Text("Robot system is not in recovery state, nothing to be done"));
    return;
  }

  // Targets are computed from the measured positions. A command built from a cache that no
  // sample has filled, or from values that are not finite, would drive the joints anywhere:
  // without finite targets the robot is not even switched to recovery.
  std::vector<double> targets;
  const auto compute_targets = [&] {
    if (!float_data_sub.GetJointPositions(targets) || targets.size() != robot_info.DoF ||
        !AllFiniteOnTheWire(targets)) {
      op.Fail<std::runtime_error>("Joint positions of the robot are not known");
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (targets[i] > robot_info.q_max[i]) {
        targets[i] = robot_info.q_max[i] - kRecoveryMargin;
      } else if (targets[i] < robot_info.q_min[i]) {
        targets[i] = robot_info.q_min[i] + kRecoveryMargin;
      }
    }
    if (!AllFiniteOnTheWire(targets)) {
      op.Fail<std::runtime_error>(
          "Joint limits of the robot give a recovery target that is not finite");
    }
  };
  compute_targets();

  if (!RequestModeUntilReported(ExtCtrlMode::AUTO_RECOVERY)) {
    op.Fail<std::runtime_error>("Failed to enter automatic recovery mode");
  }

  // The positions as they are once the robot is in recovery mode.
  compute_targets();
  qmo_msgs::msg::JointCommands command;
  SetVecCmd(targets, command.position());
  command.max_velocity().fill(kRecoveryMaxVelocity);
  command.max_acceleration().fill(kRecoveryMaxAcceleration);
  rt_commands_pub.setJointCommands(command, ++rt_seq_counter);
  rt_commands_pub.publishMotionCommands();
  spdlog::info(op.Text("Automatic recovery in progress ..."));

  // Bounded: a robot that is gone, or that never comes to rest, ends the wait with an error.
  const auto deadline = std::chrono::steady_clock::now() + kRecoveryWaitLimit;
  while (true) {
    std::this_thread::sleep_for(kRecoveryPollPeriod);
    if (!Robot_connected_impl()) {
      op.Fail<std::runtime_error>("Connection to the robot lost during automatic recovery");
    }
    if (Robot_stopped_impl()) {
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      op.Fail<std::runtime_error>("Robot did not come to rest during automatic recovery");
    }
  }
  spdlog::info(op.Text("Automatic recovery complete, please reboot the robot"));
}

void QMOClient::ResetOnModeSwitch() {
  rt_seq_counter = 0;
  rt_commands_pub.clearMotionCommands();
}

void QMOClient::Robot_SetVelocityScale_impl(unsigned int velocity_scale) {
  const Operation op("Robot::SetVelocityScale");
  op.RequireMode(*this, {ExtCtrlMode::NRT_PLAN_EXECUTION, ExtCtrlMode::NRT_PRIMITIVE_EXECUTION});
  if (velocity_scale > 100) {
    op.Fail<std::invalid_argument>("Input parameter [velocity_scale] cannot exceed 100%");
  }
  op.Delivered(operations_rpc.GeneralCall(ProcedureId::kVelocityScale, {},
                                          {static_cast<int>(velocity_scale)}));
}

}  // namespace norvax::qmo_client
