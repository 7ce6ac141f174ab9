#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <norvax/base/state.h>
#include <norvax/middleware2/default_node.h>
#include <norvax/middleware2/fastdds_publisher.h>
#include <norvax/middleware2/realtime_udp_node.h>
#include <norvax/qmo/data.h>
#include <norvax/qmo/mode.h>
#include <std_msgs/msg/bool.h>

#include "float_data_sub.h"
#include "log_event_sub.h"
#include "operations_rpc.h"
#include "realtime_commands_pub.h"
#include "realtime_states_sub.h"
#include "string_data_rpc.h"

namespace KDL {
class Tree;
}

namespace norvax::urdf_kdl {
struct MultiDofJoints;
}

namespace norvax::qmo_client {

class Operation;
class SecondClientWarnings;

/// The connection to one robot controller, shared by every public object made from one Robot.
/// Owns the two DDS participants, the endpoints, the cached robot information, the stored
/// control mode and the connection and timeliness monitors.
class QMOClient {
 public:
  /// Index into the model-name table; 0 means no supported model.
  enum RobotModel : int {
    UNKNOWN = 0,
    VEMOR4 = 1,
    VEMOR4S = 2,
    VEMOR4R = 3,
    VEMOR4SR = 4,
    VEMOR4M = 5,
    VEMOR10 = 6,
    VEMOR10S = 7,
    DUSKGLADE = 8,
  };

  explicit QMOClient(const std::vector<std::string>& network_interface_whitelist);
  virtual ~QMOClient();
  QMOClient(const QMOClient&) = delete;
  QMOClient& operator=(const QMOClient&) = delete;

  /// Connects to the robot with this serial number and reads its information; throws on
  /// every failure. Called once, right after construction.
  void Init(const std::string& robot_sn);

  bool Robot_connected_impl() const;
  /// The control mode the robot reports (not the stored one); 12 and above read as UNKNOWN.
  qmo::tcz::ExtCtrlMode GetExtCtrlMode() const;
  const qmo::RobotInfo& Robot_info_impl() const;
  qmo::RobotStates Robot_states_impl() const;
  std::vector<std::string> Robot_mu_log_impl() const;

  /// The control mode the client last switched to; every mode gate reads it.
  qmo::tcz::ExtCtrlMode StoredCtrlMode() const {
    return static_cast<qmo::tcz::ExtCtrlMode>(stored_ctrl_mode.load(std::memory_order_acquire));
  }

  // The operations, one file per area. They run on the caller's thread; motion commands and
  // mode switches share the sequence counter and the held command without a lock, so one
  // thread at a time commands the robot.

  // Robot control (robot_control.cpp).
  void Robot_Enable_impl();
  void Robot_Brake_impl(bool engage);
  void Robot_Stop_impl();
  void SetExtCtrlMode(qmo::tcz::ExtCtrlMode mode);
  qmo::OperationalStatus Robot_operational_status_impl(bool verbose) const;
  bool Robot_operational_impl(bool verbose) const;
  bool Robot_fault_impl() const;
  bool Robot_ClearFault_impl(unsigned int timeout_sec);
  bool Robot_busy_impl() const;
  bool Robot_reduced_impl() const;
  bool Robot_recovery_impl() const;
  bool Robot_estop_released_impl() const;
  bool Robot_enabling_button_pressed_impl() const;
  bool Robot_stopped_impl() const;
  void Robot_RunAutoRecovery_impl();
  void ResetOnModeSwitch();
  void Robot_SetVelocityScale_impl(unsigned int velocity_scale);

  // Motion commands (motion_commands.cpp).
  void Robot_StreamJointTorque_impl(const std::vector<double>& torques, bool enable_gravity_comp,
                                    bool enable_soft_limits);
  void Robot_StreamJointPosition_impl(const std::vector<double>& positions,
                                      const std::vector<double>& velocities,
                                      const std::vector<double>& accelerations);
  void Robot_SendJointPosition_impl(const std::vector<double>& positions,
                                    const std::vector<double>& velocities,
                                    const std::vector<double>& accelerations,
                                    const std::vector<double>& max_vel,
                                    const std::vector<double>& max_acc);
  void Robot_StreamCartesianMotionForce_impl(const std::array<double, 7>& pose,
                                             const std::array<double, 6>& wrench,
                                             const std::array<double, 6>& velocity,
                                             const std::array<double, 6>& acceleration);
  void Robot_SendCartesianMotionForce_impl(const std::array<double, 7>& pose,
                                           const std::array<double, 6>& wrench,
                                           double max_linear_vel, double max_angular_vel,
                                           double max_linear_acc, double max_angular_acc);

  // Control parameters (control_params.cpp).
  void Robot_SetJointImpedance_impl(const std::vector<double>& K_q, const std::vector<double>& Z_q);
  void Robot_SetCartesianImpedance_impl(const std::array<double, 6>& K_x,
                                        const std::array<double, 6>& Z_x);
  void Robot_SetMaxContactWrench_impl(const std::array<double, 6>& max_wrench);
  void Robot_SetNullSpacePosture_impl(const std::vector<double>& ref_positions);
  void Robot_SetNullSpaceObjectives_impl(double linear_manipulability,
                                         double angular_manipulability,
                                         double ref_positions_tracking);
  void Robot_SetForceControlAxis_impl(const std::array<bool, 6>& enabled_axes,
                                      const std::array<double, 3>& max_linear_vel);
  void Robot_SetForceControlFrame_impl(qmo::CoordType root_coord,
                                       const std::array<double, 7>& T_in_root);
  void Robot_SetPassiveForceControl_impl(bool is_enabled);
  void Robot_SetDigitalOutputs_impl(const std::vector<unsigned int>& port_idx,
                                    const std::vector<bool>& values);
  std::array<bool, 18> Robot_digital_inputs_impl() const;

  // Tools and work coordinates (tools_work_coords.cpp). Queries that ask the robot are not
  // const: the remote-procedure client is not.
  void Tool_list_impl(std::vector<std::string>& names);
  bool Tool_exist_impl(const std::string& name);
  std::string Tool_name_impl();
  void Tool_params_impl(qmo::ToolParams& params);
  void Tool_params_impl(const std::string& name, qmo::ToolParams& params);
  void Tool_Add_impl(const std::string& name, const qmo::ToolParams& params);
  void Tool_Update_impl(const std::string& name, const qmo::ToolParams& params);
  void Tool_Remove_impl(const std::string& name);
  void Tool_Switch_impl(const std::string& name);
  void WorkCoord_list_impl(std::vector<std::string>& names);
  bool WorkCoord_exist_impl(const std::string& name);
  void WorkCoord_pose_impl(const std::string& name, std::array<double, 7>& pose);
  void WorkCoord_Add_impl(const std::string& name, const std::array<double, 7>& pose);
  void WorkCoord_Update_impl(const std::string& name, const std::array<double, 7>& pose);
  void WorkCoord_Remove_impl(const std::string& name);

  // Devices, gripper and file upload (devices_gripper_files.cpp).
  void Device_list_impl(std::map<std::string, bool>& devices);
  bool Device_exist_impl(const std::string& name);
  void Device_Enable_impl(const std::string& name, bool enable);
  void Device_Command_impl(const std::string& name, const qmo::DeviceParamMap& params);
  void Gripper_Init_impl();
  void Gripper_Grasp_impl(double force);
  void Gripper_Move_impl(double width, double velocity, double force_limit);
  void Gripper_Stop_impl();
  qmo::GripperStates Gripper_states_impl() const;
  bool Gripper_moving_impl() const;
  void FileIO_UploadTrajFile_impl(const std::string& file_dir, const std::string& file_name);

  // Plans and primitives (plans_primitives.cpp).
  void Robot_ExecutePlan_impl(unsigned int index, bool continue_exec, bool block_until_started);
  void Robot_ExecutePlan_impl(const std::string& name, bool continue_exec,
                              bool block_until_started);
  void Robot_plan_list_impl(std::vector<std::string>& plan_list);
  void Robot_PausePlan_impl(bool pause);
  void Robot_plan_info_impl(qmo::PlanInfo& plan_info);
  void Robot_SetBreakpointMode_impl(bool is_enabled);
  void Robot_StepBreakpoint_impl();
  void Robot_ExecutePrimitive_impl(const std::string& primitive_name,
                                   const qmo::VariableMap& input_params,
                                   const qmo::VariableMap& properties, bool block_until_started);
  void Robot_ExecutePrimitive_impl(const std::string& pt_cmd, bool block_until_started);
  void Robot_primitive_states_impl(qmo::VariableMap& primitive_states);
  void Robot_primitive_states_impl(std::vector<std::string>& primitive_states);

  // Global variables (global_variables.cpp).
  void Robot_SetGlobalVariables_impl(const qmo::VariableMap& global_vars);
  void Robot_SetGlobalVariables_impl(const std::string& global_vars);
  void Robot_global_variables_impl(qmo::VariableMap& global_vars);
  void Robot_global_variables_impl(std::vector<std::string>& global_vars);

  // Model: URDF, tool and reachability (model_ops.cpp).
  /// Fetches the current tool and the URDF and parses the URDF into `result`, with its floating
  /// and spherical joints carried as fixed and counted in `multi_dof_joints`; throws on failure.
  void Model_Reload_impl(KDL::Tree& result, urdf_kdl::MultiDofJoints& multi_dof_joints,
                         std::string& tool_name, qmo::ToolParams& tool_params);
  /// The robot's URDF text; `urdf` is left as it was on a failure.
  TczState GetUrdfContent(std::string& urdf);
  void Model_SyncURDF_impl(const std::string& template_urdf_path);
  void Model_reachable_impl(const std::array<double, 7>& pose,
                            const std::vector<double>& seed_positions, bool flag,
                            std::pair<bool, std::vector<double>>& result);

  // Used by the operations. Endpoints are declared after the participants so that they are
  // destroyed first.
  std::array<std::string, 9> model_names;
  RobotModel robot_model = UNKNOWN;
  std::uint64_t rt_seq_counter = 0;
  std::atomic<int> stored_ctrl_mode{static_cast<int>(qmo::tcz::ExtCtrlMode::UNKNOWN)};
  qmo::RobotInfo robot_info;
  middleware2::DefaultNode default_node;
  middleware2::RealtimeUdpNode rt_node;
  OperationsRPC operations_rpc;
  RealtimeCommandsPub rt_commands_pub;
  RealtimeStatesSub rt_states_sub;
  FloatDataSub float_data_sub;
  LogEventSub log_event_sub;
  StringDataRpc string_data_rpc;
  /// Set by the timeliness monitor at the failure limit; the next streaming command consumes it.
  std::atomic<bool> timeliness_limit_reached{false};

 private:
  /// Sends the mode-switch procedure up to six times, 5 ms apart, until the server states
  /// report the mode; false when they never do.
  bool RequestModeUntilReported(qmo::tcz::ExtCtrlMode mode);
  /// The mode switch without the shortcut for the stored mode.
  void SwitchCtrlMode(qmo::tcz::ExtCtrlMode mode);

  // Shared steps of the motion commands and control parameters.
  void RequireDoF(const Operation& op, const char* name, std::size_t size) const;
  void CopyJointVector(const Operation& op, const char* name, const std::vector<double>& src,
                       std::array<float, 7>& dst) const;
  void CheckTimelinessLatch();
  void PublishJointCommands(const qmo_msgs::msg::JointCommands& command);
  void PublishCartesianCommands(const qmo_msgs::msg::CartesianCommands& command);

  RobotModel FindRobotModel(const std::string& prefix) const;
  TczState InitMiddleware(const std::string& cleaned_sn);
  void InitRobotInfo(RobotModel model, const std::string& serial_num, qmo::RobotInfo& info);
  void MonitorConnection(const RealtimeStatesSub& states_sub);
  /// Logs the second-client warnings whose interval has passed; the connection monitor's pass.
  void TellDueWarnings() noexcept;
  void MonitorTimeliness(const RealtimeStatesSub& states_sub);

  std::thread connection_monitor_;
  std::thread timeliness_monitor_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> stop_{false};
  // Lets the destructor cut the connection monitor's 50 ms wait short.
  std::mutex stop_mutex_;
  std::condition_variable stop_wake_;
  // Named in a warning before the search when no local interface holds an entry.
  std::vector<std::string> interface_whitelist_;
  // The robot assembles one uploaded file at a time from pieces in arrival order.
  std::mutex upload_mutex_;
  std::shared_ptr<middleware2::FastDDSPublisher<std_msgs::msg::BoolPubSubType>> heartbeat_pub_;
  // Shared with the discovery callback, which may run until the participant is gone.
  std::shared_ptr<SecondClientWarnings> second_client_warnings_;
};

/// Reads a reported 16-bit control mode; 12 and above are UNKNOWN.
qmo::tcz::ExtCtrlMode ToExtCtrlMode(std::uint16_t reported);

}  // namespace norvax::qmo_client
