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

 private:
  friend struct detail::RobotAccess;
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvax::qmo
