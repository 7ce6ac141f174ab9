/*
 * Reduces a raw safety-board state, a system state and the E-stop flag to one operational status,
 * plus a reason text that is null only for READY. The safety state decides first; any combination
 * not listed falls to UNKNOWN.
 */
#include "operational_status.h"

namespace norvax::qmo_client {

using qmo::OperationalStatus;

OperationalVerdict JudgeOperationalStatus(std::int16_t safety_state, std::uint16_t system_state,
                                          bool estop_released) {
  switch (safety_state) {
    case kSafetyStartup:
      return {OperationalStatus::BOOTING, "Robot still booting"};
    case kSafetyRecovery:
      return {OperationalStatus::IN_RECOVERY_STATE, "Robot in recovery state"};
    case kSafetyReduced:
      return {OperationalStatus::IN_REDUCED_STATE, "Robot in reduced state"};
    case kSafetyReleaseBrake:
      return {OperationalStatus::RELEASING_BRAKE, "Brake release in progress"};
    case kSafetyCat0Stop:
      return {OperationalStatus::CRITICAL_FAULT, "Robot has critical fault"};
    case kSafetyCat1Stop:
      // In a category 1 stop, a released E-stop means the robot is only not enabled; a held E-stop
      // is reported as the cause.
      if (estop_released) {
        return {OperationalStatus::NOT_ENABLED, "Robot not enabled"};
      }
      return {OperationalStatus::ESTOP_NOT_RELEASED, "E-Stop not released"};
    case kSafetyNormal:
    case kSafetyCat2Stop:
      // Example: a safety state of 136 (CAT_2_STOP) with system state 5 gives READY, the same as a
      // safety state of 12 (NORMAL) would.
      switch (system_state) {
        case 4:  // STOPPED_EXTERNAL_AUTO
        case 5:  // WORKING_EXTERNAL_AUTO
          return {OperationalStatus::READY, nullptr};
        case 2:
        case 6:
        case 9:
        case 11:
          return {OperationalStatus::IN_MANUAL_MODE,
                  "Robot is in [Manual] mode, need to switch to [Auto (Remote)] mode"};
        case 3:
        case 7:
        case 10:
        case 12:
          return {OperationalStatus::IN_AUTO_MODE,
                  "Robot is in regular [Auto] mode, need to switch to [Auto (Remote)] mode"};
        case 13:
        case 14:
        case 15:
          return {OperationalStatus::MINOR_FAULT, "Robot has minor fault"};
        default:
          // An unlisted system state, e.g. 8 under NORMAL, breaks out of both switches to UNKNOWN.
          break;
      }
      break;
    default:
      break;
  }
  return {OperationalStatus::UNKNOWN, "Cannot determine operational status of the robot"};
}

}  // namespace norvax::qmo_client
