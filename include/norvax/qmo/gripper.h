#pragma once

#include <memory>

#include <norvax/qmo/data.h>
#include <norvax/qmo/robot.h>

namespace norvax::qmo {

/// The gripper of a robot. Commands are published at once without a reply; Init, Grasp and
/// Move need a control mode other than IDLE.
class Gripper {
 public:
  /// Shares the connection of `robot`, which stays open while this object lives.
  explicit Gripper(const Robot& robot);
  virtual ~Gripper();
  Gripper(const Gripper&) = delete;
  Gripper& operator=(const Gripper&) = delete;
  Gripper(Gripper&&) = delete;
  Gripper& operator=(Gripper&&) = delete;

  /// Initialises the gripper (it opens fully).
  void Init();
  /// Closes with the given force [N].
  void Grasp(double force);
  /// Moves the fingers to `width` [m] at `velocity` [m/s], pressing with at most `force` [N].
  void Move(double width, double velocity, double force);
  /// Stops the gripper where it is; allowed in every mode.
  void Stop();
  /// Whether the gripper is moving.
  bool moving() const;
  /// The gripper's width, force and maximum width.
  GripperStates states() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvax::qmo
