/*
 * Turns the public data types into text. str() puts every value of a joint or Cartesian record on
 * one line, separated by spaces, with three decimals. Each operator<< writes a brace-enclosed
 * block of "key": value lines. The blocks set std::fixed and a precision on the caller's stream
 * and leave them there, so later output on that stream keeps the last setting; the PlanInfo block
 * sets none and prints with whatever the stream already has. Text values are written as they are,
 * without quotes.
 */
#include <norvax/qmo/data.h>

#include <iomanip>
#include <sstream>

namespace norvax::qmo {
namespace {

// "[a, b, c]" in the stream's current number format.
template <typename Container>
void WriteList(std::ostream& ostream, const Container& values) {
  ostream << "[";
  bool first = true;
  // Each element is converted to double, so integer elements also print in the stream's fixed
  // format, e.g. {1, 2} at precision 1 gives [1.0, 2.0]; an empty container gives [].
  for (double value : values) {
    if (!first) {
      ostream << ", ";
    }
    ostream << value;
    first = false;
  }
  ostream << "]";
}

// Writes "key": and leaves the value to the caller.
void WriteKey(std::ostream& ostream, const char* key, bool first = false) {
  // The separator goes before every key but the first, so the comma and a space end the previous
  // line and each later key starts a new line.
  if (!first) {
    ostream << ", \n";
  }
  ostream << "\"" << key << "\": ";
}

// Each element followed by one space, then the trailing space dropped.
template <typename... Arrays>
std::string JoinFixed3(const Arrays&... arrays) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(3);
  (([&text](const auto& array) {
     for (const auto& element : array) {
       text << element << ' ';
     }
   }(arrays)),
   ...);
  std::string result = text.str();
  // Drops the last space; the guard keeps input whose arrays are all empty as an empty string.
  if (!result.empty()) {
    result.pop_back();
  }
  return result;
}

}  // namespace

std::string JPos::str() const {
  return JoinFixed3(q, q_e);
}

std::string Coord::str() const {
  return JoinFixed3(position, orientation, ref_frame, ref_q, ref_q_e);
}

std::ostream& operator<<(std::ostream& ostream, const RobotInfo& robot_info) {
  // Stiffness values print with one decimal, joint limits (q_min, q_max, dq_max) with three, and
  // tau_max with one again.
  ostream << std::fixed << std::setprecision(1);
  ostream << "{\n";
  WriteKey(ostream, "serial_number", true);
  ostream << robot_info.serial_num;
  WriteKey(ostream, "software_version");
  ostream << robot_info.software_ver;
  WriteKey(ostream, "model_name");
  ostream << robot_info.model_name;
  WriteKey(ostream, "degrees_of_freedom");
  // Decimal whatever base the caller left on the stream.
  ostream << std::to_string(robot_info.DoF);
  WriteKey(ostream, "nominal_Cartesian_stiffness");
  WriteList(ostream, robot_info.K_x_nom);
  WriteKey(ostream, "nominal_joint_stiffness");
  WriteList(ostream, robot_info.K_q_nom);
  ostream << std::setprecision(3);
  WriteKey(ostream, "q_min");
  WriteList(ostream, robot_info.q_min);
  WriteKey(ostream, "q_max");
  WriteList(ostream, robot_info.q_max);
  WriteKey(ostream, "dq_max");
  WriteList(ostream, robot_info.dq_max);
  ostream << std::setprecision(1);
  WriteKey(ostream, "tau_max");
  WriteList(ostream, robot_info.tau_max);
  ostream << "\n}";
  return ostream;
}

std::ostream& operator<<(std::ostream& ostream, const RobotStates& robot_states) {
  // Every field prints with three decimals; keys are not always the field names, e.g. tcp_pose_des
  // appears as tcp_pose_d.
  ostream << std::fixed << std::setprecision(3);
  ostream << "{\n";
  WriteKey(ostream, "q", true);
  WriteList(ostream, robot_states.q);
  WriteKey(ostream, "theta");
  WriteList(ostream, robot_states.theta);
  WriteKey(ostream, "dq");
  WriteList(ostream, robot_states.dq);
  WriteKey(ostream, "dtheta");
  WriteList(ostream, robot_states.dtheta);
  WriteKey(ostream, "tau");
  WriteList(ostream, robot_states.tau);
  WriteKey(ostream, "tau_des");
  WriteList(ostream, robot_states.tau_des);
  WriteKey(ostream, "tau_dot");
  WriteList(ostream, robot_states.tau_dot);
  WriteKey(ostream, "tau_ext");
  WriteList(ostream, robot_states.tau_ext);
  WriteKey(ostream, "q_e");
  WriteList(ostream, robot_states.q_e);
  WriteKey(ostream, "dq_e");
  WriteList(ostream, robot_states.dq_e);
  WriteKey(ostream, "tau_e");
  WriteList(ostream, robot_states.tau_e);
  WriteKey(ostream, "tcp_pose");
  WriteList(ostream, robot_states.tcp_pose);
  WriteKey(ostream, "tcp_pose_d");
  WriteList(ostream, robot_states.tcp_pose_des);
  WriteKey(ostream, "tcp_velocity");
  WriteList(ostream, robot_states.tcp_vel);
  WriteKey(ostream, "flange_pose");
  WriteList(ostream, robot_states.flange_pose);
  WriteKey(ostream, "FT_sensor_raw_reading");
  WriteList(ostream, robot_states.ft_sensor_raw);
  WriteKey(ostream, "F_ext_tcp_frame");
  WriteList(ostream, robot_states.ext_wrench_in_tcp);
  WriteKey(ostream, "F_ext_world_frame");
  WriteList(ostream, robot_states.ext_wrench_in_world);
  WriteKey(ostream, "F_ext_tcp_frame_raw");
  WriteList(ostream, robot_states.ext_wrench_in_tcp_raw);
  WriteKey(ostream, "F_ext_world_frame_raw");
  WriteList(ostream, robot_states.ext_wrench_in_world_raw);
  ostream << "\n}";
  return ostream;
}

std::ostream& operator<<(std::ostream& ostream, const PlanInfo& plan_info) {
  // No format is set here, so floating-point fields follow the stream's current state, e.g. fixed
  // with three decimals after a RobotStates block on the same stream.
  ostream << "{\n";
  WriteKey(ostream, "primitive_name", true);
  ostream << plan_info.pt_name;
  WriteKey(ostream, "node_name");
  ostream << plan_info.node_name;
  WriteKey(ostream, "node_path");
  ostream << plan_info.node_path;
  WriteKey(ostream, "node_path_time_period");
  ostream << plan_info.node_path_time_period;
  WriteKey(ostream, "node_path_number");
  ostream << plan_info.node_path_number;
  WriteKey(ostream, "assigned_plan_name");
  ostream << plan_info.assigned_plan_name;
  WriteKey(ostream, "velocity_scale");
  ostream << plan_info.velocity_scale;
  WriteKey(ostream, "waiting_for_step");
  ostream << plan_info.waiting_for_step;
  ostream << "\n}";
  return ostream;
}

std::ostream& operator<<(std::ostream& ostream, const GripperStates& gripper_states) {
  // Width, force and max_width all print fixed with three decimals.
  ostream << std::fixed << std::setprecision(3);
  ostream << "{\n";
  WriteKey(ostream, "width", true);
  ostream << gripper_states.width;
  WriteKey(ostream, "force");
  ostream << gripper_states.force;
  WriteKey(ostream, "max_width");
  ostream << gripper_states.max_width;
  ostream << "\n}";
  return ostream;
}

}  // namespace norvax::qmo
