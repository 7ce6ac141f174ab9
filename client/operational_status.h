#pragma once

#include <cstdint>

#include <norvax/qmo/mode.h>

namespace norvax::qmo_client {

// Safety-board states the client tells apart.
inline constexpr std::int16_t kSafetyStartup = 0;
inline constexpr std::int16_t kSafetyRecovery = 9;
inline constexpr std::int16_t kSafetyReduced = 10;
inline constexpr std::int16_t kSafetyNormal = 12;
inline constexpr std::int16_t kSafetyReleaseBrake = 24;
inline constexpr std::int16_t kSafetyCat0Stop = 40;
inline constexpr std::int16_t kSafetyCat1Stop = 72;
inline constexpr std::int16_t kSafetyCat2Stop = 136;

/// The operational status and the reason a verbose query logs for it (null for READY).
struct OperationalVerdict {
  qmo::OperationalStatus status;
  const char* reason;
};

/// Decides by the safety-board state; the system state counts only in NORMAL and CAT_2_STOP,
/// the E-stop flag only in CAT_1_STOP.
OperationalVerdict JudgeOperationalStatus(std::int16_t safety_state, std::uint16_t system_state,
                                          bool estop_released);

}  // namespace norvax::qmo_client
