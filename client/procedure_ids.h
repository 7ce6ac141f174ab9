/*
 * Maps each remote procedure of the operations service and each request of the string-data service
 * to the 16-bit number sent for it, and ToWire turns either enum into that number. The procedure
 * numbers are grouped in tens by area (robot control, plans and primitives, tools, devices, work
 * coordinates, upload, impedance, force control), and 4 has no entry.
 */
#pragma once

#include <cstdint>

namespace norvax::qmo_client {

/// Procedures of the operations service; the numbers are the robot's.
enum class ProcedureId : std::uint16_t {
  kEnable = 1,
  kClearFault = 2,
  kServerVersion = 3,
  kRobotUrdf = 5,
  kRobotInfo = 6,
  kSwitchCtrlMode = 7,
  kSetDigitalOutputs = 8,
  kBrake = 9,
  kReachability = 10,
  kGetGlobalVariables = 11,
  kSetGlobalVariables = 12,
  kVelocityScale = 20,
  kExecutePrimitive = 21,
  kExecutePlan = 22,
  kPlanList = 23,
  kPausePlan = 24,
  kResumePlan = 25,
  kBreakpointMode = 26,
  kStepBreakpoint = 27,
  kAddTool = 30,
  kUpdateTool = 31,
  kRemoveTool = 32,
  kSwitchTool = 33,
  kCurrentToolParams = 34,
  kNamedToolParams = 35,
  kToolList = 36,
  kDeviceList = 40,
  kEnableDevice = 41,
  kDeviceCommand = 42,
  kAddWorkCoord = 50,
  kUpdateWorkCoord = 51,
  kRemoveWorkCoord = 52,
  kWorkCoordPose = 53,
  kWorkCoordList = 54,
  kUploadFile = 60,
  kCartesianImpedance = 70,
  kJointImpedance = 71,
  kMaxContactWrench = 72,
  kNullSpacePosture = 73,
  kNullSpaceObjectives = 74,
  kForceControlAxis = 80,
  kForceControlFrame = 81,
  kPassiveForceControl = 82,
};

/// Requests of the string-data service.
enum class StringDataId : std::uint16_t {
  kKitVersion = 1,
  kPrimitiveStates = 2,
  kPlanInfo = 3,
};

// The two enums share numbers (1 is both kEnable and kKitVersion), so a wire number has meaning
// only together with the service it is sent to.
constexpr std::uint16_t ToWire(ProcedureId id) {
  return static_cast<std::uint16_t>(id);
}

constexpr std::uint16_t ToWire(StringDataId id) {
  return static_cast<std::uint16_t>(id);
}

}  // namespace norvax::qmo_client
