// Motion commands end to end: gates, size checks and the messages as the stand-in controller
// received them.

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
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
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::JournalField;
using testing::JournalNumbers;
using testing::ThrownText;
using testing::WaitUntil;

// Drives each motion command of qmo::Robot against a connected simulated controller and checks
// what arrived, through the simulator's "motion" journal. Each test enters a control mode with
// testing::EnterMode, calls commands, then reads the journal entries with JournalField and
// JournalNumbers. sim_->ClearJournal between steps keeps earlier traffic out of a count. Each
// refused call is checked for its exact exception text, built from kPrefix plus the method name.
// Where a test then calls OnlyArrival, it also checks that the refusal sent nothing: the next
// accepted command must arrive alone and carry sequence number 1. Parameterised suites run one
// test body over tables of commands, field layouts and wrong sizes.
const std::string kPrefix = "[norvax::qmo::Robot::";
// A valid seven-element pose shared by every Cartesian call;
// CartesianCommandsFillTheirFieldsAndLeaveTheRestZero expects it back unchanged in the "pose"
// field.
const std::array<double, 7> kPose = {0.4, 0.1, 0.5, 0.0, 1.0, 0.0, 0.0};
// Six distinct values, so a swapped or dropped wrench element shows in the exact journal
// comparison.
const std::array<double, 6> kWrench = {1, 2, 3, 0.1, 0.2, 0.3};

// n defaults to 7, the joint count the size checks here accept; tests pass 6 for Cartesian
// six-vectors or for deliberately wrong sizes.
std::vector<double> Joints(double value, std::size_t n = 7) {
  return std::vector<double>(n, value);
}

// Adds journal helpers to a fixture that is already connected, where sim_ is the simulator and
// robot_ the client under test.
class MotionTest : public testing::ConnectedRobotTest {
 protected:
  // The motion commands received, after waiting for n of them.
  std::vector<std::string> Received(std::size_t n) {
    // A failed wait is recorded but not fatal, so the journal is returned as it stands and each
    // caller asserts its size itself.
    EXPECT_TRUE(sim_->WaitFor("motion", n, seconds(5))) << "waiting for " << n;
    return sim_->Journal("motion");
  }

  // Joint positions near the robot's present ones: a target every mode accepts.
  std::vector<double> Here() { return robot_->states().q; }

  // After refused calls, sends one command that must arrive alone and numbered 1: the refused
  // calls sent nothing and took no number. Returns what arrived.
  std::string OnlyArrival(const std::function<void()>& send) {
    send();
    // The one accepted command must show up within five seconds.
    EXPECT_TRUE(sim_->WaitFor("motion", 1, seconds(5)));
    // Anything published before it has had its time to arrive too.
    EXPECT_FALSE(sim_->WaitFor("motion", 2, milliseconds(300)));
    const auto received = sim_->Journal("motion");
    // More than one entry means a refused call reached the controller; zero means the accepted one
    // never arrived.
    if (received.size() != 1u) {
      ADD_FAILURE() << "motion commands received: " << received.size();
      // Returns the latest entry, or an empty text when none arrived, so callers can still read
      // fields from the result.
      return received.empty() ? std::string() : received.back();
    }
    // Sequence 1 proves the refused calls consumed no number before the accepted one.
    EXPECT_EQ(JournalField(received[0], "seq"), "1");
    return received[0];
  }
};

// One call of each command, with valid arguments.
struct Command {
  // Used both as the test-name suffix and inside the expected refusal text.
  std::string name;
  // Receives the robot and the positions from Here(); the joint-position commands use them as
  // their target and the others ignore them.
  std::function<void(qmo::Robot&, const std::vector<double>&)> call;
  std::vector<Mode> modes;  // where it is accepted
};

// Lets gtest print a failing parameter by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const Command& c) {
  return os << c.name;
}

// The test enters each listed mode in turn; a command is exercised only in IDLE and in the modes
// listed for it here.
const std::vector<Command> kCommands = {
    {"StreamJointTorque",
     [](qmo::Robot& r, const std::vector<double>&) { r.StreamJointTorque(Joints(0.5)); },
     {Mode::RT_JOINT_TORQUE}},
    {"StreamJointPosition",
     [](qmo::Robot& r, const std::vector<double>& q) {
       // Zero velocities and accelerations with the present positions as target.
       r.StreamJointPosition(q, Joints(0.0), Joints(0.0));
     },
     {Mode::RT_JOINT_IMPEDANCE, Mode::RT_JOINT_POSITION}},
    {"SendJointPosition",
     [](qmo::Robot& r, const std::vector<double>& q) {
       // Present positions as target, zero velocity and acceleration, max velocity 0.5 and max
       // acceleration 1.0 on every joint.
       r.SendJointPosition(q, Joints(0.0), Joints(0.0), Joints(0.5), Joints(1.0));
     },
     {Mode::NRT_JOINT_IMPEDANCE, Mode::NRT_JOINT_POSITION}},
    {"StreamCartesianMotionForce",
     [](qmo::Robot& r, const std::vector<double>&) { r.StreamCartesianMotionForce(kPose); },
     {Mode::RT_CARTESIAN_MOTION_FORCE}},
    {"SendCartesianMotionForce",
     [](qmo::Robot& r, const std::vector<double>&) { r.SendCartesianMotionForce(kPose); },
     {Mode::NRT_CARTESIAN_MOTION_FORCE}},
};

// Instantiated once per kCommands entry.
class EachCommandTest : public MotionTest, public ::testing::WithParamInterface<Command> {};

TEST_P(EachCommandTest, IsRefusedInIdleWithItsNameAndAcceptedInItsModes) {
  const Command& c = GetParam();
  const std::vector<double> q = Here();
  // This runs before any EnterMode, in the mode the test name calls IDLE; the refusal there is a
  // logic_error naming the method.
  EXPECT_EQ(ThrownText<std::logic_error>([&] { c.call(*robot_, q); }),
            kPrefix + c.name + "] Robot is not in an applicable control mode");
  // Running total of commands sent; the journal is not cleared between modes, so indices keep
  // growing, e.g. 2 then 4 for StreamJointPosition's two modes.
  std::size_t sent = 0;
  for (Mode mode : c.modes) {
    testing::EnterMode(*robot_, mode);
    // Two calls per mode show that the numbering continues from 1 to 2 within one mode.
    c.call(*robot_, q);
    c.call(*robot_, q);
    sent += 2;
    // Waits for the running total, not just this mode's two commands.
    const auto received = Received(sent);
    ASSERT_EQ(received.size(), sent);
    // Numbered from 1 again after each switch; the refusal in IDLE took no number.
    EXPECT_EQ(JournalField(received[sent - 2], "seq"), "1");
    EXPECT_EQ(JournalField(received[sent - 1], "seq"), "2");
  }
}

// Names each instance by its command, so a failure reads as .../StreamJointTorque rather than a
// bare index.
INSTANTIATE_TEST_SUITE_P(Commands, EachCommandTest, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return info.param.name; });

// Distinct values within every array and between arrays: a mix-up of fields or of joints shows.
const std::vector<double> kTorques = {1, 2, 3, 4, 5, 6, 7};
const std::vector<double> kVelocities = {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875};
const std::vector<double> kAccelerations = {-1.5, -2.5, -3.5, -4.5, -5.5, -6.5, -7.5};
const std::vector<double> kMaxVelocities = {0.0625, 0.1875, 0.3125, 0.4375, 0.5625, 0.6875, 0.8125};
// 8 to 14 stay clear of the torques 1 to 7, so a max_acceleration value cannot pass for a torque
// value.
const std::vector<double> kMaxAccelerations = {8, 9, 10, 11, 12, 13, 14};

// One joint command and every field it is expected to set in the message that arrives.
struct JointCase {
  std::string name;
  Mode mode;
  std::function<void(qmo::Robot&, const std::vector<double>& q)> call;
  bool sends_position;                                // the present positions q
  std::map<std::string, std::vector<double>> arrays;  // the other arrays sent; the rest zero
  // Expected journal text of the flag, "0" or "1".
  std::string disable_gravity_comp;
  std::string disable_soft_limit;
};

std::ostream& operator<<(std::ostream& os, const JointCase& c) {
  return os << c.name;
}

// Instantiated over the four JointCase rows below.
class JointFieldsTest : public MotionTest, public ::testing::WithParamInterface<JointCase> {};

TEST_P(JointFieldsTest, FillTheirFieldsAndLeaveTheRestZero) {
  const JointCase& c = GetParam();
  // A Cartesian command first: the switch must clear what it left in the held message.
  testing::EnterMode(*robot_, Mode::RT_CARTESIAN_MOTION_FORCE);
  // Nonzero wrench, velocity and acceleration, so any of them left over would show in the joint
  // message.
  robot_->StreamCartesianMotionForce(kPose, kWrench, {0.1, 0, 0, 0, 0, 0}, {0, 0.2, 0, 0, 0, 0});
  // Fatal if it fails, so a missing Cartesian command stops the case before its leftovers are
  // judged.
  ASSERT_TRUE(sim_->WaitFor("motion", 1, seconds(5)));
  testing::EnterMode(*robot_, c.mode);
  // Cleared only after the second switch, so Received(1) sees just the joint command.
  sim_->ClearJournal();
  const std::vector<double> q = Here();
  c.call(*robot_, q);
  const auto received = Received(1);
  ASSERT_EQ(received.size(), 1u);
  const std::string& sent = received[0];

  // The present positions may not survive the narrowing to single precision exactly, hence the
  // 1e-5 tolerance in the loop below.
  const auto position = JournalNumbers(sent, "position");
  ASSERT_EQ(position.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_NEAR(position[i], c.sends_position ? q[i] : 0.0, 1e-5) << "joint " << i;
  }
  // These arrays hold values exact in single precision (multiples of 1/16, integers, halves), so
  // they compare with plain equality.
  for (const char* field :
       {"torque", "velocity", "acceleration", "max_velocity", "max_acceleration"}) {
    const auto it = c.arrays.find(field);
    EXPECT_EQ(JournalNumbers(sent, field), it == c.arrays.end() ? Joints(0.0) : it->second)
        << field;
  }
  // Flags arrive as the texts "0" or "1".
  EXPECT_EQ(JournalField(sent, "disable_gravity_comp"), c.disable_gravity_comp);
  EXPECT_EQ(JournalField(sent, "disable_soft_limit"), c.disable_soft_limit);
  // The pose is seven entries, so Joints(0.0) of length 7 also serves as its zero.
  EXPECT_EQ(JournalNumbers(sent, "pose"), Joints(0.0));
  // The Cartesian six-vectors must all be zero after the switch to a joint mode.
  for (const char* field : {"wrench", "cart_velocity", "cart_acceleration"}) {
    EXPECT_EQ(JournalNumbers(sent, field), Joints(0.0, 6)) << field;
  }
  // The four Cartesian scalar limits print as "0" when cleared.
  for (const char* field :
       {"max_linear_vel", "max_angular_vel", "max_linear_acc", "max_angular_acc"}) {
    EXPECT_EQ(JournalField(sent, field), "0") << field;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, JointFieldsTest,
    ::testing::Values(
        // Each flag both ways, and the two never alike, so neither a swap nor a constant passes.
        JointCase{"TorqueWithGravityCompensation",
                  Mode::RT_JOINT_TORQUE,
                  [](qmo::Robot& r, const std::vector<double>&) {
                    // With (true, false) the journal expects disable_gravity_comp "0" and
                    // disable_soft_limit "1": each bool arrives as the negation of its flag.
                    r.StreamJointTorque(kTorques, true, false);
                  },
                  false,
                  {{"torque", kTorques}},
                  "0",
                  "1"},
        JointCase{"TorqueWithSoftLimits",
                  Mode::RT_JOINT_TORQUE,
                  [](qmo::Robot& r, const std::vector<double>&) {
                    r.StreamJointTorque(kTorques, false, true);
                  },
                  false,
                  {{"torque", kTorques}},
                  "1",
                  "0"},
        JointCase{"StreamedPosition",
                  Mode::RT_JOINT_POSITION,
                  [](qmo::Robot& r, const std::vector<double>& q) {
                    // Real-time streaming carries velocity and acceleration but no limits, so both
                    // max arrays must stay zero.
                    r.StreamJointPosition(q, kVelocities, kAccelerations);
                  },
                  true,
                  {{"velocity", kVelocities}, {"acceleration", kAccelerations}},
                  "0",
                  "0"},
        JointCase{"SentPosition",
                  Mode::NRT_JOINT_POSITION,
                  [](qmo::Robot& r, const std::vector<double>& q) {
                    // The only case here that fills max_velocity and max_acceleration.
                    r.SendJointPosition(q, kVelocities, kAccelerations, kMaxVelocities,
                                        kMaxAccelerations);
                  },
                  true,
                  {{"velocity", kVelocities},
                   {"acceleration", kAccelerations},
                   {"max_velocity", kMaxVelocities},
                   {"max_acceleration", kMaxAccelerations}},
                  "0",
                  "0"}),
    [](const auto& info) { return info.param.name; });

TEST_F(MotionTest, CartesianCommandsFillTheirFieldsAndLeaveTheRestZero) {
  testing::EnterMode(*robot_, Mode::NRT_CARTESIAN_MOTION_FORCE);
  // Limits 0.25, 0.5, 1.5 and 3.0 are exact in binary, so their printed texts are exact; 3.0
  // prints as "3".
  robot_->SendCartesianMotionForce(kPose, kWrench, 0.25, 0.5, 1.5, 3.0);
  auto received = Received(1);
  EXPECT_EQ(JournalNumbers(received[0], "pose"), (std::vector<double>{0.4, 0.1, 0.5, 0, 1, 0, 0}));
  EXPECT_EQ(JournalNumbers(received[0], "wrench"), (std::vector<double>{1, 2, 3, 0.1, 0.2, 0.3}));
  EXPECT_EQ(JournalField(received[0], "max_linear_vel"), "0.25");
  EXPECT_EQ(JournalField(received[0], "max_angular_vel"), "0.5");
  EXPECT_EQ(JournalField(received[0], "max_linear_acc"), "1.5");
  EXPECT_EQ(JournalField(received[0], "max_angular_acc"), "3");
  // The non-real-time command takes no Cartesian velocity, so the field stays zero.
  EXPECT_EQ(JournalNumbers(received[0], "cart_velocity"), std::vector<double>(6, 0.0));
  // Joint positions stay zero in a Cartesian command.
  EXPECT_EQ(JournalNumbers(received[0], "position"), Joints(0.0));

  testing::EnterMode(*robot_, Mode::RT_CARTESIAN_MOTION_FORCE);
  sim_->ClearJournal();
  // The streamed form fills cart_velocity and cart_acceleration but no limits.
  robot_->StreamCartesianMotionForce(kPose, kWrench, {0.1, 0, 0, 0, 0, 0}, {0, 0.2, 0, 0, 0, 0});
  received = Received(1);
  EXPECT_EQ(JournalNumbers(received[0], "cart_velocity"),
            (std::vector<double>{0.1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(JournalNumbers(received[0], "cart_acceleration"),
            (std::vector<double>{0, 0.2, 0, 0, 0, 0}));
  // The limits the previous mode sent do not carry over into this message.
  EXPECT_EQ(JournalField(received[0], "max_linear_vel"), "0");
}

// One wrong-sized call; text is the refusal after kPrefix, beginning with the method name.
struct SizeCase {
  std::string name;
  Mode mode;
  std::function<void(qmo::Robot&)> call;
  std::string text;
};

std::ostream& operator<<(std::ostream& os, const SizeCase& c) {
  return os << c.name;
}

class SizeCheckTest : public MotionTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeCheckTest, NamesTheFirstWrongVectorAndSendsNothing) {
  const SizeCase& c = GetParam();
  testing::EnterMode(*robot_, c.mode);
  // The mode is already right, so the refusal is an invalid_argument from the size check rather
  // than the mode gate's logic_error.
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { c.call(*robot_); }), kPrefix + c.text);
  // A valid torque call must then be the first and only arrival, numbered 1.
  OnlyArrival([&] { robot_->StreamJointTorque(Joints(0.0)); });
}

// Both six and eight are refused, so the check is equality with the DoF, not a minimum.
INSTANTIATE_TEST_SUITE_P(
    Cases, SizeCheckTest,
    ::testing::Values(
        SizeCase{"ShortTorques", Mode::RT_JOINT_TORQUE,
                 [](qmo::Robot& r) { r.StreamJointTorque(Joints(0.0, 6)); },
                 "StreamJointTorque] Size of input vector [torques] does not match robot DoF"},
        SizeCase{"LongTorques", Mode::RT_JOINT_TORQUE,
                 [](qmo::Robot& r) { r.StreamJointTorque(Joints(0.0, 8)); },
                 "StreamJointTorque] Size of input vector [torques] does not match robot DoF"}),
    [](const auto& info) { return info.param.name; });

TEST_F(MotionTest, StreamedPositionsAreCheckedInArgumentOrder) {
  testing::EnterMode(*robot_, Mode::RT_JOINT_POSITION);
  const std::vector<double> q = Here();
  // Positions and velocities are both wrong, yet only positions is named: the check stops at the
  // first wrong vector.
  EXPECT_EQ(ThrownText<std::invalid_argument>(
                [&] { robot_->StreamJointPosition(Joints(0.0, 6), Joints(0.0, 5), {}); }),
            kPrefix +
                "StreamJointPosition] Size of input vector [positions] does not match robot "
                "DoF");
  // Positions now right, so the six velocities are named.
  EXPECT_EQ(ThrownText<std::invalid_argument>(
                [&] { robot_->StreamJointPosition(q, Joints(0.0, 6), {}); }),
            kPrefix +
                "StreamJointPosition] Size of input vector [velocities] does not match "
                "robot DoF");
  // An empty accelerations vector is refused too; empty is not taken as all zeros.
  EXPECT_EQ(
      ThrownText<std::invalid_argument>([&] { robot_->StreamJointPosition(q, Joints(0.0), {}); }),
      kPrefix +
          "StreamJointPosition] Size of input vector [accelerations] does not match robot "
          "DoF");
  // All three vectors sized seven: this one alone must arrive, numbered 1.
  OnlyArrival([&] { robot_->StreamJointPosition(q, Joints(0.0), Joints(0.0)); });
}

TEST_F(MotionTest, SentPositionsAreCheckedInArgumentOrder) {
  testing::EnterMode(*robot_, Mode::NRT_JOINT_IMPEDANCE);
  const auto ok = Joints(0.0);
  const auto bad = Joints(0.0, 3);
  // Each case makes the named vector wrong and none before it, so the refusal names it; the limit
  // vectors are named max_vel and max_acc in the text.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"max_vel", [&] { robot_->SendJointPosition(ok, ok, ok, bad, bad); }},
      {"max_acc", [&] { robot_->SendJointPosition(ok, ok, ok, ok, bad); }},
      {"accelerations", [&] { robot_->SendJointPosition(ok, ok, bad, ok, ok); }},
  };
  for (const auto& [name, call] : cases) {
    EXPECT_EQ(ThrownText<std::invalid_argument>(call),
              kPrefix + "SendJointPosition] Size of input vector [" + name +
                  "] does not match robot DoF");
  }
  // Here() runs inside the lambda, so the target is read when the accepted command is sent.
  OnlyArrival([&] { robot_->SendJointPosition(Here(), ok, ok, ok, ok); });
}

TEST_F(MotionTest, CartesianLimitsMustBePositive) {
  testing::EnterMode(*robot_, Mode::NRT_CARTESIAN_MOTION_FORCE);
  const std::string text = kPrefix +
                           "SendCartesianMotionForce] Input parameters [max_linear_vel, "
                           "max_angular_vel, max_linear_acc, max_angular_acc] must be greater "
                           "than 0";
  // Zero, a negative and NaN are each tried in the last limit and then the first, covering both
  // ends of the four limits.
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(ThrownText<std::invalid_argument>(
                  [&] { robot_->SendCartesianMotionForce(kPose, kWrench, 0.5, 1.0, 2.0, bad); }),
              text)
        << bad;
    EXPECT_EQ(ThrownText<std::invalid_argument>(
                  [&] { robot_->SendCartesianMotionForce(kPose, kWrench, bad, 1.0, 2.0, 5.0); }),
              text)
        << bad;
  }
  // 1e-15 is tiny but positive, so the lower bound excludes only zero and below.
  const std::string sent =
      OnlyArrival([&] { robot_->SendCartesianMotionForce(kPose, kWrench, 0.5, 1.0, 2.0, 1e-15); });
  // The tiny limit arrives printed in full, not rounded to zero on the way.
  EXPECT_EQ(JournalField(sent, "max_angular_acc"), "1e-15");
}

TEST_F(MotionTest, ASixJointRobotSendsZeroInTheSeventhEntry) {
  // Reconnects to a controller configured with six joints before any mode is entered.
  Connect(testing::kSerial, {"--enabled"}, {"set dof 6"});
  ASSERT_EQ(robot_->info().DoF, 6u);
  testing::EnterMode(*robot_, Mode::RT_JOINT_TORQUE);
  // Seven torques are refused against a DoF of 6.
  EXPECT_THROW(robot_->StreamJointTorque(Joints(1.0)), std::invalid_argument);
  robot_->StreamJointTorque(Joints(1.0, 6));
  // The message keeps seven slots; the unused seventh is sent as 0.
  EXPECT_EQ(JournalNumbers(Received(1)[0], "torque"), (std::vector<double>{1, 1, 1, 1, 1, 1, 0}));
}

TEST_F(MotionTest, TheTimelinessLimitFailsExactlyOneStreamingCall) {
  // One report at a time: two reports closer than a poll of the monitor count as one.
  for (int n = 1; n <= 3; ++n) {
    // Each command makes the simulator report one timeliness failure; waiting for the n/3 warning
    // before the next keeps reports from merging.
    sim_->Must("timeliness 1");
    ASSERT_TRUE(log_.WaitFor(spdlog::level::warn,
                             "[norvax::qmo::Robot] Timeliness failure: real-time command messages "
                             "that failed to arrive the server in time have reached 1% within 2 "
                             "seconds. Failure counter: " +
                                 std::to_string(n) + "/3",
                             seconds(5)));
  }
  // The mode gate comes first and leaves the latch set.
  EXPECT_THROW(robot_->StreamJointTorque(Joints(0.0)), std::logic_error);
  // A mode switch does not clear the latch, as the real-time call below shows.
  testing::EnterMode(*robot_, Mode::NRT_JOINT_POSITION);
  // Non-real-time commands do not look at the latch.
  robot_->SendJointPosition(Here(), Joints(0.0), Joints(0.0), Joints(0.5), Joints(1.0));
  testing::EnterMode(*robot_, Mode::RT_JOINT_POSITION);
  const std::vector<double> q = Here();
  // The first streaming call after the limit throws a runtime_error.
  EXPECT_EQ(ThrownText<std::runtime_error>(
                [&] { robot_->StreamJointPosition(q, Joints(0.0), Joints(0.0)); }),
            "[norvax::qmo::Robot] Timeliness failure counter has reached limit");
  // The very next streaming call succeeds, so a single call consumes the latch.
  robot_->StreamJointPosition(q, Joints(0.0), Joints(0.0));
  // Two arrivals: the non-real-time position and this stream; the failed streaming call sent
  // nothing.
  const auto received = Received(2);
  ASSERT_EQ(received.size(), 2u);
  // The stream is numbered 1 after the switch, so the failed call took no number.
  EXPECT_EQ(JournalField(received[1], "seq"), "1");
}

// A native real-time loop: every command numbered in order, none repeated or reordered.
TEST_F(MotionTest, AOneKilohertzStreamArrivesInOrder) {
  testing::EnterMode(*robot_, Mode::RT_JOINT_POSITION);
  const std::vector<double> q = Here();
  constexpr int kCycles = 3000;
  // Sleeping to absolute deadlines keeps scheduling delays from adding up over 3000 cycles.
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < kCycles; ++i) {
    robot_->StreamJointPosition(q, Joints(0.0), Joints(0.0));
    next += milliseconds(1);
    std::this_thread::sleep_until(next);
  }
  // Best effort may drop a datagram under load; what arrives must be in order.
  sim_->WaitFor("motion", kCycles, seconds(2));
  const auto received = sim_->Journal("motion");
  // More than 1500 of the 3000 must arrive.
  ASSERT_GT(received.size(), static_cast<std::size_t>(kCycles / 2));
  long long last = 0;
  for (const auto& entry : received) {
    const long long seq = std::stoll(JournalField(entry, "seq"));
    // Strictly increasing numbers rule out repeats and reordering; the bound rules out numbers
    // beyond what was sent.
    ASSERT_GT(seq, last) << "after " << last;
    ASSERT_LE(seq, kCycles);
    last = seq;
  }
  // The first arrival is numbered at most 10, so only the opening few may be lost.
  EXPECT_LE(std::stoll(JournalField(received.front(), "seq")), 10);
}

}  // namespace
}  // namespace norvax::qmo_client
