/*
 * Pins the plain records of the qmo data headers. It checks that value-initialised and
 * default-constructed records hold zeros and empty containers, and which VariableValue alternative
 * each list type selects. It also checks the exact text operator<< and str() produce, including
 * the precision and flags they leave on the stream. The second namespace checks the client's
 * shared constant tables against literal expectations: mode names, sparse safety and system state
 * names, version and topic bases, and the nominal stiffness looked up by model number. Every test
 * builds its own objects, so no state is shared between tests.
 */
#include <norvax/qmo/data.h>
#include <norvax/qmo/mode.h>

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "client_tables.h"
#include "qmo_constants.h"

namespace norvax::qmo {
namespace {

// Writes a record into a fresh ostringstream, so the record's operator<< sees default stream
// flags. Tests that need other flags build their own stream instead.
template <typename Record>
std::string Print(const Record& record) {
  std::ostringstream text;
  text << record;
  return text.str();
}

TEST(RecordsDefaults, ValueInitialisedRecordsAreZeroAndEmpty) {
  const RobotInfo info{};
  EXPECT_EQ(info.DoF, 0u);
  EXPECT_TRUE(info.serial_num.empty() && info.software_ver.empty() && info.model_name.empty());
  EXPECT_TRUE(info.K_q_nom.empty() && info.q_min.empty() && info.q_max.empty() &&
              info.dq_max.empty() && info.tau_max.empty());
  // K_x_nom is a fixed six-element array, so it is compared with six zeros rather than checked for
  // emptiness.
  EXPECT_EQ(info.K_x_nom, (std::array<double, 6>{}));

  const RobotStates states{};
  EXPECT_TRUE(states.q.empty() && states.tau_ext.empty() && states.tau_e.empty());
  // The braced list only compiles because all three members are seven-element arrays; each must be
  // all zeros.
  for (const auto& array : {states.tcp_pose, states.tcp_pose_des, states.flange_pose}) {
    EXPECT_EQ(array, (std::array<double, 7>{}));
  }
  EXPECT_EQ(states.ext_wrench_in_world_raw, (std::array<double, 6>{}));

  const PlanInfo plan{};
  EXPECT_EQ(plan.velocity_scale, 0.0);
  EXPECT_FALSE(plan.waiting_for_step);

  // Default construction without value-initialisation zeroes too.
  const JPos jpos;
  EXPECT_EQ(jpos.q, (std::array<double, 7>{}));
  EXPECT_EQ(jpos.q_e, (std::array<double, 6>{}));
  const Coord coord;
  EXPECT_EQ(coord.ref_q, (std::array<double, 7>{}));
  // ref_frame has at least two string entries, both empty by default.
  EXPECT_TRUE(coord.ref_frame[0].empty() && coord.ref_frame[1].empty());
}

TEST(RecordsDefaults, ConstructorsDefaultTheTrailingArraysToZero) {
  // Only q is given, so q_e must fall back to six zeros.
  const JPos jpos({1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(jpos.q, (std::array<double, 7>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(jpos.q_e, (std::array<double, 6>{}));

  // Position, orientation and the two frame names are given; both reference joint arrays must
  // default to zeros.
  const Coord coord({1, 2, 3}, {4, 5, 6}, {"WORLD", "WORLD_ORIGIN"});
  EXPECT_EQ(coord.position, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(coord.orientation, (std::array<double, 3>{4, 5, 6}));
  EXPECT_EQ(coord.ref_frame[1], "WORLD_ORIGIN");
  EXPECT_EQ(coord.ref_q, (std::array<double, 7>{}));
  EXPECT_EQ(coord.ref_q_e, (std::array<double, 6>{}));
}

// VariableValue is a std::variant, and these indices pin the order of its alternatives. A list of
// ints must select the int-vector alternative (5), not convert into the double-vector one (6).
// Code that relies on index() breaks if that order changes.
TEST(RecordsDefaults, IntAndDoubleVectorsAreDistinctAlternatives) {
  const VariableValue ints = std::vector<int>{1, 2};
  const VariableValue doubles = std::vector<double>{1, 2};
  EXPECT_EQ(ints.index(), 5u);
  EXPECT_EQ(doubles.index(), 6u);
  EXPECT_EQ(VariableValue{std::vector<Coord>{}}.index(), 9u);
  EXPECT_EQ(DeviceParamMap::mapped_type{0.5}.index(), 1u);
}

// Each field is written fixed with three decimals, and fields are separated by ", \n".
TEST(RecordText, GripperStatesDefault) {
  EXPECT_EQ(Print(GripperStates{}),
            "{\n\"width\": 0.000, \n\"force\": 0.000, \n\"max_width\": 0.000\n}");
}

// Empty strings leave nothing after the colon, and DoF is written as an integer. K_x_nom always
// shows six values at one decimal; empty vectors print as "[]". Keys differ from member names, for
// example serial_num is written under "serial_number".
TEST(RecordText, RobotInfoDefault) {
  EXPECT_EQ(Print(RobotInfo{}),
            "{\n"
            "\"serial_number\": , \n"
            "\"software_version\": , \n"
            "\"model_name\": , \n"
            "\"degrees_of_freedom\": 0, \n"
            "\"nominal_Cartesian_stiffness\": [0.0, 0.0, 0.0, 0.0, 0.0, 0.0], \n"
            "\"nominal_joint_stiffness\": [], \n"
            "\"q_min\": [], \n"
            "\"q_max\": [], \n"
            "\"dq_max\": [], \n"
            "\"tau_max\": []\n"
            "}");
}

// Precision changes per field: stiffness values use one decimal (6000.04 → 6000.0), joint limits
// use three (-2.79253 → -2.793, 1 → 1.000), and tau_max returns to one (123.456 → 123.5).
TEST(RecordText, RobotInfoSwitchesPrecisionPerField) {
  RobotInfo info;
  info.serial_num = "Vemor4-123";
  info.software_ver = "v1.5.1";
  info.model_name = "Vemor4";
  info.DoF = 12;
  info.K_x_nom = {10000, 10000, 10000, 1500, 1500, 1500};
  info.K_q_nom = {6000.04};
  info.q_min = {-2.79253};
  info.q_max = {2.79253, 1};
  info.dq_max = {2.0944};
  info.tau_max = {123.456};
  std::ostringstream text;
  text << std::hex << info;  // the degrees of freedom stay decimal
  EXPECT_EQ(text.str(),
            "{\n"
            "\"serial_number\": Vemor4-123, \n"
            "\"software_version\": v1.5.1, \n"
            "\"model_name\": Vemor4, \n"
            "\"degrees_of_freedom\": 12, \n"
            "\"nominal_Cartesian_stiffness\": [10000.0, 10000.0, 10000.0, 1500.0, 1500.0, "
            "1500.0], \n"
            "\"nominal_joint_stiffness\": [6000.0], \n"
            "\"q_min\": [-2.793], \n"
            "\"q_max\": [2.793, 1.000], \n"
            "\"dq_max\": [2.094], \n"
            "\"tau_max\": [123.5]\n"
            "}");
}

// Default RobotStates prints its vectors as "[]" and its fixed arrays as zeros at three decimals,
// under keys that are not the member names.
TEST(RecordText, RobotStatesDefaultUsesItsOwnKeys) {
  const std::string empty = "[]";
  const std::string zeros6 = "[0.000, 0.000, 0.000, 0.000, 0.000, 0.000]";
  const std::string zeros7 = "[0.000, 0.000, 0.000, 0.000, 0.000, 0.000, 0.000]";
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"q", empty},
      {"theta", empty},
      {"dq", empty},
      {"dtheta", empty},
      {"tau", empty},
      {"tau_des", empty},
      {"tau_dot", empty},
      {"tau_ext", empty},
      {"q_e", empty},
      {"dq_e", empty},
      {"tau_e", empty},
      {"tcp_pose", zeros7},
      {"tcp_pose_d", zeros7},
      {"tcp_velocity", zeros6},
      {"flange_pose", zeros7},
      {"FT_sensor_raw_reading", zeros6},
      {"F_ext_tcp_frame", zeros6},
      {"F_ext_world_frame", zeros6},
      {"F_ext_tcp_frame_raw", zeros6},
      {"F_ext_world_frame_raw", zeros6},
  };
  // Every entry but the last is followed by ", \n", and the last closes with "\n}", matching the
  // operator's separators.
  std::string expected = "{\n";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    expected += "\"" + fields[i].first + "\": " + fields[i].second;
    expected += i + 1 < fields.size() ? ", \n" : "\n}";
  }
  EXPECT_EQ(Print(RobotStates{}), expected);
}

// Every member holds its own value, so a key written with a neighbour's member shows.
TEST(RecordText, RobotStatesWritesEachMemberUnderItsKey) {
  using Vector = std::vector<double> RobotStates::*;
  using Array6 = std::array<double, 6> RobotStates::*;
  using Array7 = std::array<double, 7> RobotStates::*;
  // Pairs a key with a pointer to member held in a variant of the three member types, so one loop
  // can fill vectors, six-element arrays and seven-element arrays alike.
  struct Field {
    const char* key;
    std::variant<Vector, Array6, Array7> member;
  };
  // The order here must match the order in which the operator writes the fields, because the
  // expected text is built in this order.
  const std::vector<Field> fields = {
      {"q", &RobotStates::q},
      {"theta", &RobotStates::theta},
      {"dq", &RobotStates::dq},
      {"dtheta", &RobotStates::dtheta},
      {"tau", &RobotStates::tau},
      {"tau_des", &RobotStates::tau_des},
      {"tau_dot", &RobotStates::tau_dot},
      {"tau_ext", &RobotStates::tau_ext},
      {"q_e", &RobotStates::q_e},
      {"dq_e", &RobotStates::dq_e},
      {"tau_e", &RobotStates::tau_e},
      {"tcp_pose", &RobotStates::tcp_pose},
      {"tcp_pose_d", &RobotStates::tcp_pose_des},
      {"tcp_velocity", &RobotStates::tcp_vel},
      {"flange_pose", &RobotStates::flange_pose},
      {"FT_sensor_raw_reading", &RobotStates::ft_sensor_raw},
      {"F_ext_tcp_frame", &RobotStates::ext_wrench_in_tcp},
      {"F_ext_world_frame", &RobotStates::ext_wrench_in_world},
      {"F_ext_tcp_frame_raw", &RobotStates::ext_wrench_in_tcp_raw},
      {"F_ext_world_frame_raw", &RobotStates::ext_wrench_in_world_raw},
  };
  RobotStates states;
  std::string expected = "{\n";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Each field gets a distinct value, i + 1. For example tcp_pose, the twelfth entry, gets 12,
    // so a key printed with the wrong member shows a wrong number.
    const double value = static_cast<double>(i + 1);
    // std::to_string of an integer gives "12", and ".000" is appended to match the fixed
    // three-decimal output.
    const std::string first = std::to_string(i + 1) + ".000";
    std::string list;
    // A vector member is replaced by a one-element list; the array branches set only the first
    // element and leave the rest at zero.
    if (const auto* vector = std::get_if<Vector>(&fields[i].member)) {
      (states.*(*vector)) = {value};
      list = "[" + first + "]";
    } else if (const auto* array6 = std::get_if<Array6>(&fields[i].member)) {
      (states.*(*array6))[0] = value;
      list = "[" + first + ", 0.000, 0.000, 0.000, 0.000, 0.000]";
    } else {
      (states.*std::get<Array7>(fields[i].member))[0] = value;
      list = "[" + first + ", 0.000, 0.000, 0.000, 0.000, 0.000, 0.000]";
    }
    expected += "\"" + std::string(fields[i].key) + "\": " + list;
    expected += i + 1 < fields.size() ? ", \n" : "\n}";
  }
  EXPECT_EQ(Print(states), expected);
}

// Shows that the operator leaves its formatting on the caller's stream rather than restoring it.
TEST(RecordText, ListsAndStreamStateAfterOutput) {
  RobotStates states;
  states.q = {0.5};
  states.tcp_vel = {1, 2, 3, 4, 5, 6};
  std::ostringstream text;
  // 1.0 is written after the record on the same stream, so its text reveals the flags left behind.
  text << states << '|' << 1.0;
  const std::string out = text.str();
  EXPECT_NE(out.find("\"q\": [0.500], \n"), std::string::npos);
  EXPECT_NE(out.find("\"tcp_velocity\": [1.000, 2.000, 3.000, 4.000, 5.000, 6.000]"),
            std::string::npos);
  // Fixed notation and precision 3 stay on the stream.
  EXPECT_EQ(out.substr(out.size() - 7), "}|1.000");

  // RobotInfo ends with tau_max at one decimal, and that precision stays on the stream, so 2.25
  // prints as "2.2".
  std::ostringstream after_info;
  after_info << RobotInfo{} << '|' << 2.25;
  EXPECT_EQ(after_info.str().substr(after_info.str().size() - 5), "}|2.2");
}

// PlanInfo sets no format of its own: strings are written unquoted, and 0.5 and true follow
// whatever the caller chose.
TEST(RecordText, PlanInfoKeepsTheCallersFormatting) {
  PlanInfo plan;
  plan.pt_name = "MoveJ";
  plan.node_name = "node";
  plan.node_path = "root/node";
  plan.node_path_time_period = "1.5";
  plan.node_path_number = "3";
  plan.assigned_plan_name = "Plan";
  plan.velocity_scale = 0.5;
  plan.waiting_for_step = true;
  const std::string body =
      "{\n"
      "\"primitive_name\": MoveJ, \n"
      "\"node_name\": node, \n"
      "\"node_path\": root/node, \n"
      "\"node_path_time_period\": 1.5, \n"
      "\"node_path_number\": 3, \n"
      "\"assigned_plan_name\": Plan, \n";
  // With default flags the double prints as 0.5 and the bool as 1.
  EXPECT_EQ(Print(plan), body + "\"velocity_scale\": 0.5, \n\"waiting_for_step\": 1\n}");

  std::ostringstream custom;
  // boolalpha, fixed and precision 2 turn the same values into 0.50 and true.
  custom << std::boolalpha << std::fixed << std::setprecision(2) << plan;
  EXPECT_EQ(custom.str(), body + "\"velocity_scale\": 0.50, \n\"waiting_for_step\": true\n}");
}

// str() writes q's seven values and then q_e's six, space-separated and fixed at three decimals.
// For example 1.23456 → 1.235, 12345.6 → 12345.600 and 1e-4 → 0.000.
TEST(RecordText, JPosStr) {
  EXPECT_EQ(JPos().str(),
            "0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000");
  EXPECT_EQ(JPos({1.23456, -1, 0, 0, 0, 0, 12345.6}, {0, 0, 0, 0, 0, 1e-4}).str(),
            "1.235 -1.000 0.000 0.000 0.000 0.000 12345.600 0.000 0.000 0.000 0.000 0.000 0.000");
}

// Six numbers, two frame names, seven ref_q values and six ref_q_e values make the 21 elements
// that kElementsPerCoord states.
TEST(RecordText, CoordStrWritesAll21Elements) {
  const std::string zeros13 =
      "0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000";
  // Empty names leave two spaces in a row at each of them.
  EXPECT_EQ(Coord().str(), "0.000 0.000 0.000 0.000 0.000 0.000   " + zeros13);
  // Nonzero entries at the start of ref_q and at the end of ref_q_e show that each lands in its
  // own position.
  const Coord coord({1, 2, 3}, {0, 0, 90}, {"WORLD", "WORLD_ORIGIN"}, {1, 0, 0, 0, 0, 0, 0},
                    {0, 0, 0, 0, 0, 2});
  EXPECT_EQ(coord.str(),
            "1.000 2.000 3.000 0.000 0.000 90.000 WORLD WORLD_ORIGIN "
            "1.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 2.000");
}

}  // namespace
}  // namespace norvax::qmo

namespace norvax::qmo_client {
namespace {

// kModeNames is indexed by the Mode value cast to an index. kExtCtrlModeNames must agree on those
// same indices and has one more entry, for tcz::ExtCtrlMode::AUTO_RECOVERY.
TEST(SharedConstants, ModeNamesNameTheirOwnValues) {
  using norvax::qmo::kModeNames;
  using norvax::qmo::Mode;
  const std::vector<std::pair<Mode, std::string>> table = {
      {Mode::UNKNOWN, "UNKNOWN"},
      {Mode::IDLE, "IDLE"},
      {Mode::RT_JOINT_TORQUE, "RT_JOINT_TORQUE"},
      {Mode::RT_JOINT_IMPEDANCE, "RT_JOINT_IMPEDANCE"},
      {Mode::NRT_JOINT_IMPEDANCE, "NRT_JOINT_IMPEDANCE"},
      {Mode::RT_JOINT_POSITION, "RT_JOINT_POSITION"},
      {Mode::NRT_JOINT_POSITION, "NRT_JOINT_POSITION"},
      {Mode::NRT_PLAN_EXECUTION, "NRT_PLAN_EXECUTION"},
      {Mode::NRT_PRIMITIVE_EXECUTION, "NRT_PRIMITIVE_EXECUTION"},
      {Mode::RT_CARTESIAN_MOTION_FORCE, "RT_CARTESIAN_MOTION_FORCE"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE, "NRT_CARTESIAN_MOTION_FORCE"},
  };
  // Stops the test before the loop indexes kModeNames if its size differs from the table.
  ASSERT_EQ(table.size(), kModeNames.size());
  for (const auto& [mode, name] : table) {
    const auto index = static_cast<std::size_t>(mode);
    EXPECT_EQ(kModeNames[index], name);
    EXPECT_EQ(kExtCtrlModeNames[index], name);
  }
  ASSERT_EQ(kExtCtrlModeNames.size(), 12u);
  EXPECT_EQ(kExtCtrlModeNames[static_cast<int>(norvax::qmo::tcz::ExtCtrlMode::AUTO_RECOVERY)],
            "AUTO_RECOVERY");
}

// The state name tables are keyed maps rather than arrays: -1 is a key, while values such as 1, 11
// and 128 between the keys are absent.
TEST(SharedConstants, StateNameTablesAreSparse) {
  EXPECT_EQ(kSafetyStateNames.size(), 11u);
  EXPECT_EQ(kSafetyStateNames.at(-1), "UNKNOWN");
  EXPECT_EQ(kSafetyStateNames.at(136), "CAT_2_STOP");
  EXPECT_EQ(kSafetyStateNames.at(24), "RELEASE_BRAKE");
  for (int absent : {1, 11, 128}) {
    EXPECT_EQ(kSafetyStateNames.count(absent), 0u) << absent;
  }
  EXPECT_EQ(kSystemStateNames.size(), 19u);
  EXPECT_EQ(kSystemStateNames.at(5), "WORKING_EXTERNAL_AUTO");
  EXPECT_EQ(kSystemStateNames.at(8), "REWIND_EXTERNAL_AUTO");
  EXPECT_EQ(kSystemStateNames.at(18), "RECOVERY_EXTERNAL_AUTO");
  EXPECT_EQ(kSystemStateNames.count(19), 0u);
}

TEST(SharedConstants, ScalarsAndTopicBases) {
  EXPECT_EQ(kClientVersion, "v1.5.1");
  EXPECT_EQ(kElementsPerCoord, 21);
  EXPECT_EQ(kDefaultToolName, "Flange");
  // Pointers to the constants pair each one with its expected text without copying it; every base
  // ends in a slash.
  const std::vector<std::pair<const std::string*, std::string>> bases = {
      {&kHeartbeatTopicBase, "norvax_qmo/heartbeat/"},
      {&kOperationsRpcTopicBase, "norvax_qmo/RPC/"},
      {&kMotionCommandsTopicBase, "norvax_qmo/rt_commands/motion/"},
      {&kGripperCommandsTopicBase, "norvax_qmo/rt_commands/gripper/"},
      {&kServerStatesTopicBase, "norvax_qmo/rt_states/"},
      {&kFloatDataTopicBase, "norvax_wyt/float_data/"},
      {&kRobotLogTopicBase, "norvax_wyt/robot_log/"},
      {&kStringDataTopicBase, "norvax_wyt/string_data/"},
  };
  for (const auto& [base, expected] : bases) {
    EXPECT_EQ(*base, expected);
  }
}

// Models 1–5 share one stiffness set, 6–7 a second, and 8 a third with zero rotational Cartesian
// stiffness and only three joint values. Models 0, 9 and -1 have no entry.
TEST(SharedConstants, NominalStiffnessByModel) {
  const std::array<double, 6> kx4 = {10000, 10000, 10000, 1500, 1500, 1500};
  const std::vector<double> kq4 = {6000, 6000, 4200, 4200, 1500, 1500, 1500};
  const std::array<double, 6> kx10 = {20000, 20000, 20000, 3000, 3000, 3000};
  const std::vector<double> kq10 = {12000, 12000, 10000, 10000, 5000, 5000, 5000};
  const std::array<double, 6> kxd = {24000, 24000, 24000, 0, 0, 0};
  const std::vector<double> kqd = {6000, 6000, 6000};
  struct Row {
    int model;
    const std::array<double, 6>* k_x;
    const std::vector<double>* k_q;
  };
  const std::vector<Row> table = {
      {0, nullptr, nullptr}, {1, &kx4, &kq4},       {2, &kx4, &kq4},        {3, &kx4, &kq4},
      {4, &kx4, &kq4},       {5, &kx4, &kq4},       {6, &kx10, &kq10},      {7, &kx10, &kq10},
      {8, &kxd, &kqd},       {9, nullptr, nullptr}, {-1, nullptr, nullptr},
  };
  for (const auto& row : table) {
    const NominalStiffness* found = FindNominalStiffness(row.model);
    // A null k_x marks a model for which FindNominalStiffness must return null.
    if (row.k_x == nullptr) {
      EXPECT_EQ(found, nullptr) << row.model;
      continue;
    }
    // ASSERT rather than EXPECT, so a missing entry never reaches the dereferences below.
    ASSERT_NE(found, nullptr) << row.model;
    EXPECT_EQ(found->K_x_nom, *row.k_x) << row.model;
    EXPECT_EQ(found->K_q_nom, *row.k_q) << row.model;
  }
}

}  // namespace
}  // namespace norvax::qmo_client
