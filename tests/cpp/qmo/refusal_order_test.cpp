// A caller who makes two mistakes at once hears of the one the robot's own checks name first:
// the client's added refusals (values that are not finite, texts the robot would read
// differently) stand after them, and the journal shows what was asked of the robot on the way.

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

#include <gtest/gtest.h>

#include <norvax/qmo/device.h>
#include <norvax/qmo/gripper.h>
#include <norvax/qmo/model.h>
#include <norvax/qmo/robot.h>
#include <norvax/qmo/tool.h>
#include <norvax/qmo/work_coord.h>

#include "client_support.h"
#include "robot_sim_fixture.h"

namespace norvax::qmo_client {
namespace {

using qmo::Coord;
using qmo::JPos;
using qmo::Mode;
using qmo::VariableMap;
using testing::JournalField;
using testing::ThrownTextOf;

// A quiet NaN for inputs that pass every size check and are caught, if at all, only by the
// finiteness refusal.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A seven-value pose used both to add the Fixture work coordinate and as a target with NaN put
// into it.
const std::array<double, 7> kPose = {0.4, 0.1, 0.5, 0.0, 1.0, 0.0, 0.0};
// kJoints has the length the DoF checks accept; kShort, one shorter, is what they refuse.
const std::vector<double> kJoints(7, 0.0);
const std::vector<double> kShort(6, 0.0);

// Right length, with only the third joint not finite, so only a value check could object to it.
std::vector<double> JointsWithNaN() {
  std::vector<double> joints(7, 0.0);
  joints[2] = kNaN;
  return joints;
}

// Only the mass is NaN; every other tool parameter keeps its default.
qmo::ToolParams ToolWithNaN() {
  qmo::ToolParams params;
  params.mass = kNaN;
  return params;
}

// A coordinate whose value text cannot be written.
Coord UnwritableCoord() {
  // ref_q gets no values while ref_q_e gets one, which is the combination kUnwritableCoord
  // describes.
  return Coord({0, 0, 0}, {0, 0, 0}, {"WORLD", "WORLD_ORIGIN"}, {}, {1});
}

const std::string kUnwritableCoord =
    "[norvax::qmo::Coord] Struct member [ref_q] cannot be empty if [ref_q_e] has values";

// One text longer than a request can carry, whatever entry holds it.
const std::string kTooLong(10300, 'x');

// One case: the mode entered and the simulator lines applied before the call, the call itself, the
// exception type and text it must throw, and the RPC ids it may send.
struct OrderCase {
  std::string name;
  Mode mode;
  std::vector<std::string> script;  // control lines before the call
  std::function<void(qmo::Robot&)> call;
  std::type_index type;
  std::string what;
  std::vector<std::string> sent;  // the operations procedures asked, in order
};

// Reduces journal entries to their "id" fields so cases compare only which operations were asked,
// in order.
std::vector<std::string> SentIds(const std::vector<std::string>& entries) {
  std::vector<std::string> ids;
  for (const std::string& entry : entries) {
    ids.push_back(JournalField(entry, "id"));
  }
  return ids;
}

class RefusalOrderTest : public testing::RobotSimTest {};

// All cases share one robot and its helpers, so each case must leave the robot in a state the next
// can start from.
TEST_F(RefusalOrderTest, AddedRefusalsComeAfterTheRobotsOwnChecks) {
  // Seeds the global variables the globals cases name. pick_point gets six numbers, two frame
  // names and thirteen zeros: one coordinate's 21 elements.
  sim_->Must("rawvar counter 0");
  sim_->Must("rawvar label a");
  sim_->Must("rawvar pick_point 0.5 0 0.3 180 0 180 WORLD WORLD_ORIGIN 0 0 0 0 0 0 0 0 0 0 0 0 0");
  testing::EnterMode(*robot_, Mode::IDLE);
  qmo::Tool tool(*robot_);
  qmo::WorkCoord work_coord(*robot_);
  qmo::Device device(*robot_);
  qmo::Gripper gripper(*robot_);
  qmo::Model model(*robot_, Eigen::Vector3d(0, 0, -9.81));
  // Fixture is added only when missing, so a leftover from an earlier run does not fail the setup.
  // WorkCoordAddExistingWithNaN needs it to exist.
  if (!work_coord.exist("Fixture")) {
    work_coord.Add("Fixture", kPose);
  }

  const std::string set_globals = "[norvax::qmo::Robot::SetGlobalVariables] ";
  const std::string primitive = "[norvax::qmo::Robot::ExecutePrimitive] ";
  const std::string globals_too_long =
      set_globals + "Input map [global_vars] is too long to transmit (requires ";
  const std::vector<OrderCase> cases = {
      // Sizes, all of them, before any value.
      {"SentPositionNaNAndVelocitiesShort",
       Mode::NRT_JOINT_POSITION,
       {},
       [](qmo::Robot& r) {
         // Positions hold a NaN and velocities are short; the size refusal must win, and nothing
         // is sent.
         r.SendJointPosition(JointsWithNaN(), kShort, kJoints, kJoints, kJoints);
       },
       typeid(std::invalid_argument),
       "[norvax::qmo::Robot::SendJointPosition] Size of input vector [velocities] does not match "
       "robot DoF",
       {}},
      {"SentPositionNaNAndMaxAccShort",
       Mode::NRT_JOINT_POSITION,
       {},
       [](qmo::Robot& r) {
         // The short vector is the last argument, after a NaN in the first, so all sizes are
         // checked before any value.
         r.SendJointPosition(JointsWithNaN(), kJoints, kJoints, kJoints, kShort);
       },
       typeid(std::invalid_argument),
       "[norvax::qmo::Robot::SendJointPosition] Size of input vector [max_acc] does not match "
       "robot DoF",
       {}},
      {"StreamedPositionNaNAndVelocitiesShort",
       Mode::RT_JOINT_POSITION,
       {},
       [](qmo::Robot& r) { r.StreamJointPosition(JointsWithNaN(), kShort, kJoints); },
       typeid(std::invalid_argument),
       "[norvax::qmo::Robot::StreamJointPosition] Size of input vector [velocities] does not "
       "match robot DoF",
       {}},
      {"StreamedPositionNaNAndAccelerationsShort",
       Mode::RT_JOINT_IMPEDANCE,
       {},
       [](qmo::Robot& r) { r.StreamJointPosition(JointsWithNaN(), kJoints, kShort); },
       typeid(std::invalid_argument),
       "[norvax::qmo::Robot::StreamJointPosition] Size of input vector [accelerations] does not "
       "match robot DoF",
       {}},
      {"SentPoseNaNAndLimitZero",
       Mode::NRT_CARTESIAN_MOTION_FORCE,
       {},
       [](qmo::Robot& r) {
         // A zero limit is reported ahead of the NaN in the pose.
         r.SendCartesianMotionForce({kNaN, 0, 0, 1, 0, 0, 0}, {}, 0.5, 0.5, 0.0);
       },
       typeid(std::invalid_argument),
       "[norvax::qmo::Robot::SendCartesianMotionForce] Input parameters [max_linear_vel, "
       "max_angular_vel, max_linear_acc, max_angular_acc] must be greater than 0",
       {}},
      {"ContactWrenchNaNAndNegative",
       Mode::NRT_CARTESIAN_MOTION_FORCE,
       {},
       [](qmo::Robot& r) {
         // The negative last element is reported even though the NaN stands first in the list.
         r.SetMaxContactWrench({kNaN, 1, 1, 1, 1, -1});
       },
       typeid(std::invalid_argument),
       "[norvax::qmo::Robot::SetMaxContactWrench] Input parameter [max_wrench] contains negative "
       "value",
       {}},
      {"MotionNaNInIdle",
       Mode::IDLE,
       {},
       [](qmo::Robot& r) {
         // The mode check comes before any look at the values.
         r.SendJointPosition(JointsWithNaN(), kJoints, kJoints, kJoints, kJoints);
       },
       typeid(std::logic_error),
       "[norvax::qmo::Robot::SendJointPosition] Robot is not in an applicable control mode",
       {}},
      {"GripperNaNInIdle",
       Mode::IDLE,
       {},
       [&](qmo::Robot&) { gripper.Move(kNaN, 0.1, 20); },
       typeid(std::logic_error),
       "[norvax::qmo::Gripper::Move] Gripper control is not supported in IDLE mode",
       {}},
      {"ReachabilityPoseNaNAndSeedShort",
       Mode::IDLE,
       {},
       [&](qmo::Robot&) {
         // The short seed is reported ahead of the NaN in the target pose.
         model.reachable({kNaN, 0, 0, 1, 0, 0, 0}, kShort, false);
       },
       typeid(std::invalid_argument),
       "[norvax::qmo::Model::reachable] Size of input vector [seed_positions] does not match "
       "robot DoF",
       {}},
      // The names are checked with the robot first.
      {"ToolAddExistingWithNaN",
       Mode::IDLE,
       {},
       [&](qmo::Robot&) { tool.Add("Flange", ToolWithNaN()); },
       typeid(std::logic_error),
       "[norvax::qmo::Tool::Add] The specified tool [Flange] already exists",
       {"36"}},
      {"ToolUpdateMissingWithNaN",
       Mode::IDLE,
       {},
       [&](qmo::Robot&) { tool.Update("Spindle", ToolWithNaN()); },
       typeid(std::logic_error),
       "[norvax::qmo::Tool::Update] The specified tool [Spindle] does not exist",
       {"36"}},
      {"ToolUpdateWithNaNOfASilentRobot",
       Mode::IDLE,
       {"fault rpc 36 1 noreply"},
       [&](qmo::Robot&) { tool.Update("Flange", ToolWithNaN()); },
       typeid(std::runtime_error),
       "[norvax::qmo::Tool::exist] No reply from the robot",
       {"36"}},
      {"ToolUpdateInAnotherModeWithNaN",
       Mode::NRT_JOINT_POSITION,
       {},
       [&](qmo::Robot&) { tool.Update("Spindle", ToolWithNaN()); },
       typeid(std::logic_error),
       "[norvax::qmo::Tool::Update] Robot is not in IDLE mode",
       {}},
      {"WorkCoordAddExistingWithNaN",
       Mode::IDLE,
       {},
       [&](qmo::Robot&) {
         // Fixture exists from the setup, so the name refusal follows the single existence query
         // (id 54) and the NaN is never examined.
         work_coord.Add("Fixture", {kNaN, 0, 0, 1, 0, 0, 0});
       },
       typeid(std::logic_error),
       "[norvax::qmo::WorkCoord::Add] The specified work coordinate [Fixture] already exists",
       {"54"}},
      {"WorkCoordUpdateMissingWithNaN",
       Mode::IDLE,
       {},
       [&](qmo::Robot&) {
         // A missing name wins over the NaN in the orientation, again after one query.
         work_coord.Update("Table", {0, 0, 0, kNaN, 0, 0, 0});
       },
       typeid(std::logic_error),
       "[norvax::qmo::WorkCoord::Update] The specified work coordinate [Table] does not exist",
       {"54"}},
      {"DeviceMissingWithNaN",
       Mode::IDLE,
       {},
       [&](qmo::Robot&) {
         // The device lookup (id 40) decides before the NaN parameter is looked at.
         device.Command("Lathe", {{"speed", kNaN}});
       },
       typeid(std::logic_error),
       "[norvax::qmo::Device::Command] The specified device [Lathe] does not exist",
       {"40"}},
      {"DeviceDisabledWithNaN",
       Mode::IDLE,
       {"device Camera 0"},
       [&](qmo::Robot&) {
         // The script registers Camera as not enabled, so the enabled check also precedes the NaN.
         device.Command("Camera", {{"zoom", kNaN}});
       },
       typeid(std::logic_error),
       "[norvax::qmo::Device::Command] The specified device [Camera] is not enabled yet",
       {"40"}},
      // Global variables: the names with the robot, the value texts, then the length.
      {"GlobalUnknownNameWithNaN",
       Mode::IDLE,
       {},
       [](qmo::Robot& r) {
         // The name is checked with the robot (id 11) before its NaN value.
         r.SetGlobalVariables(VariableMap{{"nope", kNaN}});
       },
       typeid(std::logic_error),
       set_globals + "The specified global variable [nope] does not exist",
       {"11"}},
      {"GlobalNaNAndTooLong",
       Mode::IDLE,
       {},
       [](qmo::Robot& r) {
         // The 10300-character label alone exceeds the 10240-byte limit, so the length refusal
         // wins over the NaN in counter.
         r.SetGlobalVariables(VariableMap{{"counter", kNaN}, {"label", kTooLong}});
       },
       typeid(std::length_error),
       globals_too_long + "10323/10240 bytes of bandwidth)",
       {"11"}},
      {"GlobalUnwritableCoord",
       Mode::IDLE,
       {},
       [](qmo::Robot& r) {
         // pick_point is known, so writing its value text fails after the name query.
         r.SetGlobalVariables(VariableMap{{"pick_point", UnwritableCoord()}});
       },
       typeid(std::invalid_argument),
       kUnwritableCoord,
       {"11"}},
      {"GlobalUnwritableCoordAndUnknownName",
       Mode::IDLE,
       {},
       [](qmo::Robot& r) {
         // The unknown name is refused before the other entry's coordinate is written.
         r.SetGlobalVariables(VariableMap{{"nope", 1}, {"pick_point", UnwritableCoord()}});
       },
       typeid(std::logic_error),
       set_globals + "The specified global variable [nope] does not exist",
       {"11"}},
      {"GlobalUnwritableCoordOfASilentRobot",
       Mode::IDLE,
       {"fault rpc 11 1 noreply"},
       [](qmo::Robot& r) {
         // The script drops the reply to id 11, so the name lookup's runtime_error comes before
         // the coordinate is written.
         r.SetGlobalVariables(VariableMap{{"pick_point", UnwritableCoord()}});
       },
       typeid(std::runtime_error),
       "[norvax::qmo::Robot::global_variables] No reply from the robot",
       {"11"}},
      {"GlobalSeparatorAndUnknownName",
       Mode::IDLE,
       {},
       [](qmo::Robot& r) {
         // The text could be read as a separator followed by a second assignment, but the unknown
         // name is refused first.
         r.SetGlobalVariables(VariableMap{{"nope", std::string("x, counter = 9")}});
       },
       typeid(std::logic_error),
       set_globals + "The specified global variable [nope] does not exist",
       {"11"}},
      {"GlobalSeparatorAndTooLong",
       Mode::IDLE,
       {},
       [](qmo::Robot& r) {
         // The length refusal precedes the separator refusal; the requirement is 10322 of 10240
         // bytes.
         r.SetGlobalVariables(VariableMap{{"label", "x, counter = 9" + kTooLong}});
       },
       typeid(std::length_error),
       globals_too_long + "10322/10240 bytes of bandwidth)",
       {"11"}},
      {"GlobalSeparatorAndUnwritableCoord",
       Mode::IDLE,
       {},
       [](qmo::Robot& r) {
         // Writing the coordinate fails before the separator in label is judged.
         r.SetGlobalVariables(VariableMap{{"label", std::string("x, counter = 9")},
                                          {"pick_point", UnwritableCoord()}});
       },
       typeid(std::invalid_argument),
       kUnwritableCoord,
       {"11"}},
      {"GlobalSeparatorOfASilentRobot",
       Mode::IDLE,
       {"fault rpc 11 1 noreply"},
       [](qmo::Robot& r) {
         // The silent robot is reported before the separator.
         r.SetGlobalVariables(VariableMap{{"label", std::string("x, counter = 9")}});
       },
       typeid(std::runtime_error),
       "[norvax::qmo::Robot::global_variables] No reply from the robot",
       {"11"}},
      // Primitives: the value texts, then the length.
      {"PrimitiveNaNAndTooLong",
       Mode::NRT_PRIMITIVE_EXECUTION,
       {},
       [](qmo::Robot& r) {
         // Primitives ask the robot nothing first, so the list is empty, and the length refusal
         // wins over the NaN.
         r.ExecutePrimitive("P", {{"a", kNaN}, {"b", kTooLong}});
       },
       typeid(std::length_error),
       primitive + "Input maps are too long to transmit (requires 10318/10240 bytes of bandwidth)",
       {}},
      {"PrimitiveSeparatorAndTooLong",
       Mode::NRT_PRIMITIVE_EXECUTION,
       {},
       [](qmo::Robot& r) {
         // The separator in the parameter text is not reported while the text is too long.
         r.ExecutePrimitive("P", {{"a", "x, b = 1" + kTooLong}});
       },
       typeid(std::length_error),
       primitive + "Input maps are too long to transmit (requires 10317/10240 bytes of bandwidth)",
       {}},
      {"PrimitiveListEndAndTooLong",
       Mode::NRT_PRIMITIVE_EXECUTION,
       {},
       [](qmo::Robot& r) {
         // List-ending characters in the properties map (the third argument) also give way to the
         // length refusal.
         r.ExecutePrimitive("P", {}, {{"a", "x)[y" + kTooLong}});
       },
       typeid(std::length_error),
       primitive + "Input maps are too long to transmit (requires 10313/10240 bytes of bandwidth)",
       {}},
      {"PrimitiveSeparatorAndUnwritablePropertyCoord",
       Mode::NRT_PRIMITIVE_EXECUTION,
       {},
       [](qmo::Robot& r) {
         // The coordinate in the properties fails to be written before the separator in the
         // parameters is judged.
         r.ExecutePrimitive("P", {{"a", std::string("x, b = 1")}}, {{"target", UnwritableCoord()}});
       },
       typeid(std::invalid_argument),
       kUnwritableCoord,
       {}},
      {"PrimitiveNaNInAnotherMode",
       Mode::NRT_PLAN_EXECUTION,
       {},
       [](qmo::Robot& r) {
         // The mode check precedes the NaN parameter.
         r.ExecutePrimitive("P", {{"a", kNaN}});
       },
       typeid(std::logic_error),
       primitive + "Robot is not in an applicable control mode",
       {}},
  };

  // A case enters its mode only when the robot is not already in it, so runs of same-mode cases
  // skip the switch.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (robot_->mode() != c.mode) {
      testing::EnterMode(*robot_, c.mode);
    }
    // Clears faults left by an earlier case's script, such as a dropped reply, before this case's
    // own lines are applied.
    sim_->Must("fault clear");
    for (const std::string& line : c.script) {
      sim_->Must(line);
    }
    // Empties the journal so only the call under test is counted.
    sim_->ClearJournal();
    EXPECT_EQ(ThrownTextOf(c.type, [&] { c.call(*robot_); }), c.what);
    EXPECT_EQ(SentIds(sim_->Journal("rpc")), c.sent);
    // No refusal may let a motion or gripper command reach the simulator.
    EXPECT_EQ(sim_->Count("motion"), 0u);
    EXPECT_EQ(sim_->Count("gripper"), 0u);
  }
  // Faults are cleared first so that the removal below gets its replies, and Fixture is removed so
  // a later run starts without it.
  sim_->Must("fault clear");
  testing::EnterMode(*robot_, Mode::IDLE);
  work_coord.Remove("Fixture");
}

}  // namespace
}  // namespace norvax::qmo_client
