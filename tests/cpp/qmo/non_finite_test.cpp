// NaN and infinity never reach the robot: every number of every entry point that sends
// numbers is checked as it is sent (after the narrowing to single precision where there is
// one), end to end. The table names every numeric input of every entry point, and each
// element of each is made non-finite in turn, so an input or an element that the check leaves
// out fails here.

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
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
using qmo::VariableValue;
using testing::JournalField;
using testing::ThrownTextOf;

// Feeds every numeric input of the client's sending entry points a NaN, an infinity or, where the
// value is narrowed to single precision, a double too large for it. For each, it checks that the
// call throws invalid_argument with the expected text and that nothing reaches the simulator. A
// table of EntryPoint rows gives each entry point's mode, its fields with valid values and an
// optional custom refusal, and a call that maps Inputs onto the real method. Each row also lists
// the RPC ids asked before refusing and the journal kind an accepted call produces. Each element
// of each field gets one bad value, then the all-valid inputs are sent to prove the call works.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Finite as a double, infinite once narrowed to the wire's single precision.
constexpr double kBeyondFloat = 1e39;

using Values = std::vector<double>;
using Inputs = std::vector<Values>;  // one list of values per field, in field order

// One numeric input of an entry point.
struct Field {
  std::string input;  // as the refusal names it
  Values valid;       // one valid value per element
  bool narrowed;      // sent as single precision: a double beyond its range is not finite there
  // The text after the operation's prefix for a bad value; empty: the not-finite refusal.
  std::function<std::string(double bad)> refusal = nullptr;
};

// One table row; fields and call must agree in order, since call reads Inputs by index.
struct EntryPoint {
  std::string name;
  std::string operation;  // public class and method
  Mode mode;
  std::vector<Field> fields;
  // Receives one Values per field, in field order, and converts them to the method's argument
  // types.
  std::function<void(const Inputs&)> call;
  std::vector<std::string> asked;  // operations procedures asked before the refusal
  std::string sent;                // the journal kind of what an accepted call sends
};

template <std::size_t N>
std::array<double, N> Array(const Values& values) {
  // Copies the first N values; at() throws std::out_of_range when fewer than N are given, so a
  // short table row fails loudly.
  std::array<double, N> array{};
  for (std::size_t i = 0; i < N; ++i) {
    array[i] = values.at(i);
  }
  return array;
}

Values Repeat(std::size_t n, double value) {
  return Values(n, value);
}

// A field's values stepping away from a start, so that every element differs.
Values Steps(std::size_t n, double start, double step) {
  Values values;
  for (std::size_t i = 0; i < n; ++i) {
    // e.g. Steps(3, 0.25, 0.125) gives 0.25, 0.375, 0.5.
    values.push_back(start + step * static_cast<double>(i));
  }
  return values;
}

// Shared refusal text of the range-checked parameters.
std::string OutsideRange(const std::string& input) {
  return "Input parameter [" + input + "] contains value outside the valid range";
}

// Every numeric alternative of a variable value, one entry each, over one flat list of 99
// numbers; the coordinates carry ref_q and ref_q_e, so all 21 of their elements are written.
constexpr std::size_t kVariableNumbers = 1 + 2 + 13 + 26 + 19 + 38;
// Listed in the order Variables fills them; each is created on the simulator before the calls.
const std::vector<std::string> kVariableNames = {"d", "dv", "j", "jv", "c", "cv"};

// Consumes v in a fixed order: d takes 1 number, dv 2, j 13 (7 q plus 6 q_e), jv 2×13, c 19 (3
// position, 3 orientation, 7 ref_q, 6 ref_q_e) and cv 2×19, 99 in all, matching kVariableNumbers.
VariableMap Variables(const Values& v) {
  std::size_t at = 0;
  // Returns the next n values and moves at past them, so each call reads fresh numbers.
  const auto take = [&](std::size_t n) {
    Values taken(v.begin() + static_cast<std::ptrdiff_t>(at),
                 v.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return taken;
  };
  const auto jpos = [&] {
    const Values q = take(7);
    const Values q_e = take(6);
    return JPos(Array<7>(q), Array<6>(q_e));
  };
  const auto coord = [&] {
    const Values position = take(3);
    const Values orientation = take(3);
    const Values ref_q = take(7);
    const Values ref_q_e = take(6);
    // The frame names are fixed texts; only the numbers vary.
    return Coord(Array<3>(position), Array<3>(orientation), {"WORLD", "WORLD_ORIGIN"},
                 Array<7>(ref_q), Array<6>(ref_q_e));
  };
  VariableMap values;
  values["d"] = take(1).front();
  values["dv"] = take(2);
  values["j"] = jpos();
  {
    // Built in separate statements, so first reads the earlier 13 numbers and second the next 13.
    JPos first = jpos();
    JPos second = jpos();
    values["jv"] = std::vector<JPos>{first, second};
  }
  values["c"] = coord();
  {
    Coord first = coord();
    Coord second = coord();
    values["cv"] = std::vector<Coord>{first, second};
  }
  return values;
}

// Maps four fields in kToolFields order: mass from one value, CoM 3, inertia 6, tcp_location 7.
qmo::ToolParams Tool(const Inputs& in) {
  qmo::ToolParams params;
  params.mass = in[0].at(0);
  params.CoM = Array<3>(in[1]);
  params.inertia = Array<6>(in[2]);
  params.tcp_location = Array<7>(in[3]);
  return params;
}

// All four fields carry the input name params, so the refusal names params whichever part held the
// bad value.
const std::vector<Field> kToolFields = {{"params", {1.5}, true},
                                        {"params", {0.01, 0.02, 0.05}, true},
                                        {"params", Steps(6, 0.01, 0.01), true},
                                        {"params", {0, 0, 0.12, 1, 0, 0, 0}, true}};

const Values kPose = {0.4, 0.1, 0.5, 0.0, 1.0, 0.0, 0.0};

// The plain simulator fixture; the test enters every mode itself.
class NonFiniteTest : public testing::RobotSimTest {};

TEST_F(NonFiniteTest, EveryNumberOfEveryEntryPointIsCheckedBeforeItIsSent) {
  for (const std::string& name : kVariableNames) {
    // Each variable name used by Variables is set up on the simulator before any call uses it.
    sim_->Must("rawvar " + name + " 0");
  }
  testing::EnterMode(*robot_, Mode::IDLE);
  qmo::Tool tool(*robot_);
  qmo::WorkCoord work_coord(*robot_);
  qmo::Device device(*robot_);
  qmo::Gripper gripper(*robot_);
  qmo::Model model(*robot_, Eigen::Vector3d(0, 0, -9.81));
  // Registers Spindle, so ToolUpdate has an existing tool to update.
  sim_->Must("tool Spindle 1 0 0 0 0 0 0 0 0 0 0 0 0 1 0 0 0");
  // Registers Conveyor for DeviceCommand.
  sim_->Must("device Conveyor 1");
  // Adds Fixture only when absent, so a rerun against the same simulator does not hit a duplicate
  // name.
  if (!work_coord.exist("Fixture")) {
    work_coord.Add("Fixture", Array<7>(kPose));
  }
  qmo::Robot& robot = *robot_;
  const qmo::RobotInfo info = robot.info();
  // The joint-sized rows below hold seven values, so another DoF would trip the size checks
  // instead.
  ASSERT_EQ(info.DoF, 7u);
  // Inside the joint limits, with room to spare.
  Values inside;
  for (std::size_t i = 0; i < 7; ++i) {
    // Midpoint of each joint range, e.g. limits -2 and 2 give 0, well inside the range checks.
    inside.push_back((info.q_min[i] + info.q_max[i]) / 2);
  }
  const Values joints = Repeat(7, 0.0);
  // Only negative bad values get the negative-value text; NaN, +inf and +1e39 return empty, which
  // selects the not-finite text.
  const auto negative = [](const std::string& input) {
    return [input](double bad) {
      return bad < 0 ? "Input parameter [" + input + "] contains negative value" : std::string();
    };
  };
  // Every bad value, NaN or infinite, gets the out-of-range text.
  const auto outside = [](const std::string& input) {
    return [input](double) { return OutsideRange(input); };
  };
  const std::string positive_limits =
      "Input parameters [max_linear_vel, max_angular_vel, max_linear_acc, max_angular_acc] must "
      "be greater than 0";
  // NaN and negatives get the must-be-positive text; +inf and +1e39 return empty and so expect the
  // not-finite text.
  const auto limit = [positive_limits](double bad) {
    return std::isnan(bad) || bad < 0 ? positive_limits : std::string();
  };

  const std::vector<EntryPoint> entry_points = {
      // Motion commands.
      {"StreamJointTorque",
       "Robot::StreamJointTorque",
       Mode::RT_JOINT_TORQUE,
       {{"torques", Steps(7, 0.1, 0.1), true}},
       [&](const Inputs& in) { robot.StreamJointTorque(in[0]); },
       {},
       "motion"},
      {"StreamJointPosition",
       "Robot::StreamJointPosition",
       Mode::RT_JOINT_POSITION,
       {{"positions", inside, true}, {"velocities", joints, true}, {"accelerations", joints, true}},
       [&](const Inputs& in) { robot.StreamJointPosition(in[0], in[1], in[2]); },
       {},
       "motion"},
      {"SendJointPosition",
       "Robot::SendJointPosition",
       Mode::NRT_JOINT_POSITION,
       {{"positions", inside, true},
        {"velocities", joints, true},
        {"accelerations", joints, true},
        {"max_vel", Repeat(7, 0.5), true},
        {"max_acc", Repeat(7, 1.0), true}},
       [&](const Inputs& in) { robot.SendJointPosition(in[0], in[1], in[2], in[3], in[4]); },
       {},
       "motion"},
      {"StreamCartesianMotionForce",
       "Robot::StreamCartesianMotionForce",
       Mode::RT_CARTESIAN_MOTION_FORCE,
       {{"pose", kPose, true},
        {"wrench", Repeat(6, 0.0), true},
        {"velocity", Repeat(6, 0.0), true},
        {"acceleration", Repeat(6, 0.0), true}},
       [&](const Inputs& in) {
         // Converts the four fields to fixed-size arrays in the method's argument order.
         robot.StreamCartesianMotionForce(Array<7>(in[0]), Array<6>(in[1]), Array<6>(in[2]),
                                          Array<6>(in[3]));
       },
       {},
       "motion"},
      {"SendCartesianMotionForce",
       "Robot::SendCartesianMotionForce",
       Mode::NRT_CARTESIAN_MOTION_FORCE,
       {{"pose", kPose, true},
        {"wrench", Repeat(6, 0.0), true},
        {"max_linear_vel", {0.5}, true, limit},
        {"max_angular_vel", {1.0}, true, limit},
        {"max_linear_acc", {2.0}, true, limit},
        {"max_angular_acc", {5.0}, true, limit}},
       [&](const Inputs& in) {
         // The four scalar limits each take element 0 of a one-value field.
         robot.SendCartesianMotionForce(Array<7>(in[0]), Array<6>(in[1]), in[2][0], in[3][0],
                                        in[4][0], in[5][0]);
       },
       {},
       "motion"},
      // Control parameters: the range checks refuse every value that is not finite.
      {"SetJointImpedance",
       "Robot::SetJointImpedance",
       Mode::NRT_JOINT_IMPEDANCE,
       {{"K_q", Repeat(7, 1000.0), true, outside("K_q")},
        {"Z_q", Repeat(7, 0.7), true, outside("Z_q")}},
       [&](const Inputs& in) { robot.SetJointImpedance(in[0], in[1]); },
       {},
       "rpc:71"},
      {"SetCartesianImpedance",
       "Robot::SetCartesianImpedance",
       Mode::NRT_CARTESIAN_MOTION_FORCE,
       {{"K_x", Repeat(6, 100.0), true, outside("K_x")},
        {"Z_x", Repeat(6, 0.7), true, outside("Z_x")}},
       [&](const Inputs& in) { robot.SetCartesianImpedance(Array<6>(in[0]), Array<6>(in[1])); },
       {},
       "rpc:70"},
      {"SetMaxContactWrench",
       "Robot::SetMaxContactWrench",
       Mode::NRT_CARTESIAN_MOTION_FORCE,
       {{"max_wrench", Steps(6, 10.0, 1.0), true, negative("max_wrench")}},
       [&](const Inputs& in) { robot.SetMaxContactWrench(Array<6>(in[0])); },
       {},
       "rpc:72"},
      {"SetNullSpacePosture",
       "Robot::SetNullSpacePosture",
       Mode::NRT_CARTESIAN_MOTION_FORCE,
       {{"ref_positions", inside, true, outside("ref_positions")}},
       [&](const Inputs& in) { robot.SetNullSpacePosture(in[0]); },
       {},
       "rpc:73"},
      {"SetNullSpaceObjectives",
       "Robot::SetNullSpaceObjectives",
       Mode::NRT_CARTESIAN_MOTION_FORCE,
       {{"linear_manipulability",
         {0.2},
         true,
         [](double) {
           // These three use a range text worded differently from OutsideRange, so each row spells
           // its own.
           return "Input parameter [linear_manipulability] is outside the valid range";
         }},
        {"angular_manipulability",
         {0.3},
         true,
         [](double) {
           return "Input parameter [angular_manipulability] is outside the valid range";
         }},
        {"ref_positions_tracking",
         {0.5},
         true,
         [](double) {
           return "Input parameter [ref_positions_tracking] is outside the valid range";
         }}},
       [&](const Inputs& in) { robot.SetNullSpaceObjectives(in[0][0], in[1][0], in[2][0]); },
       {},
       "rpc:74"},
      {"SetForceControlAxis",
       "Robot::SetForceControlAxis",
       Mode::NRT_CARTESIAN_MOTION_FORCE,
       {{"max_linear_vel", {0.5, 1.0, 1.5}, true, outside("max_linear_vel")}},
       [&](const Inputs& in) {
         // Only the three linear velocities vary; the axis selection is fixed.
         robot.SetForceControlAxis({true, false, false, false, false, true}, Array<3>(in[0]));
       },
       {},
       "rpc:80"},
      {"SetForceControlFrame",
       "Robot::SetForceControlFrame",
       Mode::NRT_CARTESIAN_MOTION_FORCE,
       {{"T_in_root", {0, 0, 0.1, 1, 0, 0, 0}, true}},
       [&](const Inputs& in) { robot.SetForceControlFrame(CoordType::WORLD, Array<7>(in[0])); },
       {},
       "rpc:81"},
      // Gripper.
      {"GripperGrasp",
       "Gripper::Grasp",
       Mode::NRT_JOINT_POSITION,
       {{"force", {20.0}, true}},
       [&](const Inputs& in) { gripper.Grasp(in[0][0]); },
       {},
       "gripper"},
      {"GripperMove",
       "Gripper::Move",
       Mode::NRT_JOINT_POSITION,
       {{"width", {0.05}, true}, {"velocity", {0.1}, true}, {"force_limit", {20.0}, true}},
       [&](const Inputs& in) { gripper.Move(in[0][0], in[1][0], in[2][0]); },
       {},
       "gripper"},
      // Values kept on the robot: asked about the name first.
      {"ToolAdd",
       "Tool::Add",
       Mode::IDLE,
       kToolFields,
       [&](const Inputs& in) { tool.Add("Probe", Tool(in)); },
       {"36"},
       "rpc:30"},
      {"ToolUpdate",
       "Tool::Update",
       Mode::IDLE,
       kToolFields,
       [&](const Inputs& in) { tool.Update("Spindle", Tool(in)); },
       {"36"},
       "rpc:31"},
      {"WorkCoordAdd",
       "WorkCoord::Add",
       Mode::IDLE,
       {{"pose", kPose, true}},
       [&](const Inputs& in) { work_coord.Add("Probe", Array<7>(in[0])); },
       {"54"},
       "rpc:50"},
      {"WorkCoordUpdate",
       "WorkCoord::Update",
       Mode::IDLE,
       {{"pose", kPose, true}},
       [&](const Inputs& in) { work_coord.Update("Fixture", Array<7>(in[0])); },
       {"54"},
       "rpc:51"},
      {"DeviceCommand",
       "Device::Command",
       Mode::IDLE,
       {{"params", {0.5, 2.5}, true}},
       [&](const Inputs& in) {
         // n is a fixed 3 outside the field, so only a and b are tried.
         device.Command("Conveyor", {{"a", in[0][0]}, {"b", in[0][1]}, {"n", 3}});
       },
       {"40"},
       "rpc:42"},
      {"ModelReachable",
       "Model::reachable",
       Mode::IDLE,
       {{"pose", kPose, true}, {"seed_positions", inside, true}},
       [&](const Inputs& in) { model.reachable(Array<7>(in[0]), in[1], false); },
       {},
       "rpc:10"},
      // Value texts: numbers are written in double precision.
      {"SetGlobalVariables",
       "Robot::SetGlobalVariables",
       Mode::IDLE,
       {{"global_vars", Steps(kVariableNumbers, 0.25, 0.125), false}},
       [&](const Inputs& in) { robot.SetGlobalVariables(Variables(in[0])); },
       {"11"},
       "rpc:12"},
      {"ExecutePrimitive",
       "Robot::ExecutePrimitive",
       Mode::NRT_PRIMITIVE_EXECUTION,
       {{"input_params", Steps(kVariableNumbers, 0.25, 0.125), false},
        {"properties", Steps(kVariableNumbers, 0.5, 0.25), false}},
       [&](const Inputs& in) {
         // The two maps come from separate 99-number lists, so a bad value in either shows which
         // map it sat in.
         robot.ExecutePrimitive("P", Variables(in[0]), Variables(in[1]), false);
       },
       {},
       "rpc:21"},
  };

  for (const EntryPoint& e : entry_points) {
    SCOPED_TRACE(e.name);
    // EnterMode is called only when the row's mode differs from the present one.
    if (robot.mode() != e.mode) {
      testing::EnterMode(robot, e.mode);
    }
    Inputs valid;
    for (const Field& f : e.fields) {
      valid.push_back(f.valid);
    }
    // Counts elements across the whole row, so bad values rotate between fields: in
    // SendCartesianMotionForce pose takes 0–6, wrench 7–12, and max_linear_vel at 13 gets 13 % 5 =
    // 3, i.e. 1e39.
    std::size_t tried = 0;
    for (std::size_t field = 0; field < e.fields.size(); ++field) {
      const Field& f = e.fields[field];
      Values bad_values = {kNaN, kInf, -kInf};
      // Only narrowed fields try ±1e39, finite as a double and so able to pass a check made before
      // the narrowing.
      if (f.narrowed) {
        bad_values.insert(bad_values.end(), {kBeyondFloat, -kBeyondFloat});
      }
      for (std::size_t element = 0; element < f.valid.size(); ++element) {
        const double bad = bad_values[tried++ % bad_values.size()];
        std::ostringstream where;
        where << f.input << " element " << element << " = " << bad;
        SCOPED_TRACE(where.str());
        // Starts from all-valid values and spoils one element, so the refusal can only come from
        // that element.
        Inputs inputs = valid;
        inputs[field][element] = bad;
        // A field's own refusal wins when it returns text; otherwise the not-finite text is
        // expected.
        const std::string refusal = f.refusal ? f.refusal(bad) : std::string();
        const std::string what =
            refusal.empty() ? "Input parameter [" + f.input + "] holds a value that is not finite"
                            : refusal;
        // Cleared on each try so the ids and counts below see only this call.
        sim_->ClearJournal();
        EXPECT_EQ(ThrownTextOf(typeid(std::invalid_argument), [&] { e.call(inputs); }),
                  "[norvax::qmo::" + e.operation + "] " + what);
        std::vector<std::string> asked;
        // Ids of the RPCs made during the refused call; rows that look a name up first expect
        // exactly that id, the others none.
        for (const std::string& entry : sim_->Journal("rpc")) {
          asked.push_back(JournalField(entry, "id"));
        }
        EXPECT_EQ(asked, e.asked);
        // Neither a motion nor a gripper message went out for the refused call.
        EXPECT_EQ(sim_->Count("motion"), 0u);
        EXPECT_EQ(sim_->Count("gripper"), 0u);
      }
    }
    // The same call with every value valid is sent: the refusals above are the values'.
    sim_->ClearJournal();
    // With every value valid the call must not throw and must produce its journal kind within 30
    // seconds.
    EXPECT_NO_THROW(e.call(valid));
    EXPECT_TRUE(sim_->WaitFor(e.sent, 1, std::chrono::seconds(30)));
  }
  // Back to IDLE before removing the tools and coordinates this test added or registered.
  testing::EnterMode(robot, Mode::IDLE);
  tool.Remove("Probe");
  tool.Remove("Spindle");
  work_coord.Remove("Probe");
  work_coord.Remove("Fixture");
}

}  // namespace
}  // namespace norvax::qmo_client
