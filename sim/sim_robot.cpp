// The robot's front: one lock, one dispatch through the procedure table, the time step
// in its areas' order, and the states it publishes. The areas are in their own files.
#include "sim_robot.h"

#include "procedures.h"

namespace norvax::sim {

SimRobot::SimRobot(const ModelProfile& profile, const std::string& urdf_text,
                   const std::string& serial)
    : core_(profile, urdf_text, serial) {
  Procedures();  // two handlers for one id fail here, at start, not at the first request
}

// A handler fills the answer from the call. An id with no handler leaves success false and logs a
// warning with level 30 and code 9001. The id is set after the handler runs, so the answer always
// carries the request's id.
RpcAnswer SimRobot::HandleRpc(const RpcCall& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  RpcAnswer a;
  if (const ProcTable::RpcHandler handler = Procedures().FindRpc(call.id)) {
    handler(core_, call, a);
  } else {
    core_.Log(30, 9001, "Unknown procedure [" + std::to_string(call.id) + "]");
  }
  a.id = call.id;
  return a;
}

StringAnswer SimRobot::HandleStringRequest(uint16_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  StringAnswer a;
  a.id = id;
  // Unlike HandleRpc, an unknown string request is not logged. It comes back with success false
  // and no strings.
  if (const ProcTable::StringHandler handler = Procedures().FindString(id)) handler(core_, a);
  return a;
}

void SimRobot::Step(double dt) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Time advances first, so every area stepped below sees the new time.
  core_.state.time += dt;
  core_.StepWatchdog();
  core_.StepJoints(dt);
  core_.StepGripper(dt);
  core_.StepPrograms(dt);
}

std::vector<LogEvent> SimRobot::TakeLogEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LogEvent> out;
  // Swapping empties the outbox, so each event is handed out once.
  out.swap(core_.state.log_outbox);
  return out;
}

RobotState SimRobot::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return core_.state;
}

ServerStatesSample SimRobot::ServerStates() {
  std::lock_guard<std::mutex> lock(mutex_);
  const RobotState& s = core_.state;
  ServerStatesSample out;
  out.program_running = s.program_running_forced || s.plan_running || s.pt_running;
  out.safety_state = s.safety_state;
  out.ctrl_mode = s.ctrl_mode;
  out.gripper_width = static_cast<float>(s.gripper_width);
  // Grip force is reported only when the width is at most 1e-6. At a width of 0.05 with force 20,
  // it reads 0.
  out.gripper_force = static_cast<float>(s.gripper_width <= 1e-6 ? s.gripper_force : 0.0);
  out.gripper_max_width = static_cast<float>(s.gripper_max_width);
  out.gripper_moving = s.gripper_moving;
  return out;
}

FloatDataSample SimRobot::FloatData() {
  std::lock_guard<std::mutex> lock(mutex_);
  const RobotState& s = core_.state;
  const Kinematics& kin = core_.kin();
  // The wire arrays hold seven joints. A model with more joints reports only its first seven, and
  // one with fewer leaves the rest at zero. q, dq, tau_cmd and q_target must each hold at least n
  // values.
  const std::size_t n = std::min<std::size_t>(kin.dof(), 7);
  FloatDataSample out;
  out.system_state = s.system_state;
  out.estop_released = s.estop_released;
  out.enabling_button_pressed = s.enabling_button_pressed;
  out.digital_inputs = s.digital_inputs;
  const std::vector<double> gravity = kin.GravityTorques(s.q);
  for (std::size_t i = 0; i < n; ++i) {
    // Motor and link positions report the same value.
    out.q[i] = out.theta[i] = static_cast<float>(s.q[i]);
    out.dq[i] = static_cast<float>(s.dq[i]);
    // motor_drift keeps the motor velocity off zero even while the joints rest.
    out.dtheta[i] = static_cast<float>(s.dq[i] + s.motor_drift);
    // Commanded torque counts only in control mode 2; gravity torque is added in every mode.
    const double tau_des = (s.ctrl_mode == 2 ? s.tau_cmd[i] : 0.0) + gravity[i];
    out.tau[i] = out.torque_des[i] = static_cast<float>(tau_des);
    out.position_des[i] = static_cast<float>(s.q_target[i]);
  }
  const PoseVec tcp_offset = ToPose(core_.CurrentTcp());
  const PoseVec flange = kin.Forward(s.q);
  out.flange_pose = ToFloat7(flange);
  // The TCP pose composes the flange pose with the current tool's offset, and the desired TCP pose
  // does the same from q_target.
  out.tcp_pose = ToFloat7(ComposePoses(flange, tcp_offset));
  out.tcp_pose_des = ToFloat7(ComposePoses(kin.Forward(s.q_target), tcp_offset));
  // The flange twist is sent as the TCP velocity, and the scripted wrench fills all three wrench
  // fields. tau_dot, tau_ext and velocity_des stay zero.
  const std::array<double, 6> twist = kin.FlangeTwist(s.q, s.dq);
  for (int i = 0; i < 6; ++i) {
    out.tcp_velocity[i] = static_cast<float>(twist[i]);
    out.ft_sensor_raw[i] = out.ext_wrench_in_tcp[i] = out.ext_wrench_in_tcp_raw[i] =
        static_cast<float>(s.wrench[i]);
  }
  out.ext_q = s.ext_q;
  out.ext_dq = s.ext_dq;
  out.ext_tau = s.ext_tau;
  return out;
}

}  // namespace norvax::sim
