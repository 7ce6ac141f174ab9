/*
 * Builds the simulated robot's starting state from a model profile and a URDF, and holds the
 * helpers that every procedure area shares. The constructor reads the joint count and limits from
 * the Kinematics built over the URDF, so each per-joint vector in the state gets that length. The
 * member helpers log into an outbox, check readiness and mode, look up the tool TCP, hold the arm
 * and stop programs. The free functions convert poses between float and double, invert a rigid
 * pose and range-check call arguments.
 */
#include "controller.h"

#include <cmath>
#include <sstream>

namespace norvax::sim {

// Kinematics throws std::runtime_error when the URDF cannot be parsed or has no chain to "flange",
// so a bad URDF aborts construction here.
Controller::Controller(const ModelProfile& profile, const std::string& urdf_text,
                       const std::string& serial)
    : urdf_text_(urdf_text), kin_(std::make_unique<Kinematics>(urdf_text)) {
  RobotState& s = state;
  s.serial = serial;
  s.profile = profile;
  const std::size_t n = kin_->dof();
  s.reported_dof = static_cast<int32_t>(n);
  s.q_min = kin_->q_min();
  s.q_max = kin_->q_max();
  s.dq_max = kin_->dq_max();
  s.tau_max = kin_->tau_max();
  // A bent elbow and wrist: away from the straight-up singularity.
  s.q.assign(n, 0.0);
  // Joint counts other than 3 and 6 or more keep all zeros. For 3 joints q is {0, 0.5, 1.2}, for 6
  // it is {0, -0.3, 1.2, -1.2, 0, 0}, and for 7 it is {0, -0.3, 0, 1.2, 0, 1.5, 0}.
  if (n == 3) {
    s.q[1] = 0.5;
    s.q[2] = 1.2;
  } else if (n >= 6) {
    s.q[1] = -0.3;
    s.q[3] = n == 7 ? 1.2 : -1.2;
    s.q[5] = n == 7 ? 1.5 : 0.0;
    if (n == 6) s.q[2] = 1.2;
  }
  s.dq.assign(n, 0.0);
  // The target equals the start pose, so the arm starts at rest, and the velocity limits start at
  // the URDF maxima.
  s.q_target = s.q;
  s.v_limit = s.dq_max;
  s.a_limit.assign(n, kDefaultAcceleration);
  s.tau_cmd.assign(n, 0.0);
  // The first tool has an identity TCP (qw = 1), the same pose that CurrentTcp returns when no
  // tool name matches.
  s.tools.push_back(ToolRecord{"Flange", 0.0f, {}, {}, {0, 0, 0, 1, 0, 0, 0}});
  s.devices = {{"Camera", false}, {"Conveyor", true}};
  s.plans = {"PLAN-Home", "PLAN-PickPlace", "PLAN-Inspect"};
  s.global_vars = {
      {"counter", "0"},
      {"speed", "0.5"},
      {"label", "station_a"},
      {"flags", "1 0 1"},
      {"home_pose", "0 -0.3 0 1.2 0 1.5 0 0 0 0 0 0 0"},
      {"pick_point", "0.5 0 0.3 180 0 180 WORLD WORLD_ORIGIN 0 0 0 0 0 0 0 0 0 0 0 0 0"}};
  // The gripper starts fully open, with target equal to width, so it is not moving.
  s.gripper_width = s.gripper_max_width;
  s.gripper_target = s.gripper_max_width;
}

void Controller::Log(uint16_t level, uint32_t code, const std::string& text) {
  state.log_outbox.push_back(LogEvent{level, code, text});
}

bool Controller::Operational() const {
  const RobotState& s = state;
  return (s.safety_state == 12 || s.safety_state == 136) &&
         (s.system_state == 4 || s.system_state == 5);
}

// Compares ctrl_mode against each listed mode; an empty list gives false.
bool Controller::ModeIn(std::initializer_list<int> modes) const {
  return std::find(modes.begin(), modes.end(), state.ctrl_mode) != modes.end();
}

// The first tool with a matching name wins if names repeat.
std::array<float, 7> Controller::CurrentTcp() const {
  for (const auto& t : state.tools) {
    if (t.name == state.current_tool) return t.tcp;
  }
  return {0, 0, 0, 1, 0, 0, 0};
}

void Controller::HoldPosition() {
  state.motion = RobotState::Motion::kHold;
  state.q_target = state.q;
}

void Controller::StopPrograms() {
  RobotState& s = state;
  // Only a running plan is logged; a primitive stops silently. A system state of 5 (running a
  // program) drops back to 4 (stopped).
  if (s.plan_running) Log(20, 0, "Plan [" + s.assigned_plan + "] stopped");
  s.plan_running = s.plan_paused = s.waiting_for_step = false;
  s.pt_running = false;
  if (s.system_state == 5) s.system_state = 4;
}

std::string Controller::ModeName(uint16_t mode) {
  static const char* kNames[] = {"UNKNOWN",
                                 "IDLE",
                                 "RT_JOINT_TORQUE",
                                 "RT_JOINT_IMPEDANCE",
                                 "NRT_JOINT_IMPEDANCE",
                                 "RT_JOINT_POSITION",
                                 "NRT_JOINT_POSITION",
                                 "NRT_PLAN_EXECUTION",
                                 "NRT_PRIMITIVE_EXECUTION",
                                 "RT_CARTESIAN_MOTION_FORCE",
                                 "NRT_CARTESIAN_MOTION_FORCE",
                                 "AUTO_RECOVERY"};
  // Any mode of 12 or more maps to "UNKNOWN", as 0 does through the table; for example, 7 gives
  // "NRT_PLAN_EXECUTION".
  return mode < 12 ? kNames[mode] : "UNKNOWN";
}

bool AllIn(const RpcCall& c, std::size_t from, std::size_t count, double lo, double hi) {
  // The values arrive as floats: a bound given as a float too is inside the range.
  const float low = static_cast<float>(lo), high = static_cast<float>(hi);
  for (std::size_t i = from; i < from + count; ++i) {
    // The negated test also rejects NaN, and a count of zero returns true.
    if (!(c.floats[i] >= low && c.floats[i] <= high)) return false;
  }
  return true;
}

std::array<float, 7> ToFloat7(const PoseVec& p) {
  std::array<float, 7> out{};
  for (int i = 0; i < 7; ++i) out[i] = static_cast<float>(p[i]);
  return out;
}

PoseVec ToPose(const std::array<float, 7>& p) {
  PoseVec out{};
  for (int i = 0; i < 7; ++i) out[i] = p[i];
  return out;
}

PoseVec InversePose(const PoseVec& p) {
  // A zero quaternion is treated as identity. The rotation part of the result is the conjugate (w,
  // -x, -y, -z) of the normalised quaternion.
  const double n = std::sqrt(p[3] * p[3] + p[4] * p[4] + p[5] * p[5] + p[6] * p[6]);
  const double w = n > 0 ? p[3] / n : 1, x = n > 0 ? -p[4] / n : 0, y = n > 0 ? -p[5] / n : 0,
               z = n > 0 ? -p[6] / n : 0;
  // Rotate -t by the conjugate quaternion.
  const double tx = -p[0], ty = -p[1], tz = -p[2];
  // This rotates v = -t by the conjugate using u = 2(q×v) and v + w·u + q×u. For example, t =
  // (1,0,0) with a 90° turn about z gives u = (0, 1.414, 0) and a translation of (0, 1, 0).
  const double ux = 2 * (y * tz - z * ty), uy = 2 * (z * tx - x * tz), uz = 2 * (x * ty - y * tx);
  return {tx + w * ux + (y * uz - z * uy),
          ty + w * uy + (z * ux - x * uz),
          tz + w * uz + (x * uy - y * ux),
          w,
          x,
          y,
          z};
}

std::string FormatNumber(double v) {
  std::ostringstream out;
  // Default stream formatting keeps 6 significant digits, so 0.5 gives "0.5" and 1234567 gives
  // "1.23457e+06".
  out << v;
  return out.str();
}

}  // namespace norvax::sim
