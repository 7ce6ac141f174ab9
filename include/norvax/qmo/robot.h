#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <norvax/qmo/data.h>
#include <norvax/qmo/mode.h>

namespace norvax::qmo {

namespace detail {
struct RobotAccess;
}

/// A connection to one robot controller, named by its serial number. The constructor returns
/// once the robot is connected and its information has been read.
///
/// Threads: queries may be called from any thread. Commands (mode switches and every motion
/// command) share one sequence counter and one held command without a lock: send them from
/// one thread at a time.
class Robot {
 public:
  /// @param robot_sn serial number of the robot, e.g. "Vemor4-123456".
  /// @param network_interface_whitelist IP addresses of the local interfaces DDS may use (the
  ///        interface that reaches the robot); empty means all.
  explicit Robot(const std::string& robot_sn,
                 const std::vector<std::string>& network_interface_whitelist = {});
  virtual ~Robot();
  Robot(const Robot&) = delete;
  Robot& operator=(const Robot&) = delete;
  Robot(Robot&&) = delete;
  Robot& operator=(Robot&&) = delete;

  // States and queries.

  /// Whether the robot's server states are arriving.
  bool connected() const;
  /// Identity and limits read at connection.
  RobotInfo info() const;
  /// The control mode the robot last reported (not the mode last switched to).
  Mode mode() const;
  /// The latest full robot states.
  RobotStates states() const;
  /// Whether every motor-side joint velocity is at most 0.017 rad/s.
  bool stopped() const;
  /// Whether the robot is ready to be commanded; with `verbose` the reason is logged if not.
  bool operational(bool verbose = true) const;
  /// Why the robot is or is not operational; never logs.
  OperationalStatus operational_status() const;
  /// Whether a plan or primitive is running.
  bool busy() const;
  /// Whether the robot reports a fault.
  bool fault() const;
  /// Whether the safety system is in its reduced state.
  bool reduced() const;
  /// Whether the safety system is in its recovery state (a joint left its limits).
  bool recovery() const;
  bool estop_released() const;
  bool enabling_button_pressed() const;
  /// The robot's own log lines received so far, time-stamped, oldest first.
  std::vector<std::string> mu_log() const;

  // Control.

  /// Enables the servos.
  void Enable();
  /// Engages (true) or releases (false) the brakes; medical robots only, when stopped.
  void Brake(bool engage);
  /// Stops the robot by switching it to IDLE.
  void Stop();
  /// Clears a fault and waits up to `timeout_sec` seconds for it to go; true when it went.
  bool ClearFault(unsigned int timeout_sec = 30);
  /// Moves joints that left their limits back inside them; the robot must be in its recovery
  /// state. Returns once the robot is at rest again.
  void RunAutoRecovery();
  /// Switches the control mode, bringing the robot to IDLE first when needed.
  void SwitchMode(Mode mode);
  /// Velocity scale of plan and primitive execution, 0 to 100 percent.
  void SetVelocityScale(unsigned int velocity_scale);

  // Motion commands. The three Stream commands are real-time: call them once per control
  // cycle of the robot.

  /// Joint torques [Nm], one per joint, in RT_JOINT_TORQUE.
  void StreamJointTorque(const std::vector<double>& torques, bool enable_gravity_comp = true,
                         bool enable_soft_limits = true);
  /// Joint positions [rad], velocities [rad/s] and accelerations [rad/s^2], in
  /// RT_JOINT_IMPEDANCE or RT_JOINT_POSITION.
  void StreamJointPosition(const std::vector<double>& positions,
                           const std::vector<double>& velocities,
                           const std::vector<double>& accelerations);
  /// Cartesian pose [x y z qw qx qy qz], wrench, velocity and acceleration of the TCP, in
  /// RT_CARTESIAN_MOTION_FORCE.
  void StreamCartesianMotionForce(const std::array<double, 7>& pose,
                                  const std::array<double, 6>& wrench = {},
                                  const std::array<double, 6>& velocity = {},
                                  const std::array<double, 6>& acceleration = {});
  /// A joint target with the velocity and acceleration to reach it with and their limits, in
  /// NRT_JOINT_IMPEDANCE or NRT_JOINT_POSITION.
  void SendJointPosition(const std::vector<double>& positions,
                         const std::vector<double>& velocities,
                         const std::vector<double>& accelerations,
                         const std::vector<double>& max_vel, const std::vector<double>& max_acc);
  /// A Cartesian target pose [x y z qw qx qy qz] with a wrench and motion limits, in
  /// NRT_CARTESIAN_MOTION_FORCE.
  void SendCartesianMotionForce(const std::array<double, 7>& pose,
                                const std::array<double, 6>& wrench = {},
                                double max_linear_vel = 0.5, double max_angular_vel = 1.0,
                                double max_linear_acc = 2.0, double max_angular_acc = 5.0);

  // Control parameters. The impedance, null-space and force-control settings apply in the
  // matching control modes; values outside their ranges are refused before anything is sent.

  /// Joint stiffness (0 to the nominal stiffness) and damping ratios (0.3 to 0.8), one per
  /// joint, in RT_JOINT_IMPEDANCE or NRT_JOINT_IMPEDANCE.
  void SetJointImpedance(const std::vector<double>& K_q,
                         const std::vector<double>& Z_q = std::vector<double>(7, 0.7));
  /// Cartesian stiffness (0 to the nominal stiffness) and damping ratios (0.3 to 0.8), in the
  /// Cartesian motion-force modes.
  void SetCartesianImpedance(const std::array<double, 6>& K_x,
                             const std::array<double, 6>& Z_x = {0.7, 0.7, 0.7, 0.7, 0.7, 0.7});
  /// Largest contact wrench, each element at least 0, in the Cartesian motion-force modes.
  void SetMaxContactWrench(const std::array<double, 6>& max_wrench);
  /// Reference joint positions of the null space, within the joint limits.
  void SetNullSpacePosture(const std::vector<double>& ref_positions);
  /// Weights of the null-space objectives: manipulabilities 0 to 1, tracking 0.1 to 1.
  void SetNullSpaceObjectives(double linear_manipulability = 0.0,
                              double angular_manipulability = 0.0,
                              double ref_positions_tracking = 0.5);
  /// Force-controlled axes of the force-control frame, with the largest linear velocity of
  /// each translational axis (0.005 to 2 m/s).
  void SetForceControlAxis(const std::array<bool, 6>& enabled_axes,
                           const std::array<double, 3>& max_linear_vel = {1.0, 1.0, 1.0});
  /// The force-control frame: a pose [x y z qw qx qy qz] in the world or TCP frame.
  void SetForceControlFrame(CoordType root_coord, const std::array<double, 7>& T_in_root = {
                                                      0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0});
  /// Turns passive force control on or off, in IDLE.
  void SetPassiveForceControl(bool is_enabled);
  /// Sets the digital outputs named by port number (0 to 17); other ports keep their value.
  void SetDigitalOutputs(const std::vector<unsigned int>& port_idx,
                         const std::vector<bool>& values);
  /// Deprecated: use SetDigitalOutputs().
  void WriteDigitalOutput(const std::vector<unsigned int>& port_idx,
                          const std::vector<bool>& values);
  /// The 18 digital inputs as last reported.
  std::array<bool, 18> digital_inputs() const;
  /// Deprecated: use digital_inputs().
  std::array<bool, 18> ReadDigitalInput() const;

  // Plans and primitives stored on the robot. Plans run in NRT_PLAN_EXECUTION, primitives in
  // NRT_PRIMITIVE_EXECUTION; block_until_started pauses 200 ms after the robot accepted.

  /// Executes the plan at this position of plan_list().
  void ExecutePlan(unsigned int index, bool continue_exec = false, bool block_until_started = true);
  /// Executes the plan of this name.
  void ExecutePlan(const std::string& name, bool continue_exec = false,
                   bool block_until_started = true);
  /// Pauses (true) or resumes (false) the running plan.
  void PausePlan(bool pause);
  /// Names of the plans stored on the robot.
  std::vector<std::string> plan_list() const;
  /// State of the running plan.
  PlanInfo plan_info() const;
  /// Turns breakpoint mode on or off: the plan then waits at each node for StepBreakpoint().
  void SetBreakpointMode(bool is_enabled);
  /// Lets a plan waiting at a breakpoint go on to its next node.
  void StepBreakpoint();
  /// Executes a primitive with its parameters and properties, sent as "name(a = 1)[b = 2]".
  void ExecutePrimitive(const std::string& primitive_name, const VariableMap& input_params,
                        const VariableMap& properties = {}, bool block_until_started = true);
  /// Deprecated: executes a ready primitive command text.
  void ExecutePrimitive(const std::string& pt_cmd, bool block_until_started = true);
  /// States that the running (or last) primitive reports.
  VariableMap primitive_states() const;
  /// Deprecated: the primitive states as the robot's lines; the flag is ignored.
  std::vector<std::string> primitive_states(bool) const;

  // Global variables of the robot's task programs.

  /// Assigns existing global variables; the robot's variables are read first to check names.
  void SetGlobalVariables(const VariableMap& global_vars);
  /// Deprecated: sends a ready assignment text, in NRT_PLAN_EXECUTION.
  void SetGlobalVariables(const std::string& global_vars);
  /// The robot's global variables.
  VariableMap global_variables() const;
  /// Deprecated: the global variables as the robot's lines; the flag is ignored.
  std::vector<std::string> global_variables(bool) const;

 private:
  friend struct detail::RobotAccess;
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvax::qmo
