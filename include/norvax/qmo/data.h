#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace norvax::qmo {

/// Identity and limits of the connected robot.
struct RobotInfo {
  std::string serial_num;
  std::string software_ver;
  std::string model_name;
  std::size_t DoF = 0;
  std::array<double, 6> K_x_nom{};
  std::vector<double> K_q_nom;
  std::vector<double> q_min;
  std::vector<double> q_max;
  std::vector<double> dq_max;
  std::vector<double> tau_max;
};

/// One snapshot of the robot's measured and desired states. Poses are [x y z qw qx qy qz].
struct RobotStates {
  std::vector<double> q;
  std::vector<double> theta;
  std::vector<double> dq;
  std::vector<double> dtheta;
  std::vector<double> tau;
  std::vector<double> tau_des;
  std::vector<double> tau_dot;
  std::vector<double> tau_ext;
  std::vector<double> q_e;
  std::vector<double> dq_e;
  std::vector<double> tau_e;
  std::array<double, 7> tcp_pose{};
  std::array<double, 7> tcp_pose_des{};
  std::array<double, 6> tcp_vel{};
  std::array<double, 7> flange_pose{};
  std::array<double, 6> ft_sensor_raw{};
  std::array<double, 6> ext_wrench_in_tcp{};
  std::array<double, 6> ext_wrench_in_world{};
  std::array<double, 6> ext_wrench_in_tcp_raw{};
  std::array<double, 6> ext_wrench_in_world_raw{};
};

/// State of the plan that the robot is executing.
struct PlanInfo {
  std::string pt_name;
  std::string node_name;
  std::string node_path;
  std::string node_path_time_period;
  std::string node_path_number;
  std::string assigned_plan_name;
  double velocity_scale = 0.0;
  bool waiting_for_step = false;
};

/// State of the gripper.
struct GripperStates {
  double width = 0.0;
  double force = 0.0;
  double max_width = 0.0;
};

/// Physical parameters of a tool. inertia is Ixx, Iyy, Izz, Ixy, Ixz, Iyz about the centre of
/// mass; tcp_location is [x y z qw qx qy qz] in the flange frame.
struct ToolParams {
  double mass = 0.0;
  std::array<double, 3> CoM{};
  std::array<double, 6> inertia{};
  std::array<double, 7> tcp_location{};
};

/// Joint position of the robot and its external axes.
struct JPos {
  JPos() = default;
  JPos(const std::array<double, 7>& _q, const std::array<double, 6>& _q_e = {})
      : q(_q), q_e(_q_e) {}

  /// 13 numbers with three decimals, separated by single spaces.
  std::string str() const;

  std::array<double, 7> q{};
  std::array<double, 6> q_e{};
};

/// Cartesian coordinate with its reference frame and optional reference posture; all-zero
/// ref_q / ref_q_e mean "not given".
struct Coord {
  Coord() = default;
  Coord(const std::array<double, 3>& _position, const std::array<double, 3>& _orientation,
        const std::array<std::string, 2>& _ref_frame, const std::array<double, 7>& _ref_q = {},
        const std::array<double, 6>& _ref_q_e = {})
      : position(_position),
        orientation(_orientation),
        ref_frame(_ref_frame),
        ref_q(_ref_q),
        ref_q_e(_ref_q_e) {}

  /// All 21 elements, numbers with three decimals, separated by single spaces.
  std::string str() const;

  std::array<double, 3> position{};
  std::array<double, 3> orientation{};
  std::array<std::string, 2> ref_frame{};
  std::array<double, 7> ref_q{};
  std::array<double, 6> ref_q_e{};
};

/// Value of a global variable or of a primitive parameter, property or state.
using VariableValue =
    std::variant<int, double, std::string, JPos, Coord, std::vector<int>, std::vector<double>,
                 std::vector<std::string>, std::vector<JPos>, std::vector<Coord>>;

using VariableMap = std::map<std::string, VariableValue>;

/// Named parameters of one device command.
using DeviceParamMap = std::map<std::string, std::variant<int, double>>;

// Key-value text for people. The operators leave fixed notation and their last precision set
// on the stream (PlanInfo leaves the stream's formatting untouched).
std::ostream& operator<<(std::ostream& ostream, const RobotInfo& robot_info);
std::ostream& operator<<(std::ostream& ostream, const RobotStates& robot_states);
std::ostream& operator<<(std::ostream& ostream, const PlanInfo& plan_info);
std::ostream& operator<<(std::ostream& ostream, const GripperStates& gripper_states);

}  // namespace norvax::qmo
