#include "sim_robot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace norvax::sim {
namespace {

constexpr int kPlanNodes = 3;
constexpr double kHoldDeceleration = 6.0;  // rad/s^2 when stopping
constexpr double kDefaultAcceleration = 3.0;
constexpr std::size_t kUrdfPieceSize = 2048;

bool IsNumber(const std::string& token) {
  if (token.empty()) return false;
  char* end = nullptr;
  std::strtod(token.c_str(), &end);
  return end != nullptr && *end == '\0';
}

std::vector<std::string> SplitTokens(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  std::string t;
  while (in >> t) out.push_back(t);
  return out;
}

std::vector<std::string> SplitOn(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t pos = text.find(sep, start);
    if (pos == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, pos - start));
    start = pos + sep.size();
  }
}

bool IsIdentifier(const std::string& s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

template <class T>
auto FindNamed(std::vector<T>& v, const std::string& name) {
  return std::find_if(v.begin(), v.end(), [&](const T& e) { return e.first == name; });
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

// Inverse of a rigid pose [x y z qw qx qy qz].
PoseVec InversePose(const PoseVec& p) {
  const double n = std::sqrt(p[3] * p[3] + p[4] * p[4] + p[5] * p[5] + p[6] * p[6]);
  const double w = n > 0 ? p[3] / n : 1, x = n > 0 ? -p[4] / n : 0, y = n > 0 ? -p[5] / n : 0,
               z = n > 0 ? -p[6] / n : 0;
  // Rotate -t by the conjugate quaternion.
  const double tx = -p[0], ty = -p[1], tz = -p[2];
  const double ux = 2 * (y * tz - z * ty), uy = 2 * (z * tx - x * tz), uz = 2 * (x * ty - y * tx);
  return {tx + w * ux + (y * uz - z * uy),
          ty + w * uy + (z * ux - x * uz),
          tz + w * uz + (x * uy - y * ux),
          w,
          x,
          y,
          z};
}

}  // namespace

std::string FormatNumber(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

bool NormaliseValueText(const std::string& text, std::string& out) {
  const std::vector<std::string> tokens = SplitTokens(text);
  bool numbers = false, names = false;
  for (const auto& t : tokens) (IsNumber(t) ? numbers : names) = true;
  if (!(numbers && names)) {
    out = text;
    return true;
  }
  // Coordinates: 8, 15 or 21 elements each, several joined by " : ".
  std::string result;
  for (const std::string& group : SplitOn(text, " : ")) {
    std::vector<std::string> t = SplitTokens(group);
    if (t.size() != 8 && t.size() != 15 && t.size() != 21) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const bool is_name = (i == 6 || i == 7);
      if (IsNumber(t[i]) == is_name) return false;
    }
    while (t.size() < 21) t.push_back("0");
    for (const auto& e : t) result += (result.empty() ? "" : " ") + e;
  }
  out = result;
  return true;
}

std::string SimRobot::ModeName(uint16_t mode) {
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
  return mode < 12 ? kNames[mode] : "UNKNOWN";
}

SimRobot::SimRobot(const ModelProfile& profile, const std::string& urdf_text,
                   const std::string& serial)
    : urdf_text_(urdf_text), kin_(std::make_unique<Kinematics>(urdf_text)) {
  RobotState& s = state_;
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
  s.q_target = s.q;
  s.v_limit = s.dq_max;
  s.a_limit.assign(n, kDefaultAcceleration);
  s.tau_cmd.assign(n, 0.0);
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
  s.gripper_width = s.gripper_max_width;
  s.gripper_target = s.gripper_max_width;
}

void SimRobot::Log(uint16_t level, uint32_t code, const std::string& text) {
  state_.log_outbox.push_back(LogEvent{level, code, text});
}

std::vector<LogEvent> SimRobot::TakeLogEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LogEvent> out;
  out.swap(state_.log_outbox);
  return out;
}

bool SimRobot::Operational() const {
  const RobotState& s = state_;
  return (s.safety_state == 12 || s.safety_state == 136) &&
         (s.system_state == 4 || s.system_state == 5);
}

void SimRobot::HoldPosition() {
  state_.motion = RobotState::Motion::kHold;
  state_.q_target = state_.q;
}

void SimRobot::StopPrograms() {
  RobotState& s = state_;
  if (s.plan_running) Log(20, 0, "Plan [" + s.assigned_plan + "] stopped");
  s.plan_running = s.plan_paused = s.waiting_for_step = false;
  s.pt_running = false;
  if (s.system_state == 5) s.system_state = 4;
}

bool SimRobot::SwitchMode(int32_t mode) {
  RobotState& s = state_;
  if (mode < 1 || mode > 11) return false;
  if (mode != 1 && mode == s.ctrl_mode) return true;
  if (mode == 11) {
    if (s.safety_state != 9) return false;
  } else if (mode != 1) {
    if (!Operational() || s.ctrl_mode != 1) return false;
    if (s.profile.refuses_joint_modes && mode >= 2 && mode <= 6) return false;
  }
  if (s.ctrl_mode != mode) {
    StopPrograms();
    HoldPosition();
    s.ctrl_mode = static_cast<uint16_t>(mode);
    Log(20, 0, "Control mode switched to [" + ModeName(s.ctrl_mode) + "]");
  }
  return true;
}

std::array<float, 7> SimRobot::CurrentTcp() const {
  for (const auto& t : state_.tools) {
    if (t.name == state_.current_tool) return t.tcp;
  }
  return {0, 0, 0, 1, 0, 0, 0};
}

bool SimRobot::SetGlobals(const std::string& text) {
  RobotState& s = state_;
  if (text.empty()) return false;
  std::vector<std::pair<std::string, std::string>> updates;
  for (const std::string& assignment : SplitOn(text, ", ")) {
    const std::size_t eq = assignment.find(" = ");
    if (eq == std::string::npos) return false;
    const std::string name = assignment.substr(0, eq);
    std::string value;
    if (!NormaliseValueText(assignment.substr(eq + 3), value)) return false;
    if (FindNamed(s.global_vars, name) == s.global_vars.end()) return false;
    updates.emplace_back(name, value);
  }
  for (auto& [name, value] : updates) FindNamed(s.global_vars, name)->second = value;
  return true;
}

bool SimRobot::StartPrimitive(const std::string& text) {
  RobotState& s = state_;
  const std::size_t open = text.find('(');
  const std::size_t mid = text.rfind(")[");
  if (open == std::string::npos || mid == std::string::npos || mid < open || text.back() != ']') {
    return false;
  }
  const std::string name = text.substr(0, open);
  if (!IsIdentifier(name)) return false;
  s.pt_name = name;
  s.pt_params = text.substr(open + 1, mid - open - 1);
  s.pt_props = text.substr(mid + 2, text.size() - mid - 3);
  s.pt_running = true;
  s.pt_started = true;
  s.pt_time = 0.0;
  s.system_state = 5;
  Log(20, 0, "Primitive [" + name + "] started");
  return true;
}

void SimRobot::ServeUrdf(std::optional<std::string> text) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.served_urdf = std::move(text);
}

RpcAnswer SimRobot::HandleRpc(const RpcCall& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  RpcAnswer a = Dispatch(call);
  a.id = call.id;
  return a;
}

RpcAnswer SimRobot::Dispatch(const RpcCall& c) {
  RpcAnswer a;
  switch (static_cast<Proc>(c.id)) {
    case Proc::kEnable:
    case Proc::kClearFault:
    case Proc::kSwitchMode:
    case Proc::kBrake:
    case Proc::kVelocityScale:
      HandleControl(c, a);
      break;
    case Proc::kVersion:
    case Proc::kUrdf:
    case Proc::kRobotInfo:
    case Proc::kReachability:
      HandleInfo(c, a);
      break;
    case Proc::kDigitalOutputs:
    case Proc::kCartesianImpedance:
    case Proc::kJointImpedance:
    case Proc::kMaxContactWrench:
    case Proc::kNullSpacePosture:
    case Proc::kNullSpaceObjectives:
    case Proc::kForceControlAxis:
    case Proc::kForceControlFrame:
    case Proc::kPassiveForceControl:
      HandleControlParams(c, a);
      break;
    case Proc::kPrimitive:
    case Proc::kExecutePlan:
    case Proc::kPlanList:
    case Proc::kPausePlan:
    case Proc::kResumePlan:
    case Proc::kBreakpointMode:
    case Proc::kStepBreakpoint:
      HandlePlansPrimitives(c, a);
      break;
    case Proc::kReadGlobals:
    case Proc::kWriteGlobals:
      HandleGlobals(c, a);
      break;
    case Proc::kAddTool:
    case Proc::kUpdateTool:
    case Proc::kRemoveTool:
    case Proc::kSwitchTool:
    case Proc::kCurrentTool:
    case Proc::kNamedTool:
    case Proc::kToolList:
    case Proc::kAddWorkCoord:
    case Proc::kUpdateWorkCoord:
    case Proc::kRemoveWorkCoord:
    case Proc::kWorkCoordPose:
    case Proc::kWorkCoordList:
      HandleToolsWorkCoords(c, a);
      break;
    case Proc::kDeviceList:
    case Proc::kEnableDevice:
    case Proc::kDeviceCommand:
    case Proc::kUpload:
      HandleDevicesUpload(c, a);
      break;
    default:
      Log(30, 9001, "Unknown procedure [" + std::to_string(c.id) + "]");
      break;
  }
  return a;
}

bool SimRobot::ModeIn(std::initializer_list<int> modes) const {
  return std::find(modes.begin(), modes.end(), state_.ctrl_mode) != modes.end();
}

bool SimRobot::AllIn(const RpcCall& c, std::size_t from, std::size_t count, double lo, double hi) {
  // The values arrive as floats: a bound given as a float too is inside the range.
  const float low = static_cast<float>(lo), high = static_cast<float>(hi);
  for (std::size_t i = from; i < from + count; ++i) {
    if (!(c.floats[i] >= low && c.floats[i] <= high)) return false;
  }
  return true;
}

// Enable, faults, modes, brakes, velocity scale.
void SimRobot::HandleControl(const RpcCall& c, RpcAnswer& a) {
  RobotState& s = state_;
  bool& ok = a.success;
  const Proc id = static_cast<Proc>(c.id);
  switch (id) {
    case Proc::kEnable:  // enable
      if (!s.estop_released) {
        Log(30, 1101, "Cannot enable: E-stop is not released");
      } else if (s.safety_state == 72) {
        s.safety_state = 12;
        s.brakes_engaged = false;
        Log(20, 0, "Robot enabled");
        ok = true;
      } else {
        ok = s.safety_state == 12 || s.safety_state == 136;
      }
      break;
    case Proc::kClearFault:  // clear fault
      if (s.system_state >= 13 && s.system_state <= 15) s.system_state = 4;
      if (s.safety_state == 40) s.safety_state = 72;
      Log(20, 0, "Fault cleared");
      ok = true;
      break;
    case Proc::kSwitchMode:
      ok = c.ints.size() == 1 && SwitchMode(c.ints[0]);
      break;
    case Proc::kBrake: {
      if (c.ints.size() != 1 || (c.ints[0] != 0 && c.ints[0] != 1)) break;
      const bool moving =
          std::any_of(s.dq.begin(), s.dq.end(), [](double v) { return std::abs(v) > 0.017; });
      if (moving) break;
      s.brakes_engaged = c.ints[0] == 1;
      Log(20, 0, s.brakes_engaged ? "Brakes engaged" : "Brakes released");
      ok = true;
      break;
    }
    case Proc::kVelocityScale:
      if (c.ints.size() == 1 && c.ints[0] >= 0 && c.ints[0] <= 100) {
        s.velocity_scale = c.ints[0];
        ok = true;
      }
      break;
    default:
      break;
  }
}

// Version, URDF, robot information, reachability.
void SimRobot::HandleInfo(const RpcCall& c, RpcAnswer& a) {
  RobotState& s = state_;
  bool& ok = a.success;
  const std::size_t n = kin_->dof();
  const Proc id = static_cast<Proc>(c.id);
  switch (id) {
    case Proc::kVersion:
      a.strings = {s.version};
      ok = true;
      break;
    case Proc::kUrdf: {
      const std::string& urdf = s.served_urdf ? *s.served_urdf : urdf_text_;
      for (std::size_t i = 0; i < urdf.size(); i += kUrdfPieceSize) {
        a.strings.push_back(urdf.substr(i, kUrdfPieceSize));
      }
      ok = true;
      break;
    }
    case Proc::kRobotInfo: {
      a.ints = {s.reported_dof};
      a.strings = {s.version};
      for (const auto* limits : {&s.q_max, &s.q_min, &s.dq_max, &s.tau_max}) {
        for (int32_t i = 0; i < s.reported_dof; ++i) {
          const std::size_t k = std::min<std::size_t>(i, limits->size() - 1);
          a.floats.push_back(static_cast<float>((*limits)[k]));
        }
      }
      ok = true;
      break;
    }
    case Proc::kReachability: {
      if (c.ints.size() != 1 || c.floats.size() != 7 + n) break;
      PoseVec goal{};
      for (int i = 0; i < 7; ++i) goal[i] = c.floats[i];
      // Flag 1: the pose is of the current TCP; 0: of the flange.
      if (c.ints[0] != 0) goal = ComposePoses(goal, InversePose(ToPose(CurrentTcp())));
      std::vector<double> seed(c.floats.begin() + 7, c.floats.end());
      std::vector<double> q;
      const bool reachable = kin_->Inverse(goal, seed, q);
      a.ints = {reachable ? 1 : 0};
      for (double v : reachable ? q : seed) a.floats.push_back(static_cast<float>(v));
      ok = true;
      break;
    }
    default:
      break;
  }
}

// Digital outputs, impedance, null space, force control.
void SimRobot::HandleControlParams(const RpcCall& c, RpcAnswer& a) {
  RobotState& s = state_;
  bool& ok = a.success;
  const std::size_t n = kin_->dof();
  const Proc id = static_cast<Proc>(c.id);
  switch (id) {
    case Proc::kDigitalOutputs:
      if (c.ints.size() != 18) break;
      ok = std::all_of(c.ints.begin(), c.ints.end(), [](int v) { return v >= -1 && v <= 1; });
      if (!ok) break;
      for (std::size_t i = 0; i < 18; ++i) {
        if (c.ints[i] < 0) continue;
        s.digital_outputs[i] = c.ints[i] == 1;
        if (s.loopback) s.digital_inputs[i] = s.digital_outputs[i];
      }
      break;
    case Proc::kCartesianImpedance:
      if (!ModeIn({9, 10}) || c.floats.size() != 12) break;
      ok = true;
      for (std::size_t i = 0; i < 6; ++i) {
        ok = ok && AllIn(c, i, 1, 0.0, s.profile.k_x_nom[i]) && AllIn(c, 6 + i, 1, 0.3, 0.8);
      }
      if (ok) s.cartesian_impedance = c.floats;
      break;
    case Proc::kJointImpedance:
      if (!ModeIn({3, 4}) || c.floats.size() != 2 * n) break;
      ok = true;
      for (std::size_t i = 0; i < n; ++i) {
        ok = ok && i < s.profile.k_q_nom.size() && AllIn(c, i, 1, 0.0, s.profile.k_q_nom[i]) &&
             AllIn(c, n + i, 1, 0.3, 0.8);
      }
      if (ok) s.joint_impedance = c.floats;
      break;
    case Proc::kMaxContactWrench:
      ok = ModeIn({9, 10}) && c.floats.size() == 6 && AllIn(c, 0, 6, 0.0, 1e30);
      if (ok) s.max_contact_wrench = c.floats;
      break;
    case Proc::kNullSpacePosture:
      if (!ModeIn({9, 10}) || c.floats.size() != n) break;
      ok = true;
      for (std::size_t i = 0; i < n; ++i) ok = ok && AllIn(c, i, 1, s.q_min[i], s.q_max[i]);
      if (ok) s.null_space_posture = c.floats;
      break;
    case Proc::kNullSpaceObjectives:
      ok = ModeIn({9, 10}) && c.floats.size() == 3 && AllIn(c, 0, 2, 0.0, 1.0) &&
           AllIn(c, 2, 1, 0.1, 1.0);
      if (ok) s.null_space_objectives = c.floats;
      break;
    case Proc::kForceControlAxis:
      ok = ModeIn({9, 10}) && c.ints.size() == 6 && c.floats.size() == 3 &&
           AllIn(c, 0, 3, 0.005, 2.0);
      if (ok) {
        s.force_control_axes.assign(c.ints.begin(), c.ints.end());
        s.force_control_axes.insert(s.force_control_axes.end(), c.floats.begin(), c.floats.end());
      }
      break;
    case Proc::kForceControlFrame:
      ok = ModeIn({9, 10}) && c.strings.size() == 1 &&
           (c.strings[0] == "WORLD" || c.strings[0] == "TCP") && c.floats.size() == 7;
      if (ok) {
        s.force_control_root = c.strings[0];
        s.force_control_frame = c.floats;
      }
      break;
    case Proc::kPassiveForceControl:
      ok = s.ctrl_mode == 1 && c.ints.size() == 1;
      if (ok) s.passive_force_control = c.ints[0] != 0;
      break;
    default:
      break;
  }
}

// Plans and primitives.
void SimRobot::HandlePlansPrimitives(const RpcCall& c, RpcAnswer& a) {
  RobotState& s = state_;
  bool& ok = a.success;
  const Proc id = static_cast<Proc>(c.id);
  switch (id) {
    case Proc::kPrimitive:
      ok = s.ctrl_mode == 8 && Operational() && StartPrimitive(c.long_arg);
      break;
    case Proc::kExecutePlan: {
      if (s.ctrl_mode != 7 || !Operational() || c.ints.size() != 1) break;
      if (std::find(s.plans.begin(), s.plans.end(), c.long_arg) == s.plans.end()) {
        Log(40, 2201, "Plan [" + c.long_arg + "] does not exist");
        break;
      }
      s.plan_running = true;
      s.plan_paused = s.waiting_for_step = false;
      s.assigned_plan = c.long_arg;
      s.plan_node = 0;
      s.plan_node_time = 0.0;
      s.system_state = 5;
      Log(20, 0, "Plan [" + c.long_arg + "] started");
      ok = true;
      break;
    }
    case Proc::kPlanList:
      a.strings = s.plans;
      ok = true;
      break;
    case Proc::kPausePlan:
    case Proc::kResumePlan:
      if (s.ctrl_mode == 7 && s.plan_running) {
        s.plan_paused = id == Proc::kPausePlan;
        ok = true;
      }
      break;
    case Proc::kBreakpointMode:
      if (s.ctrl_mode == 7 && c.ints.size() == 1) {
        s.breakpoint_mode = c.ints[0] != 0;
        if (!s.breakpoint_mode) s.waiting_for_step = false;
        ok = true;
      }
      break;
    case Proc::kStepBreakpoint:
      if (s.ctrl_mode == 7 && s.breakpoint_mode && s.waiting_for_step) {
        s.waiting_for_step = false;
        ok = true;
      }
      break;
    default:
      break;
  }
}

// Global variables.
void SimRobot::HandleGlobals(const RpcCall& c, RpcAnswer& a) {
  RobotState& s = state_;
  bool& ok = a.success;
  const Proc id = static_cast<Proc>(c.id);
  switch (id) {
    case Proc::kReadGlobals:
      for (const auto& [name, value] : s.global_vars) a.strings.push_back(name + " = " + value);
      ok = true;
      break;
    case Proc::kWriteGlobals:
      ok = SetGlobals(c.long_arg);
      break;
    default:
      break;
  }
}

// Tools and work coordinates.
void SimRobot::HandleToolsWorkCoords(const RpcCall& c, RpcAnswer& a) {
  RobotState& s = state_;
  bool& ok = a.success;
  const Proc id = static_cast<Proc>(c.id);
  switch (id) {
    case Proc::kAddTool:
    case Proc::kUpdateTool:
    case Proc::kRemoveTool:
    case Proc::kSwitchTool: {
      const std::string& name = c.tool.name;
      auto it = std::find_if(s.tools.begin(), s.tools.end(),
                             [&](const ToolRecord& t) { return t.name == name; });
      const bool exists = it != s.tools.end();
      if (name.empty() || s.ctrl_mode != 1) break;
      if (id == Proc::kAddTool && !exists) {
        s.tools.push_back(c.tool);
        ok = true;
      } else if (id == Proc::kUpdateTool && exists && name != "Flange") {
        *it = c.tool;
        ok = true;
      } else if (id == Proc::kRemoveTool && exists && name != "Flange") {
        s.tools.erase(it);
        if (s.current_tool == name) s.current_tool = "Flange";
        ok = true;
      } else if (id == Proc::kSwitchTool && exists) {
        s.current_tool = name;
        ok = true;
      }
      break;
    }
    case Proc::kCurrentTool:
    case Proc::kNamedTool: {
      const std::string name = id == Proc::kCurrentTool ? s.current_tool : c.tool.name;
      for (const auto& t : s.tools) {
        if (t.name == name) {
          a.tool = t;
          ok = true;
        }
      }
      break;
    }
    case Proc::kToolList:
      for (const auto& t : s.tools) a.strings.push_back(t.name);
      ok = true;
      break;
    case Proc::kAddWorkCoord:
    case Proc::kUpdateWorkCoord:
    case Proc::kRemoveWorkCoord:
    case Proc::kWorkCoordPose: {
      if (c.strings.size() != 1 || c.strings[0].empty()) break;
      auto it = FindNamed(s.work_coords, c.strings[0]);
      const bool exists = it != s.work_coords.end();
      std::array<float, 7> pose{};
      if (id == Proc::kAddWorkCoord || id == Proc::kUpdateWorkCoord) {
        if (c.floats.size() != 7 || s.ctrl_mode != 1) break;
        std::copy(c.floats.begin(), c.floats.end(), pose.begin());
      }
      if (id == Proc::kAddWorkCoord && !exists) {
        s.work_coords.emplace_back(c.strings[0], pose);
        ok = true;
      } else if (id == Proc::kUpdateWorkCoord && exists) {
        it->second = pose;
        ok = true;
      } else if (id == Proc::kRemoveWorkCoord && exists && s.ctrl_mode == 1) {
        s.work_coords.erase(it);
        ok = true;
      } else if (id == Proc::kWorkCoordPose && exists) {
        a.floats.assign(it->second.begin(), it->second.end());
        ok = true;
      }
      break;
    }
    case Proc::kWorkCoordList:
      for (const auto& wc : s.work_coords) a.strings.push_back(wc.first);
      ok = true;
      break;
    default:
      break;
  }
}

// Devices and file upload.
void SimRobot::HandleDevicesUpload(const RpcCall& c, RpcAnswer& a) {
  RobotState& s = state_;
  bool& ok = a.success;
  const Proc id = static_cast<Proc>(c.id);
  switch (id) {
    case Proc::kDeviceList:
      for (const auto& [name, enabled] : s.devices) {
        a.strings.push_back(name);
        a.ints.push_back(enabled ? 1 : 0);
      }
      ok = true;
      break;
    case Proc::kEnableDevice: {
      auto it = FindNamed(s.devices, c.long_arg);
      if (it == s.devices.end() || c.ints.size() != 1) break;
      it->second = c.ints[0] != 0;
      ok = true;
      break;
    }
    case Proc::kDeviceCommand: {
      auto it = FindNamed(s.devices, c.long_arg);
      ok = it != s.devices.end() && it->second && c.strings.size() == c.floats.size();
      break;
    }
    case Proc::kUpload:
      if (c.ints.size() == 1 && c.ints[0] >= 1) {
        // A new first piece starts a new file; a piece out of order spoils the upload.
        if (c.ints[0] == 1) s.upload_buffer.clear();
        if (c.ints[0] != 1 && c.ints[0] != s.upload_next_piece) {
          s.upload_next_piece = 0;
          break;
        }
        s.upload_buffer += c.long_arg;
        s.upload_next_piece = c.ints[0] + 1;
        ok = true;
      } else if (c.ints.size() == 2 && c.ints[0] == -1) {
        ok = s.upload_next_piece > 1 && !c.long_arg.empty() && c.ints[1] >= 0 &&
             static_cast<std::size_t>(c.ints[1]) == s.upload_buffer.size();
        if (ok) {
          s.files[c.long_arg] = s.upload_buffer;
          Log(20, 0, "File [" + c.long_arg + "] received");
        } else {
          Log(40, 6001, "File [" + c.long_arg + "] incomplete, upload discarded");
        }
        s.upload_buffer.clear();
        s.upload_next_piece = 1;
      }
      break;
    default:
      break;
  }
}

StringAnswer SimRobot::HandleStringRequest(uint16_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  RobotState& s = state_;
  StringAnswer a;
  a.id = id;
  switch (id) {
    case 1:
      a.strings = {s.kit_version};
      a.success = true;
      break;
    case 2:
      if (s.pt_states_scripted) {
        a.strings = s.pt_states_script;
      } else if (s.pt_started) {
        a.strings = {"ptName = " + s.pt_name,
                     "terminated = " + std::string(s.pt_running ? "0" : "1"),
                     "reachedTarget = " + std::string(s.pt_running ? "0" : "1"),
                     "timePeriod = " + FormatNumber(s.pt_time)};
      }
      a.success = true;
      break;
    case 3: {
      const bool run = s.plan_running;
      const std::string node = run ? "node" + std::to_string(s.plan_node + 1) : "";
      a.strings = {run ? std::string("MoveJ") : "",
                   node,
                   run ? "rootNode/" + node : "",
                   run ? FormatNumber(s.plan_node_time) : "0",
                   run ? std::to_string(s.plan_node + 1) : "0",
                   s.assigned_plan,
                   FormatNumber(s.velocity_scale / 100.0),
                   s.waiting_for_step ? "1" : "0"};
      for (const auto& [index, text] : s.plan_info_script) a.strings.at(index) = text;
      a.success = true;
      break;
    }
    default:
      break;
  }
  return a;
}

void SimRobot::ApplyMotion(const MotionCmd& cmd) {
  std::lock_guard<std::mutex> lock(mutex_);
  RobotState& s = state_;
  const std::size_t n = kin_->dof();
  const bool enabled =
      s.safety_state == 12 || s.safety_state == 136 || (s.ctrl_mode == 11 && s.safety_state == 9);
  if (s.brakes_engaged || !enabled) return;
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
      goal = ComposePoses(goal, InversePose(ToPose(CurrentTcp())));
      std::vector<double> q;
      if (!kin_->Inverse(goal, s.q, q)) {
        Log(30, 9101, "Cartesian target is not reachable");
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
}

void SimRobot::ApplyGripper(const GripperCmd& cmd) {
  std::lock_guard<std::mutex> lock(mutex_);
  RobotState& s = state_;
  const double speed = cmd.velocity > 0 ? cmd.velocity : 0.05;
  switch (cmd.control_mode) {
    case 1:  // initialise: open fully
      s.gripper_target = s.gripper_max_width;
      s.gripper_speed = 0.1;
      s.gripper_force = 0.0;
      break;
    case 2:  // stop where it is
      s.gripper_target = s.gripper_width;
      break;
    case 3:
      s.gripper_target = std::clamp<double>(cmd.width, 0.0, s.gripper_max_width);
      s.gripper_speed = speed;
      s.gripper_force = cmd.force;
      break;
    case 4:
      s.gripper_target = 0.0;
      s.gripper_speed = 0.05;
      s.gripper_force = cmd.force;
      break;
    default:
      return;
  }
  s.gripper_moving = std::abs(s.gripper_target - s.gripper_width) > 1e-6;
}

void SimRobot::OnHeartbeat() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++state_.heartbeats;
  state_.last_heartbeat = state_.time;
  state_.watchdog_tripped = false;
}

void SimRobot::StepPlan(double dt) {
  RobotState& s = state_;
  if (s.pt_running) {
    s.pt_time += dt;
    if (s.pt_time >= s.pt_duration) {
      s.pt_running = false;
      if (s.system_state == 5) s.system_state = 4;
      Log(20, 0, "Primitive [" + s.pt_name + "] finished");
    }
  }
  if (!s.plan_running || s.plan_paused || s.waiting_for_step) return;
  s.plan_node_time += dt * std::max(s.velocity_scale, 1) / 100.0;
  if (s.plan_node_time < s.plan_node_duration) return;
  s.plan_node_time = 0.0;
  if (++s.plan_node >= kPlanNodes) {
    s.plan_running = false;
    s.plan_node = 0;
    if (s.system_state == 5) s.system_state = 4;
    Log(20, 0, "Plan [" + s.assigned_plan + "] finished");
    return;
  }
  if (s.breakpoint_mode) s.waiting_for_step = true;
}

void SimRobot::Step(double dt) {
  std::lock_guard<std::mutex> lock(mutex_);
  RobotState& s = state_;
  s.time += dt;
  const std::size_t n = kin_->dof();
  if (s.watchdog && s.heartbeats > 0 && !s.watchdog_tripped && s.time - s.last_heartbeat > 1.0) {
    s.watchdog_tripped = true;
    if (s.ctrl_mode != 1) {
      StopPrograms();
      HoldPosition();
      s.ctrl_mode = 1;
      Log(30, 1001, "Heartbeat lost, control mode switched to [IDLE]");
    }
  }
  if (s.motion == RobotState::Motion::kStream) {
    // Streaming holds the last commanded position; its velocity was commanded with it.
  } else {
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
  if (s.gripper_moving) {
    const double err = s.gripper_target - s.gripper_width;
    const double step = s.gripper_speed * dt;
    if (std::abs(err) <= step) {
      s.gripper_width = s.gripper_target;
      s.gripper_moving = false;
    } else {
      s.gripper_width += std::copysign(step, err);
    }
  }
  StepPlan(dt);
}

ServerStatesSample SimRobot::ServerStates() {
  std::lock_guard<std::mutex> lock(mutex_);
  const RobotState& s = state_;
  ServerStatesSample out;
  out.program_running = s.program_running_forced || s.plan_running || s.pt_running;
  out.safety_state = s.safety_state;
  out.ctrl_mode = s.ctrl_mode;
  out.gripper_width = static_cast<float>(s.gripper_width);
  out.gripper_force = static_cast<float>(s.gripper_width <= 1e-6 ? s.gripper_force : 0.0);
  out.gripper_max_width = static_cast<float>(s.gripper_max_width);
  out.gripper_moving = s.gripper_moving;
  return out;
}

FloatDataSample SimRobot::FloatData() {
  std::lock_guard<std::mutex> lock(mutex_);
  const RobotState& s = state_;
  const std::size_t n = std::min<std::size_t>(kin_->dof(), 7);
  FloatDataSample out;
  out.system_state = s.system_state;
  out.estop_released = s.estop_released;
  out.enabling_button_pressed = s.enabling_button_pressed;
  out.digital_inputs = s.digital_inputs;
  const std::vector<double> gravity = kin_->GravityTorques(s.q);
  for (std::size_t i = 0; i < n; ++i) {
    out.q[i] = out.theta[i] = static_cast<float>(s.q[i]);
    out.dq[i] = static_cast<float>(s.dq[i]);
    out.dtheta[i] = static_cast<float>(s.dq[i] + s.motor_drift);
    const double tau_des = (s.ctrl_mode == 2 ? s.tau_cmd[i] : 0.0) + gravity[i];
    out.tau[i] = out.torque_des[i] = static_cast<float>(tau_des);
    out.position_des[i] = static_cast<float>(s.q_target[i]);
  }
  const PoseVec flange = kin_->Forward(s.q);
  const PoseVec tcp = ComposePoses(flange, ToPose(CurrentTcp()));
  const PoseVec tcp_des = ComposePoses(kin_->Forward(s.q_target), ToPose(CurrentTcp()));
  out.flange_pose = ToFloat7(flange);
  out.tcp_pose = ToFloat7(tcp);
  out.tcp_pose_des = ToFloat7(tcp_des);
  const std::array<double, 6> twist = kin_->FlangeTwist(s.q, s.dq);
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
