// NaN and infinity never reach the robot: every number that goes onto the wire is checked as
// it is sent (after the narrowing to single precision where there is one), end to end.

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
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
using qmo::CoordType;
using qmo::JPos;
using qmo::Mode;
using qmo::VariableMap;
using testing::ThrownTextOf;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Finite as a double, infinite once narrowed to the wire's single precision.
constexpr double kBeyondFloat = 1e39;

const std::array<double, 7> kPose = {0.4, 0.1, 0.5, 0.0, 1.0, 0.0, 0.0};

std::vector<double> Joints(double value) {
  return std::vector<double>(7, value);
}

// Joint vector with one entry replaced.
std::vector<double> JointsWith(double value, std::size_t at = 3, double rest = 0.0) {
  std::vector<double> joints(7, rest);
  joints[at] = value;
  return joints;
}

template <std::size_t N>
std::array<double, N> With(std::array<double, N> values, std::size_t at, double value) {
  values[at] = value;
  return values;
}

struct NonFiniteCase {
  std::string name;
  Mode mode;  // the mode the operation is accepted in
  std::function<void(qmo::Robot&)> call;
  std::string operation;  // public class and method
  std::string input;      // the input named in the text
};

class NonFiniteTest : public testing::RobotSimTest {};

TEST_F(NonFiniteTest, IsRefusedBeforeAnythingIsSent) {
  qmo::Tool tool(*robot_);
  qmo::WorkCoord work_coord(*robot_);
  qmo::Device device(*robot_);
  qmo::Gripper gripper(*robot_);
  qmo::Model model(*robot_, Eigen::Vector3d(0, 0, -9.81));

  qmo::ToolParams heavy;
  heavy.mass = kInf;
  qmo::ToolParams skewed;
  skewed.tcp_location = {0, 0, 0.1, kNaN, 0, 0, 0};

  const std::vector<NonFiniteCase> cases = {
      // Motion commands.
      {"StreamedTorque", Mode::RT_JOINT_TORQUE,
       [](qmo::Robot& r) { r.StreamJointTorque(JointsWith(kNaN)); }, "Robot::StreamJointTorque",
       "torques"},
      {"StreamedPosition", Mode::RT_JOINT_POSITION,
       [](qmo::Robot& r) { r.StreamJointPosition(JointsWith(kNaN), Joints(0), Joints(0)); },
       "Robot::StreamJointPosition", "positions"},
      {"StreamedAcceleration", Mode::RT_JOINT_POSITION,
       [](qmo::Robot& r) { r.StreamJointPosition(Joints(0), Joints(0), JointsWith(-kInf)); },
       "Robot::StreamJointPosition", "accelerations"},
      {"SentPosition", Mode::NRT_JOINT_POSITION,
       [](qmo::Robot& r) {
         r.SendJointPosition(JointsWith(kNaN), Joints(0), Joints(0), Joints(0.5), Joints(1));
       },
       "Robot::SendJointPosition", "positions"},
      {"SentPositionBeyondFloat", Mode::NRT_JOINT_POSITION,
       [](qmo::Robot& r) {
         r.SendJointPosition(JointsWith(kBeyondFloat), Joints(0), Joints(0), Joints(0.5),
                             Joints(1));
       },
       "Robot::SendJointPosition", "positions"},
      {"SentMaxVelocity", Mode::NRT_JOINT_POSITION,
       [](qmo::Robot& r) {
         r.SendJointPosition(Joints(0), Joints(0), Joints(0), JointsWith(kInf, 0, 0.5), Joints(1));
       },
       "Robot::SendJointPosition", "max_vel"},
      {"StreamedPose", Mode::RT_CARTESIAN_MOTION_FORCE,
       [](qmo::Robot& r) { r.StreamCartesianMotionForce(With(kPose, 0, kNaN)); },
       "Robot::StreamCartesianMotionForce", "pose"},
      {"StreamedWrench", Mode::RT_CARTESIAN_MOTION_FORCE,
       [](qmo::Robot& r) {
         r.StreamCartesianMotionForce(kPose, With(std::array<double, 6>{}, 5, kInf));
       },
       "Robot::StreamCartesianMotionForce", "wrench"},
      {"SentPose", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [](qmo::Robot& r) { r.SendCartesianMotionForce(With(kPose, 3, kNaN)); },
       "Robot::SendCartesianMotionForce", "pose"},
      {"SentWrench", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [](qmo::Robot& r) {
         r.SendCartesianMotionForce(kPose, With(std::array<double, 6>{}, 0, -kInf));
       },
       "Robot::SendCartesianMotionForce", "wrench"},
      {"SentLinearVelocityLimit", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [](qmo::Robot& r) { r.SendCartesianMotionForce(kPose, {}, kInf); },
       "Robot::SendCartesianMotionForce", "max_linear_vel"},
      // Control parameters.
      {"ContactWrenchNaN", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [](qmo::Robot& r) {
         r.SetMaxContactWrench({kNaN, kNaN, kNaN, kNaN, kNaN, kNaN});
       },
       "Robot::SetMaxContactWrench", "max_wrench"},
      {"ContactWrenchInfinite", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [](qmo::Robot& r) {
         r.SetMaxContactWrench({10, 10, kInf, 1, 1, 1});
       },
       "Robot::SetMaxContactWrench", "max_wrench"},
      {"ForceControlFrame", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [](qmo::Robot& r) {
         r.SetForceControlFrame(CoordType::WORLD, {0, 0, 0, 1, 0, 0, kNaN});
       },
       "Robot::SetForceControlFrame", "T_in_root"},
      // Gripper.
      {"GripperWidth", Mode::NRT_JOINT_POSITION, [&](qmo::Robot&) { gripper.Move(kNaN, 0.1, 20); },
       "Gripper::Move", "width"},
      {"GripperForce", Mode::NRT_JOINT_POSITION, [&](qmo::Robot&) { gripper.Grasp(kInf); },
       "Gripper::Grasp", "force"},
      // Values kept on the robot.
      {"ToolMass", Mode::IDLE, [&](qmo::Robot&) { tool.Add("heavy", heavy); }, "Tool::Add",
       "params"},
      {"ToolCentrePoint", Mode::IDLE, [&](qmo::Robot&) { tool.Update("flange", skewed); },
       "Tool::Update", "params"},
      {"WorkCoordPose", Mode::IDLE,
       [&](qmo::Robot&) { work_coord.Add("table", With(kPose, 1, kNaN)); }, "WorkCoord::Add",
       "pose"},
      {"WorkCoordPoseUpdate", Mode::IDLE,
       [&](qmo::Robot&) { work_coord.Update("table", With(kPose, 2, kBeyondFloat)); },
       "WorkCoord::Update", "pose"},
      {"DeviceParameter", Mode::IDLE,
       [&](qmo::Robot&) {
         device.Command("Conveyor", {{"speed", kNaN}, {"mode", 1}});
       },
       "Device::Command", "params"},
      {"ReachabilityPose", Mode::IDLE,
       [&](qmo::Robot&) { model.reachable(With(kPose, 0, kInf), Joints(0), false); },
       "Model::reachable", "pose"},
      {"ReachabilitySeed", Mode::IDLE,
       [&](qmo::Robot&) { model.reachable(kPose, JointsWith(kNaN), false); }, "Model::reachable",
       "seed_positions"},
      // Value texts.
      {"GlobalNumber", Mode::IDLE,
       [](qmo::Robot& r) {
         r.SetGlobalVariables(VariableMap{{"counter", kNaN}});
       },
       "Robot::SetGlobalVariables", "global_vars"},
      {"GlobalJointPosition", Mode::IDLE,
       [](qmo::Robot& r) {
         r.SetGlobalVariables(VariableMap{{"home", JPos({0, 0, 0, kInf, 0, 0, 0})}});
       },
       "Robot::SetGlobalVariables", "global_vars"},
      {"GlobalCoordList", Mode::IDLE,
       [](qmo::Robot& r) {
         r.SetGlobalVariables(VariableMap{
             {"path", std::vector<Coord>{Coord({0, 0, 0}, {0, 0, 0}, {"WORLD", "W"}),
                                         Coord({0, kNaN, 0}, {0, 0, 0}, {"WORLD", "W"})}}});
       },
       "Robot::SetGlobalVariables", "global_vars"},
      {"PrimitiveParameter", Mode::NRT_PRIMITIVE_EXECUTION,
       [](qmo::Robot& r) {
         r.ExecutePrimitive("MoveJ", {{"target", JPos({0, 0, 0, 0, 0, 0, kNaN})}});
       },
       "Robot::ExecutePrimitive", "input_params"},
      {"PrimitiveProperty", Mode::NRT_PRIMITIVE_EXECUTION,
       [](qmo::Robot& r) {
         r.ExecutePrimitive("MoveJ", {{"target", JPos()}},
                            {{"speeds", std::vector<double>{0.5, -kInf}}});
       },
       "Robot::ExecutePrimitive", "properties"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (robot_->mode() != c.mode) {
      testing::EnterMode(*robot_, c.mode);
    }
    sim_->ClearJournal();
    EXPECT_EQ(ThrownTextOf(typeid(std::invalid_argument), [&] { c.call(*robot_); }),
              "[norvax::qmo::" + c.operation + "] Input parameter [" + c.input +
                  "] holds a value that is not finite");
    for (const char* kind : {"rpc", "str", "motion", "gripper"}) {
      EXPECT_EQ(sim_->Count(kind), 0u) << kind;
    }
  }
  testing::EnterMode(*robot_, Mode::IDLE);
}

}  // namespace
}  // namespace norvax::qmo_client
