#pragma once

#include <memory>
#include <string>
#include <vector>

#include <norvax/qmo/data.h>
#include <norvax/qmo/mode.h>

namespace norvax::qmo {

/// A connection to one robot controller, named by its serial number. The constructor returns
/// once the robot is connected and its information has been read.
class Robot {
 public:
  /// @param robot_sn serial number of the robot, e.g. "Vemor4-123456".
  /// @param network_interface_whitelist local interfaces (IP addresses) that DDS may use;
  ///        empty means all.
  explicit Robot(const std::string& robot_sn,
                 const std::vector<std::string>& network_interface_whitelist = {});
  virtual ~Robot();
  Robot(const Robot&) = delete;
  Robot& operator=(const Robot&) = delete;
  Robot(Robot&&) = delete;
  Robot& operator=(Robot&&) = delete;

  /// Whether the robot's server states are arriving.
  bool connected() const;
  /// Identity and limits read at connection.
  RobotInfo info() const;
  /// The control mode the robot last reported.
  Mode mode() const;
  /// The latest full robot states.
  RobotStates states() const;
  /// The robot's own log lines received so far, time-stamped, oldest first.
  std::vector<std::string> mu_log() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvax::qmo
