// The plain records of the stand-in controller: the procedures it knows, what goes in
// and out of them, and the state of its robot.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "robot_model.h"

namespace norvax::sim {

// Procedures of the operations service, numbered as the robot numbers them. Kept apart
// from the client's own table on purpose: a double sharing it would not catch a wrong id.
enum class Proc : uint16_t {
  kEnable = 1,
  kClearFault = 2,
  kVersion = 3,
  kUrdf = 5,
  kRobotInfo = 6,
  kSwitchMode = 7,
  kDigitalOutputs = 8,
  kBrake = 9,
  kReachability = 10,
  kReadGlobals = 11,
  kWriteGlobals = 12,
  kVelocityScale = 20,
  kPrimitive = 21,
  kExecutePlan = 22,
  kPlanList = 23,
  kPausePlan = 24,
  kResumePlan = 25,
  kBreakpointMode = 26,
  kStepBreakpoint = 27,
  kAddTool = 30,
  kUpdateTool = 31,
  kRemoveTool = 32,
  kSwitchTool = 33,
  kCurrentTool = 34,
  kNamedTool = 35,
  kToolList = 36,
  kDeviceList = 40,
  kEnableDevice = 41,
  kDeviceCommand = 42,
  kAddWorkCoord = 50,
  kUpdateWorkCoord = 51,
  kRemoveWorkCoord = 52,
  kWorkCoordPose = 53,
  kWorkCoordList = 54,
  kUpload = 60,
  kCartesianImpedance = 70,
  kJointImpedance = 71,
  kMaxContactWrench = 72,
  kNullSpacePosture = 73,
  kNullSpaceObjectives = 74,
  kForceControlAxis = 80,
  kForceControlFrame = 81,
  kPassiveForceControl = 82,
};

// Requests of the string-data service.
enum class StrProc : uint16_t {
  kKitVersion = 1,
  kPrimitiveStates = 2,
  kPlanInfo = 3,
};

struct ToolRecord {
  std::string name;
  float mass = 0.0f;
  std::array<float, 3> com{};
  std::array<float, 6> inertia{};
  std::array<float, 7> tcp{};
};

struct RpcCall {
  uint16_t id = 0;
  std::vector<int32_t> ints;
  std::vector<float> floats;
  std::vector<std::string> strings;
  std::string long_arg;
  ToolRecord tool;
};

struct RpcAnswer {
  uint32_t id = 0;
  bool success = false;
  std::vector<int32_t> ints;
  std::vector<float> floats;
  std::vector<std::string> strings;
  ToolRecord tool;
};

struct StringAnswer {
  uint16_t id = 0;
  bool success = false;
  std::vector<std::string> strings;
};

struct MotionCmd {
  uint64_t seq = 0;
  std::array<float, 7> torque{}, position{}, velocity{}, acceleration{}, max_velocity{},
      max_acceleration{};
  bool disable_gravity_comp = false, disable_soft_limit = false;
  std::array<float, 7> pose{};
  std::array<float, 6> wrench{}, cart_velocity{}, cart_acceleration{};
  float max_linear_vel = 0, max_angular_vel = 0, max_linear_acc = 0, max_angular_acc = 0;
};

struct GripperCmd {
  float width = 0, force = 0, velocity = 0;
  int16_t control_mode = 0;
};

struct LogEvent {
  uint16_t level = 20;
  uint32_t code = 0;
  std::string text;
};

struct ServerStatesSample {
  bool program_running = false;
  int16_t safety_state = 0;
  uint16_t ctrl_mode = 0;
  float gripper_width = 0, gripper_force = 0, gripper_max_width = 0;
  bool gripper_moving = false;
};

struct FloatDataSample {
  uint16_t system_state = 0;
  bool estop_released = false, enabling_button_pressed = false;
  std::array<bool, 18> digital_inputs{};
  std::array<float, 7> q{}, theta{}, dq{}, dtheta{}, tau{}, tau_dot{}, tau_ext{};
  std::array<float, 7> tcp_pose{}, flange_pose{}, tcp_pose_des{};
  std::array<float, 6> tcp_velocity{}, ft_sensor_raw{}, ext_wrench_in_tcp{},
      ext_wrench_in_tcp_raw{};
  std::array<float, 7> position_des{}, velocity_des{}, torque_des{};
  std::vector<float> ext_q, ext_dq, ext_tau;
};

// Everything the robot keeps. Only the robot changes it, under its lock: the
// procedures, the streams and the control interface all go through SimRobot.
struct RobotState {
  std::string serial;
  ModelProfile profile;
  std::string version = "v1.5.1";
  std::string kit_version = "v2.4.0";
  int32_t reported_dof = 0;  // may be scripted to any value, the model keeps its own
  std::vector<double> q_min, q_max, dq_max, tau_max;  // as reported

  int16_t safety_state = 72;  // not enabled until procedure 1
  uint16_t system_state = 4;  // stopped, external automatic
  uint16_t ctrl_mode = 1;     // IDLE
  // Mode-switch requests served, granted or not: the client numbers its motion commands
  // afresh after a switch.
  uint64_t mode_requests_served = 0;
  bool estop_released = true;
  bool enabling_button_pressed = false;
  bool program_running_forced = false;
  bool brakes_engaged = false;
  int velocity_scale = 100;

  // Joint motion.
  enum class Motion { kHold, kTarget, kStream } motion = Motion::kHold;
  std::vector<double> q, dq, q_target, v_limit, a_limit, tau_cmd;
  std::array<double, 6> wrench{};  // external wrench, TCP frame
  double motor_drift = 0.0;        // added to every reported motor velocity: never at rest
  std::vector<float> ext_q, ext_dq, ext_tau;
  std::array<bool, 18> digital_inputs{}, digital_outputs{};
  bool loopback = true;

  // Gripper.
  double gripper_width = 0.0, gripper_target = 0.0, gripper_speed = 0.05, gripper_force = 0.0;
  double gripper_max_width = 0.1;
  bool gripper_moving = false;

  std::vector<ToolRecord> tools;  // "Flange" first
  std::string current_tool = "Flange";
  std::vector<std::pair<std::string, std::array<float, 7>>> work_coords;
  std::vector<std::pair<std::string, bool>> devices;
  std::vector<std::pair<std::string, std::string>> global_vars;  // name, value text

  // Plans: a running plan walks through kPlanNodes nodes.
  std::vector<std::string> plans;
  bool plan_running = false, plan_paused = false, breakpoint_mode = false, waiting_for_step = false;
  std::string assigned_plan;
  int plan_node = 0;
  double plan_node_time = 0.0, plan_node_duration = 0.5;

  // Primitives.
  std::string pt_name, pt_params, pt_props;
  bool pt_running = false, pt_started = false;
  double pt_time = 0.0, pt_duration = 1.0;

  // Scripted answers of the string-data service, for texts a client must survive.
  bool pt_states_scripted = false;
  std::vector<std::string> pt_states_script;    // replaces the primitive states when scripted
  std::map<int, std::string> plan_info_script;  // replaces single texts of the plan information

  // File upload.
  std::string upload_buffer;
  int32_t upload_next_piece = 1;
  std::map<std::string, std::string> files;

  // Control parameters as last accepted.
  std::vector<float> joint_impedance, cartesian_impedance, max_contact_wrench, null_space_posture,
      null_space_objectives, force_control_axes, force_control_frame;
  std::string force_control_root;
  bool passive_force_control = false;

  // Heartbeat watchdog.
  uint64_t heartbeats = 0;
  double time = 0.0, last_heartbeat = 0.0;
  bool watchdog = true, watchdog_tripped = false;

  std::vector<LogEvent> log_outbox;

  // The URDF text procedure 5 serves in place of the model's own (a controller's hostile text).
  std::optional<std::string> served_urdf;
};

}  // namespace norvax::sim
