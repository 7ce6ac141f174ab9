// Robot control end to end: the real client against the stand-in controller, asserting from
// the controller's journal what was sent.

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <norvax/qmo/robot.h>

#include "client_support.h"
#include "robot_sim_fixture.h"

namespace norvax::qmo_client {
namespace {

using qmo::Mode;
using qmo::OperationalStatus;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::EnterMode;
using testing::JournalField;
using testing::JournalNumbers;
using testing::ThrownText;
using testing::WaitUntil;

using testing::kSerial;
const std::string kPrefix = "[norvax::qmo::Robot::";
const std::string kNotReported =
    kPrefix + "SwitchMode] Failed to transit the robot into specified control mode";

// A stretch of the mode requests: one mode sent between `min` and `max` times in a row.
struct Stretch {
  int mode;
  int min;
  int max;
};

// A switch sends its mode again every 5 ms until the states show it, at most six times: how
// often depends on how fast the states arrive, so only the bounds are fixed.
Stretch Switch(int mode) {
  return {mode, 1, 6};
}
// The request that brings a robot in another mode to IDLE first: sent once.
Stretch Once(int mode) {
  return {mode, 1, 1};
}

// The requests match the stretches in order; neighbouring stretches of one mode add up.
::testing::AssertionResult MatchStretches(const std::vector<int>& sent,
                                          const std::vector<Stretch>& expected) {
  std::vector<Stretch> merged;
  for (const Stretch& e : expected) {
    if (!merged.empty() && merged.back().mode == e.mode) {
      merged.back().min += e.min;
      merged.back().max += e.max;
    } else {
      merged.push_back(e);
    }
  }
  std::vector<std::pair<int, int>> runs;  // mode, times in a row
  for (int mode : sent) {
    if (!runs.empty() && runs.back().first == mode) {
      ++runs.back().second;
    } else {
      runs.emplace_back(mode, 1);
    }
  }
  std::string text;
  for (int mode : sent) {
    text += " " + std::to_string(mode);
  }
  if (runs.size() != merged.size()) {
    return ::testing::AssertionFailure() << "mode requests:" << text;
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].first != merged[i].mode || runs[i].second < merged[i].min ||
        runs[i].second > merged[i].max) {
      return ::testing::AssertionFailure() << "mode requests:" << text;
    }
  }
  return ::testing::AssertionSuccess();
}

// A connected robot, enabled (safety state NORMAL, external automatic) unless a test says
// otherwise. Each case runs in its own process and network namespace.
class RobotControlTest : public testing::ConnectedRobotTest {
 protected:
  // Sets a state of the stand-in and waits until the client sees it.
  template <typename Pred>
  void SetAndSee(const std::string& setting, Pred seen) {
    sim_->Set(setting);
    ASSERT_TRUE(WaitUntil(seen, seconds(3))) << setting;
  }

  // Mode arguments of the mode-switch procedures received so far.
  std::vector<int> ModeRequests() {
    std::vector<int> modes;
    for (const auto& entry : sim_->Journal("rpc:7")) {
      for (double v : JournalNumbers(entry, "ints")) {
        modes.push_back(static_cast<int>(v));
      }
    }
    return modes;
  }
};

// --- Mode switch ---

TEST_F(RobotControlTest, SwitchSendsTheModeAndStoresItOnSuccess) {
  robot_->SwitchMode(Mode::NRT_JOINT_POSITION);
  EXPECT_TRUE(MatchStretches(ModeRequests(), {Switch(6)}));
  EXPECT_EQ(robot_->mode(), Mode::NRT_JOINT_POSITION);
  EXPECT_EQ(log_.Count(spdlog::level::info,
                       "[norvax::qmo::Robot] Control mode switched to [NRT_JOINT_POSITION]"),
            1);
  // The stored mode opens the mode's gate.
  robot_->SendJointPosition(std::vector<double>(7, 0.1), std::vector<double>(7, 0.0),
                            std::vector<double>(7, 0.0), std::vector<double>(7, 0.5),
                            std::vector<double>(7, 1.0));
}

// The reply leaves a second after the states that show the new mode: by then the client has
// seen them, however loaded the machine, so the one request is all it sends.
TEST_F(RobotControlTest, SwitchSendsNoMoreOnceTheStatesShowTheMode) {
  sim_->Must("fault rpc 7 1 delay 1000");
  robot_->SwitchMode(Mode::NRT_JOINT_POSITION);
  EXPECT_EQ(ModeRequests(), std::vector<int>{6});
  EXPECT_EQ(robot_->mode(), Mode::NRT_JOINT_POSITION);
}

TEST_F(RobotControlTest, SwitchToTheStoredModeSendsNothing) {
  robot_->SwitchMode(Mode::IDLE);
  robot_->Stop();
  // Even a value the switch would refuse returns quietly when it is the stored mode.
  Connect(kSerial, {"--enabled"}, {"set mode 0"});
  robot_->SwitchMode(Mode::UNKNOWN);
  EXPECT_EQ(sim_->Count("rpc"), 0u);
}

struct RefusedSwitchCase {
  std::string name;
  std::vector<std::string> settings;            // of the stand-in, before the switch
  std::function<bool(const qmo::Robot&)> seen;  // the client sees the settings
  Mode mode;
  std::string kind;  // "invalid" or "logic"
  std::string text;
};

const std::function<bool(const qmo::Robot&)> kAny = [](const qmo::Robot&) { return true; };
const std::function<bool(const qmo::Robot&)> kNotReady = [](const qmo::Robot& r) {
  return !r.operational(false);
};
const std::function<bool(const qmo::Robot&)> kReportsUnknown = [](const qmo::Robot& r) {
  return r.mode() == Mode::UNKNOWN;
};

std::ostream& operator<<(std::ostream& os, const RefusedSwitchCase& c) {
  return os << c.name;
}

class RefusedSwitchTest : public RobotControlTest,
                          public ::testing::WithParamInterface<RefusedSwitchCase> {};

TEST_P(RefusedSwitchTest, ThrowsBeforeSendingAnything) {
  const RefusedSwitchCase& c = GetParam();
  for (const auto& setting : c.settings) {
    sim_->Set(setting);
  }
  ASSERT_TRUE(WaitUntil([&] { return c.seen(*robot_); }, seconds(3)));
  const auto run = [&] { robot_->SwitchMode(c.mode); };
  const std::string text = c.kind == "invalid" ? ThrownText<std::invalid_argument>(run)
                                               : ThrownText<std::logic_error>(run);
  EXPECT_EQ(text, kPrefix + "SwitchMode] " + c.text);
  EXPECT_EQ(sim_->Count("rpc"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSwitchTest,
    ::testing::Values(
        RefusedSwitchCase{
            "Unknown", {}, kAny, Mode::UNKNOWN, "invalid", "Invalid control mode input"},
        RefusedSwitchCase{"AutoRecovery",
                          {},
                          kAny,
                          static_cast<Mode>(11),
                          "invalid",
                          "Invalid control mode input"},
        RefusedSwitchCase{
            "Negative", {}, kAny, static_cast<Mode>(-1), "invalid", "Invalid control mode input"},
        RefusedSwitchCase{"NotEnabled",
                          {"safety 72"},
                          kNotReady,
                          Mode::NRT_JOINT_POSITION,
                          "logic",
                          "Robot is not operational"},
        RefusedSwitchCase{"ManualMode",
                          {"system 2"},
                          kNotReady,
                          Mode::NRT_JOINT_POSITION,
                          "logic",
                          "Robot is not operational"},
        RefusedSwitchCase{"ReportsUnknownMode",
                          {"mode 0"},
                          kReportsUnknown,
                          Mode::NRT_JOINT_POSITION,
                          "logic",
                          "Robot is in an unknown control mode"},
        RefusedSwitchCase{"ReportsModeTwelve",
                          {"mode 12"},
                          kReportsUnknown,
                          Mode::NRT_JOINT_POSITION,
                          "logic",
                          "Robot is in an unknown control mode"},
        RefusedSwitchCase{"ReportsModeAbove16Bits",
                          {"mode 65535"},
                          kReportsUnknown,
                          Mode::NRT_JOINT_POSITION,
                          "logic",
                          "Robot is in an unknown control mode"}),
    [](const auto& info) { return info.param.name; });

TEST_F(RobotControlTest, NotOperationalLogsTheReason) {
  SetAndSee("safety 72",
            [&] { return robot_->operational_status() == OperationalStatus::NOT_ENABLED; });
  EXPECT_THROW(robot_->SwitchMode(Mode::NRT_JOINT_POSITION), std::logic_error);
  EXPECT_EQ(log_.Count(spdlog::level::warn, "[norvax::qmo::Robot::operational] Robot not enabled"),
            1);
}

TEST_F(RobotControlTest, DuskgladeRefusesTheJointModesByName) {
  Connect("Duskglade-123456", {"--enabled"});
  const std::vector<std::pair<Mode, std::string>> refused = {
      {Mode::RT_JOINT_TORQUE, "RT_JOINT_TORQUE"},
      {Mode::RT_JOINT_IMPEDANCE, "RT_JOINT_IMPEDANCE"},
      {Mode::NRT_JOINT_IMPEDANCE, "NRT_JOINT_IMPEDANCE"},
      {Mode::RT_JOINT_POSITION, "RT_JOINT_POSITION"},
      {Mode::NRT_JOINT_POSITION, "NRT_JOINT_POSITION"},
  };
  for (const auto& [mode, name] : refused) {
    EXPECT_EQ(
        ThrownText<std::invalid_argument>([&] { robot_->SwitchMode(mode); }),
        kPrefix + "SwitchMode] Control mode [" + name + "] is not yet supported on Duskglade");
  }
  EXPECT_EQ(sim_->Count("rpc"), 0u);
  robot_->SwitchMode(Mode::NRT_CARTESIAN_MOTION_FORCE);
  robot_->SwitchMode(Mode::IDLE);
  EXPECT_TRUE(MatchStretches(ModeRequests(), {Switch(10), Once(1), Switch(1)}));
}

TEST_F(RobotControlTest, RobotInAnotherModeIsBroughtToIdleFirst) {
  SetAndSee("mode 6", [&] { return robot_->mode() == Mode::NRT_JOINT_POSITION; });
  robot_->SwitchMode(Mode::NRT_PLAN_EXECUTION);
  EXPECT_TRUE(MatchStretches(ModeRequests(), {Once(1), Switch(7)}));
  EXPECT_EQ(log_.Count(spdlog::level::debug,
                       "[norvax::qmo::Robot] Time taken to decelerate and stop the robot: 10 ms"),
            1);
}

TEST_F(RobotControlTest, ARobotReportingAutoRecoveryIsBroughtToIdleFirst) {
  SetAndSee("mode 11", [&] { return static_cast<int>(robot_->mode()) == 11; });
  robot_->SwitchMode(Mode::NRT_JOINT_POSITION);
  EXPECT_TRUE(MatchStretches(ModeRequests(), {Once(1), Switch(6)}));
}

TEST_F(RobotControlTest, StopWaitEndsAfter700MsWhenTheRobotKeepsMoving) {
  sim_->Set("mode 6");
  SetAndSee("moving 0.5", [&] { return !robot_->stopped(); });
  ASSERT_TRUE(WaitUntil([&] { return robot_->mode() == Mode::NRT_JOINT_POSITION; }, seconds(3)));
  const auto before = std::chrono::steady_clock::now();
  robot_->SwitchMode(Mode::NRT_PLAN_EXECUTION);
  // The logged figure comes from counting polls; the time is what the robot is given to stop.
  EXPECT_GE(
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - before).count(),
      650);
  EXPECT_EQ(log_.Count(spdlog::level::debug,
                       "[norvax::qmo::Robot] Time taken to decelerate and stop the robot: 700 ms"),
            1);
  EXPECT_EQ(robot_->mode(), Mode::NRT_PLAN_EXECUTION);
}

TEST_F(RobotControlTest, ARobotThatNeverSwitchesGetsExactlySixRequests) {
  sim_->Must("fault rpc 7 * ignore");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { robot_->SwitchMode(Mode::NRT_JOINT_POSITION); }),
            kPrefix + "SwitchMode] Failed to transit the robot into specified control mode");
  EXPECT_EQ(ModeRequests(), std::vector<int>(6, 6));
  // The stored mode is unchanged: the mode's commands stay refused.
  EXPECT_THROW(robot_->SendJointPosition(std::vector<double>(7, 0.0), std::vector<double>(7, 0.0),
                                         std::vector<double>(7, 0.0), std::vector<double>(7, 0.5),
                                         std::vector<double>(7, 1.0)),
               std::logic_error);
}

TEST_F(RobotControlTest, ARobotThatSwitchesOnTheSixthRequestCompletesTheSwitch) {
  // The sixth request is the last: a loaded machine can bring its states later than the 5 ms
  // the client waits. Then the robot is in the mode and the client is not, and the case starts
  // again from a robot in IDLE; a client that sends fewer than six fails at every try.
  for (int attempt = 1;; ++attempt) {
    sim_->Must("fault rpc 7 5 ignore");
    try {
      robot_->SwitchMode(Mode::NRT_JOINT_POSITION);
      break;
    } catch (const std::runtime_error& e) {
      ASSERT_EQ(e.what(), kNotReported);
      ASSERT_EQ(ModeRequests(), std::vector<int>(6, 6));
      ASSERT_LT(attempt, 20) << "the sixth request's states never came in time";
    }
    sim_->Must("fault clear");
    SetAndSee("mode 1", [&] { return robot_->mode() == Mode::IDLE; });
    sim_->ClearJournal();
  }
  EXPECT_EQ(ModeRequests(), std::vector<int>(6, 6));
  EXPECT_EQ(robot_->mode(), Mode::NRT_JOINT_POSITION);
}

TEST_F(RobotControlTest, DisconnectionStoresIdle) {
  EnterMode(*robot_, Mode::NRT_JOINT_POSITION);
  sim_->Must("states off");
  ASSERT_TRUE(WaitUntil([&] { return !robot_->connected(); }, seconds(5)));
  sim_->Must("states on");
  ASSERT_TRUE(WaitUntil([&] { return robot_->connected(); }, seconds(5)));
  EXPECT_THROW(robot_->SendJointPosition(std::vector<double>(7, 0.0), std::vector<double>(7, 0.0),
                                         std::vector<double>(7, 0.0), std::vector<double>(7, 0.5),
                                         std::vector<double>(7, 1.0)),
               std::logic_error);
}

// --- Stop, enable, brakes ---

// After a gap in the states the stored mode is IDLE, but the robot still reports its motion
// mode: Stop brings it to IDLE all the same.
TEST_F(RobotControlTest, StopAfterAGapInTheStatesStopsARobotStillInMotionMode) {
  EnterMode(*robot_, Mode::NRT_JOINT_POSITION);
  sim_->Must("states off");
  ASSERT_TRUE(WaitUntil([&] { return !robot_->connected(); }, seconds(5)));
  sim_->Must("states on");
  ASSERT_TRUE(WaitUntil([&] { return robot_->connected(); }, seconds(5)));
  ASSERT_TRUE(WaitUntil([&] { return robot_->mode() == Mode::NRT_JOINT_POSITION; }, seconds(5)));
  sim_->ClearJournal();
  robot_->Stop();
  EXPECT_TRUE(MatchStretches(ModeRequests(), {Once(1), Switch(1)}));
  EXPECT_EQ(robot_->mode(), Mode::IDLE);

  // Lost for good: the robot cannot be told to stop, and Stop says so.
  EnterMode(*robot_, Mode::NRT_JOINT_POSITION);
  sim_->Must("states off");
  ASSERT_TRUE(WaitUntil([&] { return !robot_->connected(); }, seconds(5)));
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { robot_->Stop(); }),
            kPrefix + "Stop] Failed to stop the robot");
}

TEST_F(RobotControlTest, StopSwitchesToIdleAndDoesNothingInIdle) {
  robot_->Stop();
  EXPECT_EQ(sim_->Count("rpc"), 0u);
  EnterMode(*robot_, Mode::NRT_JOINT_POSITION);
  sim_->ClearJournal();
  robot_->Stop();
  // The robot was not in IDLE, so it is brought there first, then switched.
  EXPECT_TRUE(MatchStretches(ModeRequests(), {Once(1), Switch(1)}));
  EXPECT_EQ(robot_->mode(), Mode::IDLE);
}

TEST_F(RobotControlTest, StopThatCannotSwitchFails) {
  EnterMode(*robot_, Mode::NRT_JOINT_POSITION);
  sim_->Must("fault rpc 7 * ignore");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { robot_->Stop(); }),
            kPrefix + "Stop] Failed to stop the robot");
}

TEST_F(RobotControlTest, EnableSendsTheProcedureAndWarnsOfAPressedEStop) {
  Connect(kSerial, {});
  robot_->Enable();
  EXPECT_EQ(sim_->Count("rpc:1"), 1u);
  EXPECT_TRUE(WaitUntil([&] { return robot_->operational(false); }, seconds(3)));

  SetAndSee("estop_released 0", [&] { return !robot_->estop_released(); });
  // The stand-in refuses to enable with the E-stop pressed.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { robot_->Enable(); }),
            kPrefix + "Enable] Failed to deliver the request");
  EXPECT_EQ(log_.Count(spdlog::level::warn, kPrefix + "Enable] E-stop is not released"), 1);
  EXPECT_EQ(sim_->Count("rpc:1"), 2u);
}

TEST_F(RobotControlTest, EnableNeedsAConnection) {
  sim_->Must("states off");
  ASSERT_TRUE(WaitUntil([&] { return !robot_->connected(); }, seconds(5)));
  EXPECT_EQ(ThrownText<std::logic_error>([&] { robot_->Enable(); }),
            kPrefix + "Enable] Robot is not connected");
  EXPECT_EQ(sim_->Count("rpc"), 0u);
}

TEST_F(RobotControlTest, BrakesAreForMedicalRobotsOnly) {
  // The model is tested before the motion.
  sim_->Set("moving 1");
  EXPECT_EQ(ThrownText<std::logic_error>([&] { robot_->Brake(true); }),
            kPrefix + "Brake] This function is only available to medical robots");
  EXPECT_EQ(sim_->Count("rpc"), 0u);
}

TEST_F(RobotControlTest, BrakesOfAMedicalRobot) {
  Connect("Vemor4M-123456", {"--enabled"});
  robot_->Brake(true);
  robot_->Brake(false);
  const auto sent = sim_->Journal("rpc:9");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(JournalNumbers(sent[0], "ints"), std::vector<double>{1});
  EXPECT_EQ(JournalNumbers(sent[1], "ints"), std::vector<double>{0});

  sim_->Must("fault rpc 9 1 fail");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { robot_->Brake(false); }),
            kPrefix + "Brake] Failed to release the robot brakes");

  SetAndSee("moving 0.5", [&] { return !robot_->stopped(); });
  EXPECT_EQ(ThrownText<std::logic_error>([&] { robot_->Brake(true); }),
            kPrefix + "Brake] Robot is not fully stopped");
  EXPECT_EQ(sim_->Count("rpc:9"), 3u);
}

TEST_F(RobotControlTest, StoppedMeansEveryMotorBelowTheThreshold) {
  SetAndSee("moving 0.016", [&] {
    const auto dtheta = robot_->states().dtheta;
    return !dtheta.empty() && dtheta[0] > 0.0;
  });
  EXPECT_TRUE(robot_->stopped());
  SetAndSee("moving 0.02", [&] { return !robot_->stopped(); });
  SetAndSee("moving -0.02", [&] { return !robot_->stopped(); });
  SetAndSee("moving 0", [&] { return robot_->stopped(); });
}

// --- Operational status and flags ---

// The mapping itself is tested as a function in operational_status_test; here the three
// states it reads come from the robot, and only the verbose form logs.
TEST_F(RobotControlTest, OperationalStatusReadsTheRobotsStates) {
  const auto logged = [&] {
    return log_.WithPrefix(spdlog::level::warn, "[norvax::qmo::Robot::operational]");
  };
  EXPECT_EQ(robot_->operational_status(), OperationalStatus::READY);
  EXPECT_TRUE(robot_->operational(true));
  EXPECT_TRUE(logged().empty());

  // The E-stop flag, from the float data, in CAT_1_STOP.
  sim_->Set("estop_released 0");
  SetAndSee("safety 72",
            [&] { return robot_->operational_status() == OperationalStatus::ESTOP_NOT_RELEASED; });
  EXPECT_FALSE(robot_->operational(false));
  EXPECT_TRUE(logged().empty());
  EXPECT_FALSE(robot_->operational(true));
  EXPECT_EQ(logged(),
            std::vector<std::string>{"[norvax::qmo::Robot::operational] E-Stop not released"});

  // The system state, from the float data, under the safety state of the server states.
  sim_->Set("system 2");
  SetAndSee("safety 136",
            [&] { return robot_->operational_status() == OperationalStatus::IN_MANUAL_MODE; });
  SetAndSee("system 5", [&] { return robot_->operational_status() == OperationalStatus::READY; });
  EXPECT_TRUE(robot_->operational(true));
  EXPECT_EQ(logged().size(), 1u);
}

TEST_F(RobotControlTest, FlagsFollowTheStates) {
  EXPECT_FALSE(robot_->busy());
  SetAndSee("program_running 1", [&] { return robot_->busy(); });
  SetAndSee("system 15", [&] { return robot_->fault(); });
  SetAndSee("system 12", [&] { return !robot_->fault(); });
  SetAndSee("safety 10", [&] { return robot_->reduced() && !robot_->recovery(); });
  SetAndSee("safety 9", [&] { return robot_->recovery() && !robot_->reduced(); });
  SetAndSee("estop_released 0", [&] { return !robot_->estop_released(); });
  SetAndSee("enabling 1", [&] { return robot_->enabling_button_pressed(); });
}

// --- Fault clearing ---

TEST_F(RobotControlTest, ClearFaultWithTimeoutZeroReturnsFalseOnceDelivered) {
  SetAndSee("system 14", [&] { return robot_->fault(); });
  EXPECT_FALSE(robot_->ClearFault(0));
  EXPECT_EQ(sim_->Count("rpc:2"), 1u);
}

TEST_F(RobotControlTest, ClearFaultPollsEverySecondUntilTheFaultIsGone) {
  SetAndSee("system 14", [&] { return robot_->fault(); });
  // The robot takes the request but clears the fault only during the second second.
  sim_->Must("fault rpc 2 1 ignore");
  std::thread clearer([&] {
    std::this_thread::sleep_for(milliseconds(1400));
    sim_->Set("system 4");
  });
  const auto start = std::chrono::steady_clock::now();
  const bool cleared = robot_->ClearFault(5);
  const auto took = std::chrono::steady_clock::now() - start;
  clearer.join();
  EXPECT_TRUE(cleared);
  // Seen at the second poll, not before and not at the end of the timeout.
  EXPECT_GE(took, seconds(2));
  EXPECT_LT(took, seconds(4));
}

TEST_F(RobotControlTest, ClearFaultThatStaysReturnsFalseAfterTheTimeout) {
  SetAndSee("system 13", [&] { return robot_->fault(); });
  sim_->Must("fault rpc 2 1 ignore");
  EXPECT_FALSE(robot_->ClearFault(1));
}

TEST_F(RobotControlTest, ClearFaultThatIsNotDeliveredThrows) {
  sim_->Must("fault rpc 2 1 fail");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { robot_->ClearFault(3); }),
            kPrefix + "ClearFault] Failed to deliver the request");
}

// --- Automatic recovery ---

// The robot reports joint 0 above and joint 1 below the limits it gave at connection.
class AutoRecoveryTest : public RobotControlTest {
 protected:
  void SetUp() override {
    Connect(kSerial, {"--enabled"}, {"set limit q_max 0 0.5", "set limit q_min 1 0.5"});
  }

  void OutOfLimits() {
    sim_->Set("joints 0.8 0.2 0 1.2 0 1.5 0");
    SetAndSee("safety 9", [&] { return robot_->recovery(); });
    ASSERT_TRUE(WaitUntil([&] { return robot_->states().q[0] > 0.7; }, seconds(3)));
  }
};

TEST_F(AutoRecoveryTest, CommandsJointsBackInsideTheirLimits) {
  OutOfLimits();
  robot_->RunAutoRecovery();
  EXPECT_TRUE(MatchStretches(ModeRequests(), {Switch(11)}));
  const auto commands = sim_->Journal("motion");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(JournalField(commands[0], "seq"), "1");
  const auto position = JournalNumbers(commands[0], "position");
  const std::vector<double> expected = {0.5 - 0.18, 0.5 + 0.18, 0, 1.2, 0, 1.5, 0};
  ASSERT_EQ(position.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_NEAR(position[i], expected[i], 1e-5) << "joint " << i;
  }
  for (double v : JournalNumbers(commands[0], "max_velocity")) {
    EXPECT_NEAR(v, 0.18, 1e-6);
  }
  EXPECT_EQ(JournalNumbers(commands[0], "max_acceleration"), std::vector<double>(7, 0.5));
  EXPECT_EQ(JournalNumbers(commands[0], "velocity"), std::vector<double>(7, 0.0));
  EXPECT_EQ(log_.Count(spdlog::level::info,
                       kPrefix + "RunAutoRecovery] Automatic recovery complete, please reboot the "
                                 "robot"),
            1);
  // The stored mode is untouched: still IDLE.
  EXPECT_THROW(robot_->SetVelocityScale(50), std::logic_error);
}

TEST_F(AutoRecoveryTest, OutsideRecoveryStateDoesNothing) {
  robot_->RunAutoRecovery();
  EXPECT_EQ(
      log_.Count(spdlog::level::warn, kPrefix + "RunAutoRecovery] Robot system is not in recovery "
                                                "state, nothing to be done"),
      1);
  EXPECT_EQ(sim_->Count("all"), 0u);
}

TEST_F(AutoRecoveryTest, ARobotThatDoesNotEnterRecoveryModeFailsAfterSixRequests) {
  OutOfLimits();
  sim_->Must("fault rpc 7 * ignore");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { robot_->RunAutoRecovery(); }),
            kPrefix + "RunAutoRecovery] Failed to enter automatic recovery mode");
  EXPECT_EQ(ModeRequests(), std::vector<int>(6, 11));
  EXPECT_EQ(sim_->Count("motion"), 0u);
}

TEST_F(AutoRecoveryTest, TheWaitEndsWhenTheRobotIsLost) {
  OutOfLimits();
  sim_->Set("moving 1");
  std::thread lose([&] {
    sim_->WaitFor("motion", 1);
    sim_->Must("states off");
  });
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { robot_->RunAutoRecovery(); }),
            kPrefix + "RunAutoRecovery] Connection to the robot lost during automatic recovery");
  lose.join();
}

// The positions are read again once the robot is in recovery mode: positions that are no
// longer finite by then give no target either.
TEST_F(AutoRecoveryTest, PositionsLostDuringTheSwitchAreNotSent) {
  OutOfLimits();
  // The robot takes the mode at once but answers late; meanwhile its positions turn NaN.
  sim_->Must("fault rpc 7 1 delay 1900");
  bool lost_before_the_answer = false;
  std::thread lose([&] {
    if (!sim_->WaitFor("rpc:7", 1)) return;
    sim_->Set("joints 0.8 nan 0 1.2 0 1.5 0");
    lost_before_the_answer =
        WaitUntil([&] { return std::isnan(robot_->states().q[1]); }, milliseconds(1500));
  });
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { robot_->RunAutoRecovery(); }),
            kPrefix + "RunAutoRecovery] Joint positions of the robot are not known");
  lose.join();
  ASSERT_TRUE(lost_before_the_answer);
  EXPECT_EQ(ModeRequests(), std::vector<int>{11});
  EXPECT_EQ(sim_->Count("motion"), 0u);
}

TEST_F(AutoRecoveryTest, NeverCommandsPositionsNoSampleHasFilled) {
  // No float data at all: the client knows no joint positions.
  Connect(kSerial, {"--enabled"}, {"float off", "set safety 9"});
  ASSERT_TRUE(WaitUntil([&] { return robot_->recovery(); }, seconds(3)));
  sim_->ClearJournal();
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { robot_->RunAutoRecovery(); }),
            kPrefix + "RunAutoRecovery] Joint positions of the robot are not known");
  // Refused before anything is sent: the robot is not even switched to recovery mode.
  EXPECT_EQ(sim_->Count("all"), 0u);
}

struct NonFiniteRecoveryCase {
  std::string name;
  std::vector<std::string> settings;  // scripted before the client connects
  std::string joints;                 // reported positions
  std::string error;
};

std::ostream& operator<<(std::ostream& os, const NonFiniteRecoveryCase& c) {
  return os << c.name;
}

class NonFiniteRecoveryTest : public RobotControlTest,
                              public ::testing::WithParamInterface<NonFiniteRecoveryCase> {
 protected:
  void SetUp() override {}
};

// What the robot reports is input: a position or limit that is not finite gives no target,
// and the robot is not even switched to recovery mode.
TEST_P(NonFiniteRecoveryTest, SendsNothing) {
  const NonFiniteRecoveryCase& c = GetParam();
  std::vector<std::string> settings = c.settings;
  settings.push_back("set joints " + c.joints);
  settings.push_back("set safety 9");
  Connect(kSerial, {"--enabled"}, settings);
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto q = robot_->states().q;
        return robot_->recovery() && q.size() == 7 && std::abs(q[3] - 1.2) < 1e-5;
      },
      seconds(5)));
  sim_->ClearJournal();
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { robot_->RunAutoRecovery(); }),
            kPrefix + "RunAutoRecovery] " + c.error);
  EXPECT_EQ(sim_->Count("all"), 0u);
  EXPECT_EQ(log_.Count(spdlog::level::info, kPrefix + "RunAutoRecovery] Automatic recovery "
                                                      "in progress ..."),
            0);
}

const std::string kPositionsUnknown = "Joint positions of the robot are not known";
const std::string kTargetNotFinite =
    "Joint limits of the robot give a recovery target that is not finite";

INSTANTIATE_TEST_SUITE_P(
    Reported, NonFiniteRecoveryTest,
    ::testing::Values(
        NonFiniteRecoveryCase{"NanPosition", {}, "0 nan 0 1.2 0 0 0", kPositionsUnknown},
        NonFiniteRecoveryCase{"InfinitePosition", {}, "0 0 inf 1.2 0 0 0", kPositionsUnknown},
        NonFiniteRecoveryCase{
            "NegativeInfinitePosition", {}, "-inf 0 0 1.2 0 0 0", kPositionsUnknown},
        NonFiniteRecoveryCase{
            "InfiniteLowerLimit", {"set limit q_min 1 inf"}, "0 0 0 1.2 0 0 0", kTargetNotFinite},
        NonFiniteRecoveryCase{"NegativeInfiniteUpperLimit",
                              {"set limit q_max 0 -inf"},
                              "0 0 0 1.2 0 0 0",
                              kTargetNotFinite}),
    [](const ::testing::TestParamInfo<NonFiniteRecoveryCase>& info) { return info.param.name; });

// --- Velocity scale ---

TEST_F(RobotControlTest, VelocityScaleInProgramModesUpTo100) {
  // The mode is tested before the value.
  EXPECT_EQ(ThrownText<std::logic_error>([&] { robot_->SetVelocityScale(101); }),
            kPrefix + "SetVelocityScale] Robot is not in an applicable control mode");
  for (Mode mode : {Mode::NRT_PLAN_EXECUTION, Mode::NRT_PRIMITIVE_EXECUTION}) {
    EnterMode(*robot_, mode);
    robot_->SetVelocityScale(100);
    robot_->SetVelocityScale(0);
    EXPECT_EQ(ThrownText<std::invalid_argument>([&] { robot_->SetVelocityScale(101); }),
              kPrefix + "SetVelocityScale] Input parameter [velocity_scale] cannot exceed 100%");
  }
  std::vector<double> sent;
  for (const auto& entry : sim_->Journal("rpc:20")) {
    sent.push_back(JournalNumbers(entry, "ints").at(0));
  }
  EXPECT_EQ(sent, (std::vector<double>{100, 0, 100, 0}));

  sim_->Must("fault rpc 20 1 noreply");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { robot_->SetVelocityScale(10); }),
            kPrefix + "SetVelocityScale] Failed to deliver the request");
}

}  // namespace
}  // namespace norvax::qmo_client
