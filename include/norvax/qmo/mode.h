#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace norvax::qmo {

/// Control mode of the robot.
enum class Mode : std::int32_t {
  UNKNOWN = 0,
  IDLE = 1,
  RT_JOINT_TORQUE = 2,
  RT_JOINT_IMPEDANCE = 3,
  NRT_JOINT_IMPEDANCE = 4,
  RT_JOINT_POSITION = 5,
  NRT_JOINT_POSITION = 6,
  NRT_PLAN_EXECUTION = 7,
  NRT_PRIMITIVE_EXECUTION = 8,
  RT_CARTESIAN_MOTION_FORCE = 9,
  NRT_CARTESIAN_MOTION_FORCE = 10,
};

/// Why the robot is or is not operational.
enum class OperationalStatus : std::int32_t {
  UNKNOWN = 0,
  READY = 1,
  BOOTING = 2,
  ESTOP_NOT_RELEASED = 3,
  NOT_ENABLED = 4,
  RELEASING_BRAKE = 5,
  MINOR_FAULT = 6,
  CRITICAL_FAULT = 7,
  IN_REDUCED_STATE = 8,
  IN_RECOVERY_STATE = 9,
  IN_MANUAL_MODE = 10,
  IN_AUTO_MODE = 11,
};

/// Root frame of a force-control reference frame.
enum class CoordType : std::int32_t {
  WORLD = 0,
  TCP = 1,
};

/// Names of the control modes, indexed by the value of Mode.
inline const std::array<std::string, 11> kModeNames = {
    "UNKNOWN",
    "IDLE",
    "RT_JOINT_TORQUE",
    "RT_JOINT_IMPEDANCE",
    "NRT_JOINT_IMPEDANCE",
    "RT_JOINT_POSITION",
    "NRT_JOINT_POSITION",
    "NRT_PLAN_EXECUTION",
    "NRT_PRIMITIVE_EXECUTION",
    "RT_CARTESIAN_MOTION_FORCE",
    "NRT_CARTESIAN_MOTION_FORCE",
};

namespace tcz {

/// Mode numbering stored by the client and sent to the robot: the Mode values plus the
/// robot's automatic recovery.
enum class ExtCtrlMode : std::int32_t {
  UNKNOWN = 0,
  IDLE = 1,
  RT_JOINT_TORQUE = 2,
  RT_JOINT_IMPEDANCE = 3,
  NRT_JOINT_IMPEDANCE = 4,
  RT_JOINT_POSITION = 5,
  NRT_JOINT_POSITION = 6,
  NRT_PLAN_EXECUTION = 7,
  NRT_PRIMITIVE_EXECUTION = 8,
  RT_CARTESIAN_MOTION_FORCE = 9,
  NRT_CARTESIAN_MOTION_FORCE = 10,
  AUTO_RECOVERY = 11,
};

}  // namespace tcz

}  // namespace norvax::qmo
