// The operational status as a function of the safety-board state, the system state and the
// E-stop flag. The client's wiring of it to the robot's states is tested end to end in
// robot_control_test.

#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "operational_status.h"

namespace norvax::qmo_client {
namespace {

using qmo::OperationalStatus;

// One row of the table: the safety state, system state and E-stop flag handed to
// JudgeOperationalStatus, with the status and reason text it must return; the name also becomes
// the generated test's name.
struct StatusCase {
  std::string name;
  int safety;
  int system;
  bool estop_released;
  OperationalStatus status;
  std::string reason;  // logged with verbose; empty for READY
};

// Lets gtest print a failing row by its name instead of dumping the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const StatusCase& c) {
  return os << c.name;
}

// The verdict's reason is a pointer that is null for READY. Mapping null to an empty string lets
// every row, READY included, compare its expected text with one EXPECT_EQ.
std::string ReasonOf(const OperationalVerdict& verdict) {
  return verdict.reason == nullptr ? "" : verdict.reason;
}

class OperationalStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(OperationalStatusTest, FollowsTheSafetyAndSystemStates) {
  const StatusCase& c = GetParam();
  // The table's ints are narrowed to the signed 16-bit safety argument and the unsigned 16-bit
  // system argument. A row such as NegativeSafety therefore reaches the judge as -1 unchanged.
  const OperationalVerdict verdict = JudgeOperationalStatus(
      static_cast<std::int16_t>(c.safety), static_cast<std::uint16_t>(c.system), c.estop_released);
  EXPECT_EQ(verdict.status, c.status);
  EXPECT_EQ(ReasonOf(verdict), c.reason);
}

// Reasons shared by several rows. Each of the two mode texts is expected for two different system
// states, for example kManual for system 2 and system 11.
const std::string kUnknownReason = "Cannot determine operational status of the robot";
const std::string kManual = "Robot is in [Manual] mode, need to switch to [Auto (Remote)] mode";
const std::string kAuto = "Robot is in regular [Auto] mode, need to switch to [Auto (Remote)] mode";

// The lambda names each instance after its row, so row names must stay unique and use only
// letters, digits and underscores for gtest to accept them. ReadyStoppedExternal shows that the
// flag does not always count: safety 12, system 4 and a pressed E-stop (false) still give READY.
INSTANTIATE_TEST_SUITE_P(
    Table, OperationalStatusTest,
    ::testing::Values(
        StatusCase{"Booting", 0, 4, true, OperationalStatus::BOOTING, "Robot still booting"},
        StatusCase{"Recovery", 9, 4, true, OperationalStatus::IN_RECOVERY_STATE,
                   "Robot in recovery state"},
        StatusCase{"Reduced", 10, 4, true, OperationalStatus::IN_REDUCED_STATE,
                   "Robot in reduced state"},
        StatusCase{"ReleasingBrake", 24, 4, true, OperationalStatus::RELEASING_BRAKE,
                   "Brake release in progress"},
        StatusCase{"CriticalFault", 40, 4, true, OperationalStatus::CRITICAL_FAULT,
                   "Robot has critical fault"},
        StatusCase{"NotEnabled", 72, 14, true, OperationalStatus::NOT_ENABLED, "Robot not enabled"},
        StatusCase{"EStopPressed", 72, 4, false, OperationalStatus::ESTOP_NOT_RELEASED,
                   "E-Stop not released"},
        StatusCase{"ReadyStoppedExternal", 12, 4, false, OperationalStatus::READY, ""},
        StatusCase{"ReadyWorkingExternal", 136, 5, true, OperationalStatus::READY, ""},
        StatusCase{"Manual", 12, 2, true, OperationalStatus::IN_MANUAL_MODE, kManual},
        StatusCase{"ManualFreedrive", 136, 11, true, OperationalStatus::IN_MANUAL_MODE, kManual},
        StatusCase{"Auto", 12, 3, true, OperationalStatus::IN_AUTO_MODE, kAuto},
        StatusCase{"AutoFreedrive", 12, 12, true, OperationalStatus::IN_AUTO_MODE, kAuto},
        StatusCase{"MinorFault", 12, 14, true, OperationalStatus::MINOR_FAULT,
                   "Robot has minor fault"},
        StatusCase{"RewindExternal", 12, 8, true, OperationalStatus::UNKNOWN, kUnknownReason},
        StatusCase{"SystemRecovery", 136, 16, true, OperationalStatus::UNKNOWN, kUnknownReason},
        StatusCase{"Sync", 8, 4, true, OperationalStatus::UNKNOWN, kUnknownReason},
        StatusCase{"Transition", 14, 4, true, OperationalStatus::UNKNOWN, kUnknownReason},
        StatusCase{"NegativeSafety", -1, 4, true, OperationalStatus::UNKNOWN, kUnknownReason}),
    [](const auto& info) { return info.param.name; });

// Every system state under both safety states that consult it, and the E-stop flag, which
// counts only in CAT_1_STOP.
TEST(OperationalStatusSweep, SystemStateCountsOnlyInNormalAndCat2Stop) {
  // The status expected for safety 12 or 136 from the system state alone. Any system state not
  // listed here gives UNKNOWN; in the sweep these are 0, 1, 8, 16, 17, 255 and 65535.
  const auto expected_in_normal = [](int system) {
    switch (system) {
      case 4:
      case 5:
        return OperationalStatus::READY;
      case 2:
      case 6:
      case 9:
      case 11:
        return OperationalStatus::IN_MANUAL_MODE;
      case 3:
      case 7:
      case 10:
      case 12:
        return OperationalStatus::IN_AUTO_MODE;
      case 13:
      case 14:
      case 15:
        return OperationalStatus::MINOR_FAULT;
      default:
        return OperationalStatus::UNKNOWN;
    }
  };
  // 255 and 65535 probe values far past the listed states; 65535 is the largest value a uint16_t
  // holds, so the cast keeps it intact.
  for (int system : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 255, 65535}) {
    for (int safety : {12, 136}) {
      for (bool estop : {false, true}) {
        const auto verdict = JudgeOperationalStatus(static_cast<std::int16_t>(safety),
                                                    static_cast<std::uint16_t>(system), estop);
        // The streamed text names the combination in the failure message, because this single test
        // covers 80 combinations (20 system states, 2 safety states, 2 flags).
        EXPECT_EQ(verdict.status, expected_in_normal(system))
            << "safety " << safety << ", system " << system << ", estop released " << estop;
        // Only READY goes without a reason.
        EXPECT_EQ(verdict.reason == nullptr, verdict.status == OperationalStatus::READY);
      }
    }
    // Under kSafetyReduced the result ignores both the system state and the flag. Under
    // kSafetyCat1Stop only the flag decides: released gives NOT_ENABLED, pressed gives
    // ESTOP_NOT_RELEASED, whatever the system state.
    for (bool estop : {false, true}) {
      EXPECT_EQ(
          JudgeOperationalStatus(kSafetyReduced, static_cast<std::uint16_t>(system), estop).status,
          OperationalStatus::IN_REDUCED_STATE);
      EXPECT_EQ(
          JudgeOperationalStatus(kSafetyCat1Stop, static_cast<std::uint16_t>(system), estop).status,
          estop ? OperationalStatus::NOT_ENABLED : OperationalStatus::ESTOP_NOT_RELEASED);
    }
  }
}

}  // namespace
}  // namespace norvax::qmo_client
