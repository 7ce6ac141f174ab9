// The in-memory robot of the stand-in controller: its state machine, its motion,
// and its answers to every procedure. Knows nothing of DDS: the server converts
// the wire messages to and from the plain records of robot_state.h. Every method
// takes the robot's lock; the areas of procedures each have their own file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "controller.h"
#include "kinematics.h"
#include "robot_model.h"
#include "robot_state.h"

namespace norvax::sim {

enum class AxisQuantity { kPosition, kVelocity, kTorque };
enum class JointLimit { kQMin, kQMax, kDqMax, kTauMax };

class SimRobot {
 public:
  SimRobot(const ModelProfile& profile, const std::string& urdf_text, const std::string& serial);

  // What comes in over the wire.
  RpcAnswer HandleRpc(const RpcCall& call);
  StringAnswer HandleStringRequest(uint16_t id);
  // Returns the mode-switch requests served before the command: the commands between two
  // switches are one run, numbered from 1 by the client.
  uint64_t ApplyMotion(const MotionCmd& cmd);
  void ApplyGripper(const GripperCmd& cmd);
  void OnHeartbeat();
  void Step(double dt);

  // What goes out.
  ServerStatesSample ServerStates();
  FloatDataSample FloatData();
  std::vector<LogEvent> TakeLogEvents();
  std::string UrdfText();
  const Kinematics& kinematics() const { return core_.kin(); }
  // A copy of everything the robot keeps.
  RobotState Snapshot();

  // The control interface's scripting, by area. Robot control:
  void SetSafetyState(int16_t state);
  void SetSystemState(uint16_t state);
  // The reported control mode, any value, bypassing the mode switch's checks.
  void ForceControlMode(uint16_t mode);
  void SetEstopReleased(bool released);
  void SetEnablingButton(bool pressed);
  void ForceProgramRunning(bool running);
  void SetWatchdog(bool on);
  // `count` events go out together, written one after the other.
  void PublishLog(uint16_t level, uint32_t code, const std::string& text, std::size_t count = 1);
  // A joint fault: system state 14, mode IDLE, programs ended, an error log event.
  void InjectFault(uint32_t code, const std::string& text);
  // Motion:
  bool SetJoints(const std::vector<double>& q);  // false unless one value per joint
  void SetMotorDrift(double velocity);
  void SetWrench(const std::array<double, 6>& wrench);
  void SetExternalAxes(AxisQuantity quantity, const std::vector<float>& values);
  // Control parameters and digital I/O:
  bool SetDigitalInput(int port, bool on);  // false outside 0..17
  void SetLoopback(bool on);
  // Model and robot information:
  void SetVersion(const std::string& version);
  // Serves `text` as the URDF from now on; none: the model's own again. The robot's own
  // kinematics keep the model's URDF.
  void ServeUrdf(std::optional<std::string> text);
  void SetReportedDof(int32_t dof);
  bool SetReportedLimit(JointLimit limit, long long joint, double value);  // false: no joint
  // Global variables (the value text as it is to be reported):
  void SetGlobalVariable(const std::string& name, const std::string& value);
  // Plans and primitives:
  void SetPlans(const std::vector<std::string>& plans);
  void SetPlanNodeDuration(double seconds);
  void SetPrimitiveDuration(double seconds);
  // Primitive states as the robot makes them (false) or scripted, at first no lines.
  void ScriptPrimitiveStates(bool scripted);
  void AddPrimitiveStateLine(const std::string& line);
  bool ScriptPlanInfo(int index, const std::string& text);  // false outside texts 0..7
  void ClearPlanInfoScript();
  // Tools: adds or replaces one and makes it the current tool.
  void PutTool(const ToolRecord& tool);
  // Devices, gripper, files:
  void SetDevice(const std::string& name, bool enabled);  // adds it when new
  void SetGripper(double width, double force, double max_width, bool moving);
  std::map<std::string, std::string> Files();

  // Direct access to the state under the lock, for tests that set up odd states.
  template <class F>
  auto WithState(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(core_.state);
  }

 private:
  std::mutex mutex_;
  Controller core_;
};

}  // namespace norvax::sim
