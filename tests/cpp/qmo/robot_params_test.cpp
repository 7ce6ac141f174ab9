// Control parameters and digital I/O of Robot against the stand-in controller: what goes out
// on the wire, and that every refusal sends nothing.

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "robot_sim_fixture.h"

namespace norvax::qmo_client {
namespace {

using qmo::CoordType;
using qmo::Mode;
using std::chrono::milliseconds;
using testing::ExpectRefused;
using testing::JournalField;
using testing::kNotApplicable;
using testing::Refusal;
using testing::ThrownText;
using testing::WaitUntil;

// Each expected refusal text below is built from one of these prefixes, which name the refusing
// method, followed by the reason.
const std::string kJoint = "[norvax::qmo::Robot::SetJointImpedance] ";
const std::string kCartesian = "[norvax::qmo::Robot::SetCartesianImpedance] ";
const std::string kWrench = "[norvax::qmo::Robot::SetMaxContactWrench] ";
const std::string kPosture = "[norvax::qmo::Robot::SetNullSpacePosture] ";
const std::string kObjectives = "[norvax::qmo::Robot::SetNullSpaceObjectives] ";
const std::string kAxis = "[norvax::qmo::Robot::SetForceControlAxis] ";
const std::string kFrame = "[norvax::qmo::Robot::SetForceControlFrame] ";
const std::string kPassive = "[norvax::qmo::Robot::SetPassiveForceControl] ";
const std::string kOutputs = "[norvax::qmo::Robot::SetDigitalOutputs] ";

// 0.5 lies inside the damping range [0.3, 0.8] that the accepted edge calls below confirm, so a
// case built on these arrays fails only on the element it changes.
const std::array<double, 6> kDamping6 = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
const std::vector<double> kDamping7(7, 0.5);

class ControlParamsTest : public testing::RobotSimTest {
 protected:
  // Procedures of this area that a refused call might have sent.
  static std::size_t SentParams() {
    std::size_t n = 0;
    // Covers every id whose entries this suite reads back: 8 for digital outputs, 70 to 74 for
    // Cartesian impedance, joint impedance, contact wrench, posture and objectives, and 80 to 82
    // for force axis, frame and passive force control. A total of zero therefore means that no
    // refused call reached the controller.
    for (int id : {8, 70, 71, 72, 73, 74, 80, 81, 82}) {
      n += Sent(id).size();
    }
    return n;
  }

  // Read from the connected robot's info, so the upper stiffness limit follows the controller.
  // Here it is 6000 6000 4200 4200 1500 1500 1500, as the sent floats show.
  static std::vector<double> NominalJointStiffness() { return robot_->info().K_q_nom; }
};

// Every argument here is also invalid (wrong sizes, negatives, frame 5). Getting logic_error with
// the not-applicable text instead of invalid_argument proves that the mode check runs first.
// Passive force control is the exception: its gate is IDLE rather than a control mode.
TEST_F(ControlParamsTest, ModeGatesComeBeforeEveryArgumentCheck) {
  testing::EnterMode(*robot_, Mode::NRT_JOINT_POSITION);
  const std::vector<double> wrong_size(3, -1.0);
  const std::array<double, 6> negative = {-1, -1, -1, -1, -1, -1};
  for (const Refusal& r : std::vector<Refusal>{
           {"JointImpedance", [&] { robot_->SetJointImpedance(wrong_size, wrong_size); },
            typeid(std::logic_error), kJoint + kNotApplicable},
           {"CartesianImpedance", [&] { robot_->SetCartesianImpedance(negative, negative); },
            typeid(std::logic_error), kCartesian + kNotApplicable},
           {"MaxContactWrench", [&] { robot_->SetMaxContactWrench(negative); },
            typeid(std::logic_error), kWrench + kNotApplicable},
           {"NullSpacePosture", [&] { robot_->SetNullSpacePosture(wrong_size); },
            typeid(std::logic_error), kPosture + kNotApplicable},
           {"NullSpaceObjectives", [&] { robot_->SetNullSpaceObjectives(-1, -1, -1); },
            typeid(std::logic_error), kObjectives + kNotApplicable},
           {"ForceControlAxis",
            [&] {
              robot_->SetForceControlAxis({}, {-1, -1, -1});
            },
            typeid(std::logic_error), kAxis + kNotApplicable},
           {"ForceControlFrame",
            [&] { robot_->SetForceControlFrame(static_cast<CoordType>(5), {}); },
            typeid(std::logic_error), kFrame + kNotApplicable},
           {"PassiveForceControl", [&] { robot_->SetPassiveForceControl(true); },
            typeid(std::logic_error), kPassive + "Robot is not in IDLE mode"},
       }) {
    ExpectRefused(r);
  }
  EXPECT_EQ(SentParams(), 0u);
}

// Stiffness must lie in [0, nominal] and damping in [0.3, 0.8] for each joint. k_bad2 fails at
// joint 2 and z_bad0 at joint 0, so the combined case expects the damping message of the lower
// joint.
TEST_F(ControlParamsTest, JointImpedanceIsCheckedJointByJointAndSentAsOneBlock) {
  testing::EnterMode(*robot_, Mode::NRT_JOINT_IMPEDANCE);
  const std::vector<double> nominal = NominalJointStiffness();
  ASSERT_EQ(nominal.size(), 7u);
  std::vector<double> k_bad2 = nominal;
  k_bad2[2] += 1.0;
  std::vector<double> z_bad0 = kDamping7;
  z_bad0[0] = 0.29;
  std::vector<double> z_high = kDamping7;
  z_high[6] = 0.81;
  std::vector<double> k_negative = nominal;
  k_negative[4] = -0.001;
  const std::string k_range =
      kJoint + "Input parameter [K_q] contains value outside the valid range";
  const std::string z_range =
      kJoint + "Input parameter [Z_q] contains value outside the valid range";
  for (const Refusal& r : std::vector<Refusal>{
           {"KSizeFirst",
            [&] {
              // Both vectors have the wrong size here, yet the K_q message is reported, so K_q's
              // size is checked before Z_q's.
              robot_->SetJointImpedance({1, 2}, {0.5});
            },
            typeid(std::invalid_argument),
            kJoint + "Size of input vector [K_q] does not match robot DoF"},
           {"ZSizeOnceKFits", [&] { robot_->SetJointImpedance(nominal, {0.5}); },
            typeid(std::invalid_argument),
            kJoint + "Size of input vector [Z_q] does not match robot DoF"},
           // Joint 0 is checked completely before joint 1.
           {"EarlierJointWins", [&] { robot_->SetJointImpedance(k_bad2, z_bad0); },
            typeid(std::invalid_argument), z_range},
           {"AboveNominal", [&] { robot_->SetJointImpedance(k_bad2, kDamping7); },
            typeid(std::invalid_argument), k_range},
           {"NegativeStiffness", [&] { robot_->SetJointImpedance(k_negative, kDamping7); },
            typeid(std::invalid_argument), k_range},
           {"DampingAbove", [&] { robot_->SetJointImpedance(nominal, z_high); },
            typeid(std::invalid_argument), z_range},
       }) {
    ExpectRefused(r);
  }
  // None of the six refusals left an entry under any parameter procedure.
  EXPECT_EQ(SentParams(), 0u);

  // Both ends of both ranges are accepted.
  std::vector<double> z_edges = {0.3, 0.8, 0.3, 0.8, 0.3, 0.8, 0.3};
  // Damping that alternates 0.3 and 0.8 hits both inclusive bounds, and nominal stiffness is the
  // inclusive top of its range.
  robot_->SetJointImpedance(nominal, z_edges);
  std::vector<double> k_zero(7, 0.0);
  // All-zero stiffness is the inclusive bottom of the stiffness range.
  robot_->SetJointImpedance(k_zero, kDamping7);
  const auto sent = Sent(71);
  ASSERT_EQ(sent.size(), 2u);
  // One block of 14 floats: the seven stiffnesses, then the seven dampings. The ints, strings and
  // long fields stay empty.
  EXPECT_EQ(JournalField(sent[0], "floats"),
            "[6000 6000 4200 4200 1500 1500 1500 0.3 0.8 0.3 0.8 0.3 0.8 0.3]");
  EXPECT_EQ(JournalField(sent[0], "ints"), "[]");
  EXPECT_EQ(JournalField(sent[0], "strings"), "[]");
  EXPECT_EQ(JournalField(sent[0], "long"), "\"\"");
}

// Per axis, Cartesian stiffness must lie in [0, K_x_nom] and damping in [0.3, 0.8]. The wrench
// must not be negative, the posture must stay within [q_min, q_max], the objectives are each
// range-checked, and the force-axis linear velocity must lie in [0.005, 2].
TEST_F(ControlParamsTest, CartesianParametersAreCheckedThenPacked) {
  testing::EnterMode(*robot_, Mode::NRT_CARTESIAN_MOTION_FORCE);
  const qmo::RobotInfo info = robot_->info();
  std::array<double, 6> k_high = info.K_x_nom;
  // Stiffness fails at axis 3 while z_low fails damping at axis 0, so EarlierAxisWins expects the
  // damping message.
  k_high[3] += 1.0;
  std::array<double, 6> z_low = kDamping6;
  z_low[0] = 0.29;
  std::vector<double> posture_low = info.q_min;
  posture_low[6] -= 0.01;
  const std::string k_range =
      kCartesian + "Input parameter [K_x] contains value outside the valid range";
  for (const Refusal& r : std::vector<Refusal>{
           {"EarlierAxisWins", [&] { robot_->SetCartesianImpedance(k_high, z_low); },
            typeid(std::invalid_argument),
            kCartesian + "Input parameter [Z_x] contains value outside the valid range"},
           {"StiffnessAboveNominal", [&] { robot_->SetCartesianImpedance(k_high, kDamping6); },
            typeid(std::invalid_argument), k_range},
           {"NegativeWrench",
            [&] {
              robot_->SetMaxContactWrench({1, 1, 1, 1, 1, -0.001});
            },
            typeid(std::invalid_argument),
            kWrench + "Input parameter [max_wrench] contains negative value"},
           {"PostureSize",
            [&] {
              robot_->SetNullSpacePosture({0, 0});
            },
            typeid(std::invalid_argument),
            kPosture + "Size of input vector [ref_positions] does not match robot DoF"},
           {"PostureBelowLimit", [&] { robot_->SetNullSpacePosture(posture_low); },
            typeid(std::invalid_argument),
            kPosture + "Input parameter [ref_positions] contains value outside the valid range"},
           // The three objectives are checked in argument order.
           {"LinearFirst", [&] { robot_->SetNullSpaceObjectives(1.1, -1, 0.05); },
            typeid(std::invalid_argument),
            kObjectives + "Input parameter [linear_manipulability] is outside the valid range"},
           {"AngularSecond", [&] { robot_->SetNullSpaceObjectives(1, -0.1, 0.05); },
            typeid(std::invalid_argument),
            kObjectives + "Input parameter [angular_manipulability] is outside the valid range"},
           {"TrackingBelow", [&] { robot_->SetNullSpaceObjectives(0, 0, 0.05); },
            typeid(std::invalid_argument),
            kObjectives + "Input parameter [ref_positions_tracking] is outside the valid range"},
           {"AxisVelocityBelow",
            [&] {
              // 0.004 is just below the accepted velocity range, and 2.001 further down is just
              // above it. The accepted call below uses both bounds, 0.005 and 2.
              robot_->SetForceControlAxis({}, {1, 0.004, 1});
            },
            typeid(std::invalid_argument),
            kAxis + "Input parameter [max_linear_vel] contains value outside the valid range"},
           {"AxisVelocityAbove",
            [&] {
              robot_->SetForceControlAxis({}, {1, 1, 2.001});
            },
            typeid(std::invalid_argument),
            kAxis + "Input parameter [max_linear_vel] contains value outside the valid range"},
           {"UnknownRoot", [&] { robot_->SetForceControlFrame(static_cast<CoordType>(2), {}); },
            typeid(std::invalid_argument), kFrame + "Input parameter [root_coord] is invalid"},
       }) {
    ExpectRefused(r);
  }
  EXPECT_EQ(SentParams(), 0u);

  // Each accepted call sits on a boundary: damping at 0.3 and 0.8, zero wrench, posture at q_max,
  // and objectives 0, 1 and 0.1. In TrackingBelow, 0 is accepted for both manipulabilities and
  // only the 0.05 tracking value fails.
  robot_->SetCartesianImpedance(info.K_x_nom, {0.3, 0.8, 0.3, 0.8, 0.3, 0.8});
  robot_->SetMaxContactWrench({0, 0, 0, 0, 0, 0});
  robot_->SetNullSpacePosture(info.q_max);
  robot_->SetNullSpaceObjectives(0, 1, 0.1);
  // The six axis booleans go out as ints 1 or 0, and the three velocities as floats.
  robot_->SetForceControlAxis({true, false, true, false, false, true}, {0.005, 2, 1});
  robot_->SetForceControlFrame(CoordType::TCP, {0.1, 0.2, 0.3, 1, 0, 0, 0});
  // Called without a pose, this sends 0 0 0 1 0 0 0, as the second frame entry shows.
  robot_->SetForceControlFrame(CoordType::WORLD);

  EXPECT_EQ(JournalField(Sent(70).at(0), "floats"),
            "[10000 10000 10000 1500 1500 1500 0.3 0.8 0.3 0.8 0.3 0.8]");
  EXPECT_EQ(JournalField(Sent(72).at(0), "floats"), "[0 0 0 0 0 0]");
  // q_max of the simulated arm, sent unchanged.
  EXPECT_EQ(JournalField(Sent(73).at(0), "floats"),
            "[2.7925 2.2689 2.9671 2.6878 2.9671 4.5379 2.9671]");
  EXPECT_EQ(JournalField(Sent(74).at(0), "floats"), "[0 1 0.1]");
  const std::string axes = Sent(80).at(0);
  EXPECT_EQ(JournalField(axes, "ints"), "[1 0 1 0 0 1]");
  EXPECT_EQ(JournalField(axes, "floats"), "[0.005 2 1]");
  const auto frames = Sent(81);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(JournalField(frames[0], "strings"), "[\"TCP\"]");
  EXPECT_EQ(JournalField(frames[0], "floats"), "[0.1 0.2 0.3 1 0 0 0]");
  EXPECT_EQ(JournalField(frames[1], "strings"), "[\"WORLD\"]");
  EXPECT_EQ(JournalField(frames[1], "floats"), "[0 0 0 1 0 0 0]");
}

// The native setters take the Python module's damping defaults: 0.7 for every joint of a
// seven-joint arm, and for every Cartesian axis.
TEST_F(ControlParamsTest, ImpedanceDampingDefaultsToPointSeven) {
  testing::EnterMode(*robot_, Mode::NRT_JOINT_IMPEDANCE);
  robot_->SetJointImpedance(NominalJointStiffness());
  testing::EnterMode(*robot_, Mode::NRT_CARTESIAN_MOTION_FORCE);
  robot_->SetCartesianImpedance(robot_->info().K_x_nom);
  EXPECT_EQ(JournalField(Sent(71).at(0), "floats"),
            "[6000 6000 4200 4200 1500 1500 1500 0.7 0.7 0.7 0.7 0.7 0.7 0.7]");
  EXPECT_EQ(JournalField(Sent(70).at(0), "floats"),
            "[10000 10000 10000 1500 1500 1500 0.7 0.7 0.7 0.7 0.7 0.7]");
}

// In IDLE, true and false go out on procedure 82 as ints [1] and [0].
TEST_F(ControlParamsTest, PassiveForceControlInIdle) {
  testing::EnterMode(*robot_, Mode::IDLE);
  robot_->SetPassiveForceControl(true);
  robot_->SetPassiveForceControl(false);
  const auto sent = Sent(82);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(JournalField(sent[0], "ints"), "[1]");
  EXPECT_EQ(JournalField(sent[1], "ints"), "[0]");
}

TEST_F(ControlParamsTest, RobotThatRefusesGivesTheDeliveryError) {
  testing::EnterMode(*robot_, Mode::IDLE);
  // Both a reply that reports failure and no reply at all surface as the same runtime_error text.
  sim_->Fault("rpc", 82, "1", "fail");
  EXPECT_EQ(ThrownText<std::runtime_error>([] { robot_->SetPassiveForceControl(true); }),
            kPassive + "Failed to deliver the request");
  // Digital outputs have no mode gate, so this call reaches the controller in IDLE and meets the
  // injected silence.
  sim_->Fault("rpc", 8, "1", "noreply");
  EXPECT_EQ(ThrownText<std::runtime_error>([] { robot_->SetDigitalOutputs({}, {}); }),
            kOutputs + "Failed to deliver the request");
}

// Outputs are packed into 18 ints, one per port 0 to 17: 1 for true, 0 for false and -1 for ports
// the call leaves alone.
TEST_F(ControlParamsTest, DigitalOutputsArePackedByPort) {
  // No mode gate: any mode will do.
  robot_->SetDigitalOutputs({0, 17}, {true, false});
  // Empty vectors are accepted and send all 18 ports as -1.
  robot_->SetDigitalOutputs({}, {});
  robot_->SetDigitalOutputs({3, 3}, {true, false});  // the last value of a port counts
  // A port of 18, or 99 in second place, is refused for its index, and vectors of different
  // lengths get length_error. None of these is sent, so exactly the three calls above remain.
  for (const Refusal& r : std::vector<Refusal>{
           {"PortAbove17", [] { robot_->SetDigitalOutputs({18}, {true}); },
            typeid(std::invalid_argument),
            kOutputs + "Input parameter [port_idx] contains index number outside the valid range"},
           {"LaterPortAbove17",
            [] {
              robot_->SetDigitalOutputs({1, 99}, {true, true});
            },
            typeid(std::invalid_argument),
            kOutputs + "Input parameter [port_idx] contains index number outside the valid range"},
           {"SizesDiffer",
            [] {
              robot_->SetDigitalOutputs({0, 1}, {true});
            },
            typeid(std::length_error), kOutputs + "Input vectors must have the same size"},
       }) {
    ExpectRefused(r);
  }
  const auto sent = Sent(8);
  ASSERT_EQ(sent.size(), 3u);
  // Port 0 holds 1 and port 17 holds 0 from the first call.
  EXPECT_EQ(JournalField(sent[0], "ints"), "[1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 0]");
  EXPECT_EQ(JournalField(sent[1], "ints"),
            "[-1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1]");
  EXPECT_EQ(JournalField(sent[2], "ints"),
            "[-1 -1 -1 0 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1]");
}

// Each call through the deprecated names logs its warning, including a call that is then refused,
// and behaves like the current methods.
TEST_F(ControlParamsTest, DeprecatedDigitalIOWarnsOnEveryCallAndDoesTheSame) {
  const std::string write_warning =
      "[norvax::qmo::Robot::WriteDigitalOutput] This function is deprecated (will be removed in "
      "v1.6), use SetDigitalOutputs() instead";
  const std::string read_warning =
      "[norvax::qmo::Robot::ReadDigitalInput] This function is deprecated (will be removed in "
      "v1.6), use digital_inputs() instead";
  // The stand-in loops outputs back to its inputs.
  robot_->WriteDigitalOutput({5}, {true});
  // The loopback arrives asynchronously, so the input is polled for up to five seconds instead of
  // read once.
  EXPECT_TRUE(WaitUntil([] { return robot_->digital_inputs()[5]; }, milliseconds(5000)));
  EXPECT_EQ(robot_->ReadDigitalInput(), robot_->digital_inputs());
  EXPECT_EQ(robot_->ReadDigitalInput().size(), 18u);
  EXPECT_EQ(JournalField(Sent(8).at(0), "ints"),
            "[-1 -1 -1 -1 -1 1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1]");

  // Also when the call then fails.
  EXPECT_THROW(robot_->WriteDigitalOutput({1, 2}, {true}), std::length_error);
  // Two write warnings: one for the call that was sent and one for the call refused for mismatched
  // sizes.
  EXPECT_EQ(log_.Count(spdlog::level::warn, write_warning), 2);
  // Matches the two ReadDigitalInput calls above.
  EXPECT_EQ(log_.Count(spdlog::level::warn, read_warning), 2);
  // The refused write added nothing, so only the first request was sent.
  EXPECT_EQ(Sent(8).size(), 1u);
}

}  // namespace
}  // namespace norvax::qmo_client
