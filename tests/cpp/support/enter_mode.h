// Brings a robot into the control mode a test case starts from.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

#include <norvax/qmo/robot.h>

namespace norvax::testing {

/// Switches the robot into `mode` for a case's set-up. The switch gives the robot six tries of
/// one round trip and 5 ms each; on a loaded machine the states that show the new mode can come
/// later than that, so a set-up switches again until the deadline: only the case's own
/// assertions decide it. Anything but that failure is thrown at once.
inline void EnterMode(qmo::Robot& robot, qmo::Mode mode,
                      std::chrono::seconds timeout = std::chrono::seconds(60)) {
  static const std::string kNotReported =
      "[norvax::qmo::Robot::SwitchMode] Failed to transit the robot into specified control mode";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    try {
      robot.SwitchMode(mode);
      return;
    } catch (const std::runtime_error& e) {
      if (e.what() != kNotReported || std::chrono::steady_clock::now() > deadline) {
        throw;
      }
    }
  }
}

}  // namespace norvax::testing
