// Motion commands: joint targets, streamed positions, Cartesian targets through the
// inverse kinematics, torques; the joints' share of a time step and the motion a test
// scripts (joint positions, a drifting motor, an external wrench, external axes).
#include <cmath>

#include "sim_robot.h"

namespace norvax::sim {
namespace {

constexpr double kHoldDeceleration = 6.0;  // rad/s^2 when stopping

}  // namespace

uint64_t SimRobot::ApplyMotion(const MotionCmd& cmd) {
  std::lock_guard<std::mutex> lock(mutex_);
  RobotState& s = core_.state;
  const std::size_t n = core_.kin().dof();
  const bool enabled =
      s.safety_state == 12 || s.safety_state == 136 || (s.ctrl_mode == 11 && s.safety_state == 9);
  if (s.brakes_engaged || !enabled) return s.mode_requests_served;
  switch (s.ctrl_mode) {
    case 2:  // torque: the arm holds where it is, the torque shows as desired torque
      for (std::size_t i = 0; i < n; ++i) s.tau_cmd[i] = cmd.torque[i];
      break;
    case 3:
    case 5:  // streamed positions are taken as they come
      s.motion = RobotState::Motion::kStream;
      for (std::size_t i = 0; i < n; ++i) {
        s.q[i] = std::clamp<double>(cmd.position[i], s.q_min[i], s.q_max[i]);
        s.dq[i] = cmd.velocity[i];
        s.q_target[i] = s.q[i];
      }
      break;
    case 4:
    case 6:
    case 11:
      s.motion = RobotState::Motion::kTarget;
      for (std::size_t i = 0; i < n; ++i) {
        s.q_target[i] = std::clamp<double>(cmd.position[i], s.q_min[i], s.q_max[i]);
        const double v = cmd.max_velocity[i] > 0 ? cmd.max_velocity[i] : s.dq_max[i];
        s.v_limit[i] = std::min(v, s.dq_max[i]);
        s.a_limit[i] = cmd.max_acceleration[i] > 0 ? cmd.max_acceleration[i] : kDefaultAcceleration;
      }
      break;
    case 9:
    case 10: {
      PoseVec goal = ToPose(cmd.pose);
      goal = ComposePoses(goal, InversePose(ToPose(core_.CurrentTcp())));
      std::vector<double> q;
      if (!core_.kin().Inverse(goal, s.q, q)) {
        core_.Log(30, 9101, "Cartesian target is not reachable");
        break;
      }
      if (s.ctrl_mode == 9) {
        s.motion = RobotState::Motion::kStream;
        s.q = q;
        s.q_target = q;
        std::fill(s.dq.begin(), s.dq.end(), 0.0);
      } else {
        s.motion = RobotState::Motion::kTarget;
        s.q_target = q;
        // Joint speeds scaled from the Cartesian limits: a rough but bounded motion.
        const double v = cmd.max_angular_vel > 0 ? cmd.max_angular_vel : 1.0;
        const double acc = cmd.max_angular_acc > 0 ? cmd.max_angular_acc : kDefaultAcceleration;
        for (std::size_t i = 0; i < n; ++i) {
          s.v_limit[i] = std::min(v, s.dq_max[i]);
          s.a_limit[i] = acc;
        }
      }
      break;
    }
    default:
      break;  // IDLE and program modes ignore motion commands
  }
  return s.mode_requests_served;
}

void Controller::StepJoints(double dt) {
  RobotState& s = state;
  // Streaming holds the last commanded position; its velocity was commanded with it.
  if (s.motion == RobotState::Motion::kStream) return;
  const std::size_t n = kin_->dof();
  for (std::size_t i = 0; i < n; ++i) {
    const double amax = s.motion == RobotState::Motion::kHold ? kHoldDeceleration : s.a_limit[i];
    double v_want = 0.0;
    if (s.motion == RobotState::Motion::kTarget) {
      const double err = s.q_target[i] - s.q[i];
      v_want = std::copysign(std::min(s.v_limit[i], std::sqrt(2.0 * amax * std::abs(err))), err);
    }
    const double dv = std::clamp(v_want - s.dq[i], -amax * dt, amax * dt);
    s.dq[i] += dv;
    double next = s.q[i] + s.dq[i] * dt;
    if (s.motion == RobotState::Motion::kTarget) {
      const double err = s.q_target[i] - s.q[i];
      // Land exactly on the target instead of oscillating around it.
      if ((err > 0 && next >= s.q_target[i]) || (err < 0 && next <= s.q_target[i]) ||
          (std::abs(err) < 1e-6 && std::abs(s.dq[i]) < amax * dt)) {
        next = s.q_target[i];
        s.dq[i] = 0.0;
      }
    }
    // A joint already outside its limits (the recovery case) stays there until moved back;
    // motion never takes it further out.
    s.q[i] = std::clamp(next, std::min(s.q_min[i], s.q[i]), std::max(s.q_max[i], s.q[i]));
  }
}

bool SimRobot::SetJoints(const std::vector<double>& q) {
  std::lock_guard<std::mutex> lock(mutex_);
  RobotState& s = core_.state;
  if (q.size() != s.q.size()) return false;
  s.q = s.q_target = q;
  std::fill(s.dq.begin(), s.dq.end(), 0.0);
  s.motion = RobotState::Motion::kHold;
  return true;
}

void SimRobot::SetMotorDrift(double velocity) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.motor_drift = velocity;
}

void SimRobot::SetWrench(const std::array<double, 6>& wrench) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.wrench = wrench;
}

void SimRobot::SetExternalAxes(AxisQuantity quantity, const std::vector<float>& values) {
  std::lock_guard<std::mutex> lock(mutex_);
  RobotState& s = core_.state;
  switch (quantity) {
    case AxisQuantity::kPosition:
      s.ext_q = values;
      break;
    case AxisQuantity::kVelocity:
      s.ext_dq = values;
      break;
    case AxisQuantity::kTorque:
      s.ext_tau = values;
      break;
  }
}

}  // namespace norvax::sim
