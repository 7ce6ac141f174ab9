// The robot behind SimRobot's lock: its state, its model and what every area of
// procedures shares. Each area's own part (procedures, its share of a time step) lives in
// the area's file; nothing here locks.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "kinematics.h"
#include "robot_model.h"
#include "robot_state.h"

namespace norvax::sim {

constexpr double kDefaultAcceleration = 3.0;  // rad/s^2 where a command gives none

class Controller {
 public:
  Controller(const ModelProfile& profile, const std::string& urdf_text, const std::string& serial);

  RobotState state;

  const Kinematics& kin() const { return *kin_; }
  const std::string& urdf_text() const { return urdf_text_; }

  void Log(uint16_t level, uint32_t code, const std::string& text);
  // Enabled (safety 12 or 136) and stopped or running a program (system 4 or 5).
  bool Operational() const;
  bool ModeIn(std::initializer_list<int> modes) const;
  // The TCP of the current tool, relative to the flange.
  std::array<float, 7> CurrentTcp() const;
  void HoldPosition();
  // Ends a running plan or primitive.
  void StopPrograms();
  // False when the robot refuses that mode now (robot_control.cpp).
  bool SwitchMode(int32_t mode);
  // Mode names as the robot writes them in its log.
  static std::string ModeName(uint16_t mode);

  // Each area's share of a time step, called in this order.
  void StepWatchdog();           // robot_control.cpp
  void StepJoints(double dt);    // motion_commands.cpp
  void StepGripper(double dt);   // devices_gripper_files.cpp
  void StepPrograms(double dt);  // plans_primitives.cpp

 private:
  std::string urdf_text_;
  std::unique_ptr<Kinematics> kin_;
};

// True when floats [from, from + count) of the call all lie in [lo, hi].
bool AllIn(const RpcCall& c, std::size_t from, std::size_t count, double lo, double hi);

template <class T>
auto FindNamed(std::vector<T>& v, const std::string& name) {
  return std::find_if(v.begin(), v.end(), [&](const T& e) { return e.first == name; });
}

std::array<float, 7> ToFloat7(const PoseVec& p);
PoseVec ToPose(const std::array<float, 7>& p);
// Inverse of a rigid pose [x y z qw qx qy qz].
PoseVec InversePose(const PoseVec& p);

// Helpers shared with the control interface.
std::string FormatNumber(double v);
// (global_variables.cpp) Puts a value text in the form the robot reports it: coordinates are
// written with all 21 elements, several coordinates one after another. False when malformed.
bool NormaliseValueText(const std::string& text, std::string& out);

}  // namespace norvax::sim
