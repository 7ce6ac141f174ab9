#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <norvax/qmo/robot.h>

namespace norvax::qmo {

/// The work coordinates that the robot keeps: named poses [x y z qw qx qy qz]. Changes need
/// the IDLE mode.
class WorkCoord {
 public:
  /// Shares the connection of `robot`, which stays open while this object lives.
  explicit WorkCoord(const Robot& robot);
  virtual ~WorkCoord();
  WorkCoord(const WorkCoord&) = delete;
  WorkCoord& operator=(const WorkCoord&) = delete;
  WorkCoord(WorkCoord&&) = delete;
  WorkCoord& operator=(WorkCoord&&) = delete;

  /// Names of the work coordinates on the robot.
  std::vector<std::string> list() const;
  /// Whether the robot has a work coordinate of this name (case-sensitive).
  bool exist(const std::string& name) const;
  /// Pose of the named work coordinate.
  std::array<double, 7> pose(const std::string& name) const;
  /// Adds a work coordinate under a new name.
  void Add(const std::string& name, const std::array<double, 7>& pose);
  /// Replaces the pose of an existing work coordinate.
  void Update(const std::string& name, const std::array<double, 7>& pose);
  /// Removes an existing work coordinate.
  void Remove(const std::string& name);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvax::qmo
