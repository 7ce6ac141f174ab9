// Plans, primitives and global variables of Robot against the stand-in controller.

#include <chrono>
#include <functional>
#include <string>
#include <typeindex>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "record_equality.h"
#include "robot_sim_fixture.h"

namespace norvax::qmo_client {
namespace {

using qmo::Coord;
using qmo::JPos;
using qmo::Mode;
using qmo::VariableMap;
using std::chrono::milliseconds;
using testing::ExpectRefused;
using testing::JournalField;
using testing::JournalLongArg;
using testing::kNotApplicable;
using testing::Refusal;
using testing::ThrownText;
using testing::ThrownTextOf;
using testing::WaitUntil;

const std::string kExecutePlan = "[norvax::qmo::Robot::ExecutePlan] ";
const std::string kExecutePrimitive = "[norvax::qmo::Robot::ExecutePrimitive] ";
const std::string kPlanInfo = "[norvax::qmo::Robot::plan_info] ";
const std::string kStates = "[norvax::qmo::Robot::primitive_states] ";
const std::string kSetGlobals = "[norvax::qmo::Robot::SetGlobalVariables] ";
const std::string kGlobals = "[norvax::qmo::Robot::global_variables] ";
// The order in which the controller lists plans after the "plans" setting; ExecutePlan by index
// picks from this order.
const std::vector<std::string> kPlans = {"PLAN-Home", "PLAN-PickPlace", "PLAN-Inspect"};

// The kinds of the journal's operations entries in order, e.g. "rpc:23 rpc:22".
std::string ProcedureOrder(const std::vector<std::string>& entries) {
  // Joins the ids as "rpc:<id>", so a comparison checks both which procedures went out and in what
  // sequence.
  std::string order;
  for (const std::string& entry : entries) {
    order += (order.empty() ? "rpc:" : " rpc:") + JournalField(entry, "id");
  }
  return order;
}

// The stand-in's settings that the cases script, at their start values. The suite shares one
// stand-in, so every case begins from these, in IDLE with no plan or primitive running.
const std::vector<std::string> kStartSettings = {
    "plans PLAN-Home PLAN-PickPlace PLAN-Inspect",
    "set plan_node_ms 500",
    "set primitive_ms 1000",
    "ptstates auto",
    "planinfo clear",
    "rawvar counter 0",
    "rawvar speed 0.5",
    "rawvar label station_a",
    "rawvar flags 1 0 1",
    "rawvar home_pose 0 -0.3 0 1.2 0 1.5 0 0 0 0 0 0 0",
    "rawvar pick_point 0.5 0 0.3 180 0 180 WORLD WORLD_ORIGIN 0 0 0 0 0 0 0 0 0 0 0 0 0",
};

// Fixture for plans, primitives and globals that restores a known controller state before each
// case.
class PlansSimTest : public testing::RobotSimTest {
 protected:
  void SetUp() override {
    // Every setting a case may change is reset here, because one controller process serves the
    // whole suite.
    for (const std::string& command : kStartSettings) {
      sim_->Must(command);
    }
    testing::EnterMode(*robot_, Mode::IDLE);
    // Runs after the settings and the mode switch. Cases such as AreWrittenAfterTheNamesAreChecked
    // read the journal without clearing it and expect to see only their own calls.
    testing::RobotSimTest::SetUp();
  }
};

using PlansTest = PlansSimTest;

// An index needs the plan list to resolve, and that list (procedure 23) is fetched before the mode
// is checked. A name needs no lookup, so the same refusal sends nothing.
TEST_F(PlansTest, PlanByIndexAsksForTheListBeforeTheModeGate) {
  testing::EnterMode(*robot_, Mode::IDLE);
  EXPECT_EQ(robot_->plan_list(), kPlans);
  sim_->ClearJournal();
  EXPECT_EQ(ThrownText<std::logic_error>([] { robot_->ExecutePlan(0); }),
            kExecutePlan + kNotApplicable);
  EXPECT_EQ(ProcedureOrder(sim_->Journal("rpc")), "rpc:23");
  sim_->ClearJournal();
  EXPECT_EQ(ThrownText<std::logic_error>([] { robot_->ExecutePlan("PLAN-Home"); }),
            kExecutePlan + kNotApplicable);
  EXPECT_TRUE(sim_->Journal("rpc").empty());
}

TEST_F(PlansTest, PlanByIndexRunsTheNameAtThatPosition) {
  testing::EnterMode(*robot_, Mode::NRT_PLAN_EXECUTION);
  sim_->ClearJournal();
  // Index 2 selects the third name, PLAN-Inspect. The list is fetched again for this call, giving
  // "rpc:23 rpc:22".
  robot_->ExecutePlan(2);
  EXPECT_EQ(ProcedureOrder(sim_->Journal("rpc")), "rpc:23 rpc:22");
  const std::string sent = Sent(22).at(0);
  EXPECT_EQ(JournalLongArg(sent), "PLAN-Inspect");
  EXPECT_EQ(JournalField(sent, "ints"), "[0]");

  const std::string out_of_range =
      kExecutePlan + "Input parameter [index] is outside the valid range";
  // 3 is one past the last of the three plans.
  EXPECT_EQ(ThrownText<std::invalid_argument>([] { robot_->ExecutePlan(3); }), out_of_range);
  // "plans" with no names empties the list, so even index 0 is out of range, and nothing more goes
  // out on 22.
  sim_->Must("plans");
  EXPECT_EQ(ThrownText<std::invalid_argument>([] { robot_->ExecutePlan(0); }), out_of_range);
  EXPECT_EQ(Sent(22).size(), 1u);

  // A silent list fetch reports under plan_list's prefix, because the failure happens inside the
  // list query that ExecutePlan(index) makes.
  sim_->Fault("rpc", 23, "1", "noreply");
  EXPECT_EQ(ThrownText<std::runtime_error>([] { robot_->ExecutePlan(0); }),
            "[norvax::qmo::Robot::plan_list] No reply from the robot");
}

TEST_F(PlansTest, PlanByNameSendsTheContinueFlagAndPausesAndResumes) {
  testing::EnterMode(*robot_, Mode::NRT_PLAN_EXECUTION);
  sim_->Set("plan_node_ms 60000");  // the plan stays on its first node
  robot_->ExecutePlan("PLAN-PickPlace", true, false);
  const std::string sent = Sent(22).at(0);
  EXPECT_EQ(JournalLongArg(sent), "PLAN-PickPlace");
  // A single int goes out: [1] for this call, where ExecutePlan(2) with its defaults sent [0].
  EXPECT_EQ(JournalField(sent, "ints"), "[1]");

  const qmo::PlanInfo info = robot_->plan_info();
  EXPECT_EQ(info.assigned_plan_name, "PLAN-PickPlace");
  EXPECT_EQ(info.node_name, "node1");
  EXPECT_EQ(info.velocity_scale, 1.0);
  EXPECT_FALSE(info.waiting_for_step);

  // Pause goes out on 24 and resume on 25, and each has its own failure text below.
  robot_->PausePlan(true);
  robot_->PausePlan(false);
  EXPECT_EQ(Sent(24).size(), 1u);
  EXPECT_EQ(Sent(25).size(), 1u);
  sim_->Fault("rpc", 24, "1", "fail");
  EXPECT_EQ(ThrownText<std::runtime_error>([] { robot_->PausePlan(true); }),
            "[norvax::qmo::Robot::PausePlan] Failed to execute pause request");
  sim_->Fault("rpc", 25, "1", "fail");
  EXPECT_EQ(ThrownText<std::runtime_error>([] { robot_->PausePlan(false); }),
            "[norvax::qmo::Robot::PausePlan] Failed to execute resume request");

  sim_->Fault("rpc", 22, "1", "fail");
  EXPECT_EQ(ThrownText<std::runtime_error>([] { robot_->ExecutePlan("PLAN-Home"); }),
            kExecutePlan + "Failed to deliver the request");
}

// In primitive execution all four plan commands are refused locally. Neither the string-data
// journal nor the rpc journal gets an entry, so even plan_info is stopped before it asks for
// anything.
TEST_F(PlansTest, PlanCommandsNeedPlanExecution) {
  testing::EnterMode(*robot_, Mode::NRT_PRIMITIVE_EXECUTION);
  sim_->ClearJournal();
  for (const Refusal& r : std::vector<Refusal>{
           {"PausePlan", [] { robot_->PausePlan(true); }, typeid(std::logic_error),
            "[norvax::qmo::Robot::PausePlan] " + kNotApplicable},
           {"plan_info", [] { robot_->plan_info(); }, typeid(std::logic_error),
            kPlanInfo + kNotApplicable},
           {"SetBreakpointMode", [] { robot_->SetBreakpointMode(true); }, typeid(std::logic_error),
            "[norvax::qmo::Robot::SetBreakpointMode] " + kNotApplicable},
           {"StepBreakpoint", [] { robot_->StepBreakpoint(); }, typeid(std::logic_error),
            "[norvax::qmo::Robot::StepBreakpoint] " + kNotApplicable},
       }) {
    ExpectRefused(r);
  }
  EXPECT_TRUE(sim_->Journal("str").empty());
  EXPECT_TRUE(sim_->Journal("rpc").empty());
}

struct PlanInfoCase {
  std::string name;
  std::string script;                     // control command that shapes the reply
  // Compared with the thrown exception's typeid; void marks a reply that must parse.
  std::type_index thrown = typeid(void);  // void for a good reply
  std::string text;                       // our text, or empty for a conversion's own exception
  std::string error;                      // error line logged, or empty
  bool waiting_for_step = false;
};

std::ostream& operator<<(std::ostream& os, const PlanInfoCase& c) {
  return os << c.name;
}

class PlanInfoTest : public PlansSimTest, public ::testing::WithParamInterface<PlanInfoCase> {};

// plan_info reads eight texts. The script overwrites text 6 (velocity scale) or 7 (step flag), or
// injects a reply of nine texts.
TEST_P(PlanInfoTest, IsReadFromEightTexts) {
  testing::EnterMode(*robot_, Mode::NRT_PLAN_EXECUTION);
  sim_->Must("planinfo clear");
  sim_->Must(GetParam().script);
  if (GetParam().thrown == typeid(void)) {
    // Flag text 2 reads as waiting and 0 as not waiting.
    EXPECT_EQ(robot_->plan_info().waiting_for_step, GetParam().waiting_for_step);
  } else {
    const std::string text = ThrownTextOf(GetParam().thrown, [] { robot_->plan_info(); });
    if (!GetParam().text.empty()) {
      // For a wrong count, the exception says "No reply" and the size problem goes to the error
      // log instead.
      EXPECT_EQ(text, GetParam().text);
    } else {
      // The standard conversion's exception, not one of ours dressed up as a missing reply.
      EXPECT_EQ(text.find("[norvax::qmo::"), std::string::npos) << text;
    }
  }
  if (!GetParam().error.empty()) {
    EXPECT_EQ(log_.Count(spdlog::level::err, GetParam().error), 1);
  }
  // Cleared again so that an edited text does not reach the next case on the shared controller.
  sim_->Must("planinfo clear");
}

// 1e999 is beyond double and 99999999999 is beyond int, so the standard conversions throw
// out_of_range. Non-numeric text makes them throw invalid_argument.
INSTANTIATE_TEST_SUITE_P(
    Replies, PlanInfoTest,
    ::testing::Values(
        PlanInfoCase{"StepFlagTwoIsTrue", "planinfo 7 2", typeid(void), "", "", true},
        PlanInfoCase{"StepFlagZeroIsFalse", "planinfo 7 0", typeid(void), "", "", false},
        PlanInfoCase{"NineTexts", "fault str 3 1 malformed", typeid(std::runtime_error),
                     kPlanInfo + "No reply from the robot",
                     "[norvax::qmo::Robot] Size of plan info container is incorrect", false},
        PlanInfoCase{"VelocityScaleNotANumber", "planinfo 6 fast", typeid(std::invalid_argument),
                     "", "", false},
        PlanInfoCase{"VelocityScaleBeyondDouble", "planinfo 6 1e999", typeid(std::out_of_range), "",
                     "", false},
        PlanInfoCase{"StepFlagNotANumber", "planinfo 7 yes", typeid(std::invalid_argument), "", "",
                     false},
        PlanInfoCase{"StepFlagBeyondInt", "planinfo 7 99999999999", typeid(std::out_of_range), "",
                     "", false}),
    [](const ::testing::TestParamInfo<PlanInfoCase>& info) { return info.param.name; });

// plan_node_ms 50 lets the plan reach its first node quickly. With breakpoint mode on (26, ints
// [1]) it then waits with waiting_for_step set until StepBreakpoint sends 27.
TEST_F(PlansTest, BreakpointsHoldThePlanUntilStepped) {
  testing::EnterMode(*robot_, Mode::NRT_PLAN_EXECUTION);
  sim_->Set("plan_node_ms 50");
  robot_->SetBreakpointMode(true);
  EXPECT_EQ(JournalField(Sent(26).at(0), "ints"), "[1]");
  robot_->ExecutePlan("PLAN-Home");
  // Polled for up to five seconds because the plan advances asynchronously.
  ASSERT_TRUE(WaitUntil([] { return robot_->plan_info().waiting_for_step; }, milliseconds(5000)));
  robot_->StepBreakpoint();
  EXPECT_EQ(Sent(27).size(), 1u);
  robot_->SetBreakpointMode(false);
  EXPECT_EQ(JournalField(Sent(26).at(1), "ints"), "[0]");
  // Nothing to step any more: the robot refuses.
  EXPECT_EQ(ThrownText<std::runtime_error>([] { robot_->StepBreakpoint(); }),
            "[norvax::qmo::Robot::StepBreakpoint] Failed to deliver the request");
}

using PrimitivesTest = PlansSimTest;

// Entries are written in key byte order, so uppercase B comes before a and speed. A JPos is
// written as its 7 joint values plus six zeros, 13 in all. An int vector is written as
// space-separated values and text as it is.
TEST_F(PrimitivesTest, CommandTextIsBuiltFromNameParametersAndProperties) {
  testing::EnterMode(*robot_, Mode::NRT_PRIMITIVE_EXECUTION);
  robot_->ExecutePrimitive("P", {{"b", 2.5}, {"a", 1}});
  robot_->ExecutePrimitive("P", VariableMap{}, VariableMap{}, false);
  robot_->ExecutePrimitive("MoveJ", {{"target", JPos({0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7})}},
                           {{"speed", 0.5}, {"B", std::string("x")}});
  robot_->ExecutePrimitive("P", {{"a", 1}, {"B", std::vector<int>{1, 2}}});
  const auto sent = Sent(21);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(JournalLongArg(sent[0]), "P(a = 1, b = 2.5)[]");
  EXPECT_EQ(JournalLongArg(sent[1]), "P()[]");
  EXPECT_EQ(JournalLongArg(sent[2]),
            "MoveJ(target = 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0 0 0 0 0 0)[B = x, speed = 0.5]");
  EXPECT_EQ(JournalLongArg(sent[3]), "P(B = 1 2, a = 1)[]");
  // No form puts anything in the ints field, including the call whose last argument is false.
  for (const std::string& entry : sent) {
    EXPECT_EQ(JournalField(entry, "ints"), "[]");
  }
}

// Mode refusals are checked in IDLE for both the map and the text overloads. Argument refusals are
// then checked in primitive execution.
TEST_F(PrimitivesTest, RefusalsSendNothing) {
  testing::EnterMode(*robot_, Mode::IDLE);
  const VariableMap params = {{"a", 1}};
  for (const Refusal& r : std::vector<Refusal>{
           {"MapFormOutsideItsMode", [&] { robot_->ExecutePrimitive("P", params); },
            typeid(std::logic_error), kExecutePrimitive + kNotApplicable},
           {"TextFormOutsideItsMode", [] { robot_->ExecutePrimitive("P()[]"); },
            typeid(std::logic_error), kExecutePrimitive + kNotApplicable},
       }) {
    ExpectRefused(r);
  }
  testing::EnterMode(*robot_, Mode::NRT_PRIMITIVE_EXECUTION);
  sim_->ClearJournal();
  // "P(x = " and ")[]" around the value: 10240 bytes in all with a value of 10231.
  const std::string fits(10231, 'v');
  const std::string bad_coord_params_name = "target";
  for (const Refusal& r : std::vector<Refusal>{
           {"CoordThatCannotBeWritten",
            [&] {
              // Refused by Coord's own check, under Coord's prefix, before the command text is
              // built.
              robot_->ExecutePrimitive(
                  "P", {{bad_coord_params_name,
                         Coord({0, 0, 0}, {0, 0, 0}, {"WORLD", "WORLD_ORIGIN"}, {}, {1})}});
            },
            typeid(std::invalid_argument),
            "[norvax::qmo::Coord] Struct member [ref_q] cannot be empty if [ref_q_e] has values"},
           {"TextHoldingASeparator",
            [&] {
              // This value would close the property and start a new assignment. Any value holding
              // ", ", " = " or ")[" is refused.
              robot_->ExecutePrimitive("P", VariableMap{},
                                       VariableMap{{"speed", std::string("1)[speed = 2")}});
            },
            typeid(std::invalid_argument),
            kExecutePrimitive +
                "Input map [properties] entry [speed] holds \", \", \" = \" or \")[\", which the "
                "robot reads as separators"},
           // "Home(target = p1)[note = x)[vel]": the properties could begin inside the note.
           {"TextHoldingTheEndOfTheParameterList",
            [&] {
              robot_->ExecutePrimitive("Home", {{"target", std::string("p1")}},
                                       {{"note", std::string("x)[vel")}});
            },
            typeid(std::invalid_argument),
            kExecutePrimitive +
                "Input map [properties] entry [note] holds \", \", \" = \" or \")[\", which the "
                "robot reads as separators"},
           {"PrimitiveNameHoldingAParenthesis",
            [&] { robot_->ExecutePrimitive("Home(target = p1)", VariableMap{}); },
            typeid(std::invalid_argument),
            kExecutePrimitive +
                "Input parameter [primitive_name] holds \"(\" or \")[\", which the robot reads as "
                "separators"},
           {"CommandTextOneByteTooLong",
            [&] {
              // 10241 bytes, one over the limit.
              robot_->ExecutePrimitive("P", {{"x", fits + "v"}});
            },
            typeid(std::length_error),
            kExecutePrimitive +
                "Input maps are too long to transmit (requires 10241/10240 bytes of bandwidth)"},
           {"ReadyTextOneByteTooLong",
            [&] { robot_->ExecutePrimitive(std::string(10241, 'c'), false); },
            typeid(std::length_error),
            kExecutePrimitive + "Size of input string [pt_cmd] exceeded limit (10241/10240 bytes)"},
       }) {
    ExpectRefused(r);
  }
  // None of the six refusals reached the controller.
  EXPECT_TRUE(sim_->Journal("rpc").empty());

  // Exactly 10240 bytes is accepted and sent at full length.
  robot_->ExecutePrimitive("P", {{"x", fits}}, {}, false);
  ASSERT_EQ(Sent(21).size(), 1u);
  EXPECT_EQ(JournalLongArg(Sent(21).at(0)).size(), 10240u);
}

// The text overload sends its string as given, with no name or separator checks and only the
// 10240-byte limit. It warns once per call.
TEST_F(PrimitivesTest, ReadyTextIsSentUnchangedAfterItsWarning) {
  const std::string warning =
      "[norvax::qmo::Robot::ExecutePrimitive] This overload is deprecated (will be removed in "
      "v1.6), use the other ExecutePrimitive() instead";
  testing::EnterMode(*robot_, Mode::NRT_PRIMITIVE_EXECUTION);
  robot_->ExecutePrimitive("Home(speed = 0.5)[]", false);
  // The stand-in refuses an empty command; it is still sent.
  EXPECT_EQ(ThrownText<std::runtime_error>([] { robot_->ExecutePrimitive(""); }),
            kExecutePrimitive + "Failed to deliver the request");
  const auto sent = Sent(21);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(JournalLongArg(sent[0]), "Home(speed = 0.5)[]");
  EXPECT_EQ(JournalLongArg(sent[1]), "");
  EXPECT_EQ(log_.Count(spdlog::level::warn, warning), 2);
}

TEST_F(PrimitivesTest, StatesOfARunningPrimitive) {
  testing::EnterMode(*robot_, Mode::NRT_PRIMITIVE_EXECUTION);
  // 60000 keeps the primitive running, so the states describe Home while it is still running.
  sim_->Set("primitive_ms 60000");
  robot_->ExecutePrimitive("Home", VariableMap{});
  const VariableMap states = robot_->primitive_states();
  EXPECT_TRUE(states.at("ptName") == qmo::VariableValue(std::string("Home")));
  EXPECT_TRUE(states.at("terminated") == qmo::VariableValue(0));
  EXPECT_EQ(states.count("timePeriod"), 1u);

  const std::string warning =
      "[norvax::qmo::Robot::primitive_states] This overload is deprecated (will be removed in "
      "v1.6), use the other primitive_states() instead";
  // The deprecated overload returns raw "name = value" lines, four for this primitive. Both
  // argument values warn.
  const std::vector<std::string> lines = robot_->primitive_states(true);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "ptName = Home");
  robot_->primitive_states(false);
  EXPECT_EQ(log_.Count(spdlog::level::warn, warning), 2);
}

struct StatesCase {
  std::string name;
  std::vector<std::string> script;  // control commands
  // Counted from the journal's "str:2" entries.
  std::size_t requests;             // string-data requests for primitive states
  std::string error;                // runtime error text after the prefix, or empty
  VariableMap states;               // expected on success
};

std::ostream& operator<<(std::ostream& os, const StatesCase& c) {
  return os << c.name;
}

class PrimitiveStatesTest : public PlansSimTest,
                            public ::testing::WithParamInterface<StatesCase> {};

// A reply judged corrupted is requested again, up to six requests in all. A missing reply is not
// retried.
TEST_P(PrimitiveStatesTest, AreAskedForAgainWhileCorrupted) {
  for (const std::string& command : GetParam().script) {
    sim_->Must(command);
  }
  if (GetParam().error.empty()) {
    EXPECT_TRUE(robot_->primitive_states() == GetParam().states);
  } else {
    EXPECT_EQ(ThrownText<std::runtime_error>([] { robot_->primitive_states(); }),
              kStates + GetParam().error);
  }
  EXPECT_EQ(sim_->Count("str:2"), GetParam().requests);
}

const std::string kCorrupted = "Still received corrupted data after several attempts";

// "fault str 2 5 corrupt" spoils five replies and the sixth is used, so there are 6 requests. Six
// spoiled replies exhaust the attempts. An empty state line is corrupted on every try. In
// LineForms, "b=2" gives an entry under the empty name holding 2, "garbage" maps to itself as
// text, and the later "a = 3" leaves the first a at 1.
INSTANTIATE_TEST_SUITE_P(
    Replies, PrimitiveStatesTest,
    ::testing::Values(
        StatesCase{"NoLines", {"ptstates none"}, 1, "", {}},
        StatesCase{
            "OneCorruptedReply", {"ptstate a = 1", "fault str 2 1 corrupt"}, 2, "", {{"a", 1}}},
        StatesCase{
            "CleanSixthReply", {"ptstate a = 1", "fault str 2 5 corrupt"}, 6, "", {{"a", 1}}},
        StatesCase{
            "SixCorruptedReplies", {"ptstate a = 1", "fault str 2 6 corrupt"}, 6, kCorrupted, {}},
        StatesCase{"EmptyLineOfTheRobot", {"ptstate a = 1", "ptstate"}, 6, kCorrupted, {}},
        StatesCase{"NoReply", {"fault str 2 1 noreply"}, 1, "No reply from the robot", {}},
        StatesCase{"LineForms",
                   {"ptstate a = 1", "ptstate b=2", "ptstate garbage", "ptstate a = 3"},
                   1,
                   "",
                   {{"a", 1}, {"", 2}, {"garbage", std::string("garbage")}}}),
    [](const ::testing::TestParamInfo<StatesCase>& info) { return info.param.name; });

// A coordinate of 7 elements is not a whole number of coordinates. The call throws instead of
// returning a map holding only a.
TEST_F(PrimitivesTest, MalformedStateTextIsAnErrorNotAPartialMap) {
  sim_->Must("ptstate a = 1");
  sim_->Must("ptstate pose = 1 2 3 4 5 6 WORLD");
  EXPECT_EQ(ThrownText<std::logic_error>([] { robot_->primitive_states(); }),
            "[norvax::qmo::Robot::ValuesToCoord] Number of elements is not a mutiple of "
            "kElementsPerCoord");
}

using GlobalsTest = PlansSimTest;

TEST_F(GlobalsTest, AreReadAsValues) {
  // The six start values come back typed: int, double, text, int vector, double vector and Coord.
  const VariableMap globals = robot_->global_variables();
  ASSERT_EQ(globals.size(), 6u);
  EXPECT_TRUE(globals.at("counter") == qmo::VariableValue(0));
  EXPECT_TRUE(globals.at("speed") == qmo::VariableValue(0.5));
  EXPECT_TRUE(globals.at("label") == qmo::VariableValue(std::string("station_a")));
  EXPECT_TRUE(globals.at("flags") == qmo::VariableValue(std::vector<int>{1, 0, 1}));
  // home_pose's 13 numbers stay a double vector. pick_point, with two frame names after six
  // numbers, becomes a Coord.
  EXPECT_EQ(std::get<std::vector<double>>(globals.at("home_pose")).size(), 13u);
  const Coord& pick = std::get<Coord>(globals.at("pick_point"));
  EXPECT_EQ(pick.position, (std::array<double, 3>{0.5, 0, 0.3}));
  EXPECT_EQ(pick.ref_frame, (std::array<std::string, 2>{"WORLD", "WORLD_ORIGIN"}));

  const std::string warning =
      "[norvax::qmo::Robot::global_variables] This overload is deprecated (will be removed in "
      "v1.6), use the other global_variables() instead";
  // The deprecated overload returns the raw lines, one per variable.
  const std::vector<std::string> lines = robot_->global_variables(false);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "counter = 0");
  robot_->global_variables(true);
  EXPECT_EQ(log_.Count(spdlog::level::warn, warning), 2);
}

// The names are fetched first on 11, then a single assignment text goes out on 12 with its keys in
// byte order.
TEST_F(GlobalsTest, AreWrittenAfterTheNamesAreChecked) {
  // No mode gate for the map form.
  robot_->SetGlobalVariables(
      VariableMap{{"speed", 1.0},
                  {"counter", 5},
                  {"pick_point", Coord({0.25, 0, 0.5}, {90, 0, 0}, {"WORLD", "WORLD_ORIGIN"})}});
  // The journal was not cleared here, so these two calls are the only ones since SetUp.
  EXPECT_EQ(ProcedureOrder(sim_->Journal("rpc")), "rpc:11 rpc:12");
  EXPECT_EQ(JournalLongArg(Sent(12).at(0)),
            "counter = 5, pick_point = 0.25 0 0.5 90 0 0 WORLD WORLD_ORIGIN, speed = 1");

  // Read back as the robot keeps them: the whole double comes back as an integer.
  const VariableMap globals = robot_->global_variables();
  EXPECT_TRUE(globals.at("speed") == qmo::VariableValue(1));
  EXPECT_TRUE(globals.at("counter") == qmo::VariableValue(5));
  EXPECT_EQ(std::get<Coord>(globals.at("pick_point")).orientation,
            (std::array<double, 3>{90, 0, 0}));
}

TEST_F(GlobalsTest, RefusedWritesNeverSendTheAssignment) {
  const std::string label_prefix = "label = ";
  // "label = " is 8 bytes, so 10233 x's make 10241, one past the limit. too_long.substr(1) below
  // gives exactly 10240.
  const std::string too_long(10241 - label_prefix.size(), 'x');
  for (const Refusal& r : std::vector<Refusal>{
           {"EmptyMap", [] { robot_->SetGlobalVariables(VariableMap{}); },
            typeid(std::length_error), kSetGlobals + "Input map [global_vars] is empty"},
           // The first unknown name in byte order is the one named.
           {"UnknownName",
            [] {
              // In byte order the keys are counter, nope, zz. counter exists, so nope is named
              // rather than zz.
              robot_->SetGlobalVariables(VariableMap{{"zz", 1}, {"nope", 2}, {"counter", 1}});
            },
            typeid(std::logic_error),
            kSetGlobals + "The specified global variable [nope] does not exist"},
           {"TooLong",
            [&] {
              robot_->SetGlobalVariables(VariableMap{{"label", too_long}});
            },
            typeid(std::length_error),
            kSetGlobals + "Input map [global_vars] is too long to transmit (requires "
                          "10241/10240 bytes of bandwidth)"},
           {"CoordThatCannotBeWritten",
            [] {
              robot_->SetGlobalVariables(VariableMap{
                  {"pick_point", Coord({0, 0, 0}, {0, 0, 0}, {"WORLD", "W"}, {}, {1})}});
            },
            typeid(std::invalid_argument),
            "[norvax::qmo::Coord] Struct member [ref_q] cannot be empty if [ref_q_e] has values"},
           {"TextHoldingASeparator",
            [] {
              robot_->SetGlobalVariables(VariableMap{{"label", std::string("x, counter = 99")}});
            },
            typeid(std::invalid_argument),
            kSetGlobals + "Input map [global_vars] entry [label] holds \", \" or \" = \", which "
                          "the robot reads as separators"},
           {"TextFormOutsidePlanExecution",
            [] { robot_->SetGlobalVariables(std::string("counter = 1")); },
            typeid(std::logic_error), kSetGlobals + kNotApplicable},
       }) {
    ExpectRefused(r);
  }
  // Every refusal of the map form but the empty map comes after the names are fetched.
  EXPECT_EQ(Sent(11).size(), 4u);
  EXPECT_TRUE(Sent(12).empty());

  // The names are read through global_variables, so a silent fetch carries that method's prefix
  // and no assignment follows.
  sim_->Fault("rpc", 11, "1", "noreply");
  EXPECT_EQ(ThrownText<std::runtime_error>([] {
              robot_->SetGlobalVariables(VariableMap{{"counter", 1}});
            }),
            kGlobals + "No reply from the robot");
  EXPECT_TRUE(Sent(12).empty());

  // Exactly 10240 bytes go out.
  robot_->SetGlobalVariables(VariableMap{{"label", too_long.substr(1)}});
  ASSERT_EQ(Sent(12).size(), 1u);
  EXPECT_EQ(JournalLongArg(Sent(12).at(0)).size(), 10240u);
}

// Separators that form only where names and texts are joined into the text sent.
TEST_F(GlobalsTest, SeparatorsFormedByJoiningAreRefusedBeforeTheTextIsSent) {
  // Global messages list two separators, and primitive messages add ")[".
  const std::string separators = "holds \", \" or \" = \", which the robot reads as separators";
  const std::string primitive_separators =
      "holds \", \", \" = \" or \")[\", which the robot reads as separators";
  testing::EnterMode(*robot_, Mode::NRT_PRIMITIVE_EXECUTION);
  sim_->ClearJournal();
  // List items are joined with a space, so {"x,", "y"} forms "x, y" and {"x", "= y"} forms "x =
  // y". A frame name ending in a comma meets the next name the same way. Each value is checked
  // after joining.
  for (const Refusal& r : std::vector<Refusal>{
           // "label = x, y"
           {"CommaEndingAListText",
            [] {
              robot_->SetGlobalVariables(
                  VariableMap{{"label", std::vector<std::string>{"x,", "y"}}});
            },
            typeid(std::invalid_argument),
            kSetGlobals + "Input map [global_vars] entry [label] " + separators},
           // "label = x = y"
           {"EqualsStartingAListText",
            [] {
              robot_->SetGlobalVariables(
                  VariableMap{{"label", std::vector<std::string>{"x", "= y"}}});
            },
            typeid(std::invalid_argument),
            kSetGlobals + "Input map [global_vars] entry [label] " + separators},
           // "... WORLD, W"
           {"CommaEndingAFrameName",
            [] {
              robot_->SetGlobalVariables(
                  VariableMap{{"pick_point", Coord({0, 0, 0}, {0, 0, 0}, {"WORLD,", "W"})}});
            },
            typeid(std::invalid_argument),
            kSetGlobals + "Input map [global_vars] entry [pick_point] " + separators},
           // "P(a, = 1)[]"
           {"CommaEndingAParameterName",
            [] {
              robot_->ExecutePrimitive("P", {{"a,", 1}});
            },
            typeid(std::invalid_argument),
            kExecutePrimitive + "Input map [input_params] entry [a,] " + primitive_separators},
           // "P()[speed = 1, x = y]"
           {"EqualsStartingAPropertyListText",
            [] {
              robot_->ExecutePrimitive("P", VariableMap{},
                                       {{"speed", std::vector<std::string>{"1,", "x", "= y"}}});
            },
            typeid(std::invalid_argument),
            kExecutePrimitive + "Input map [properties] entry [speed] " + primitive_separators},
       }) {
    ExpectRefused(r);
  }
  // The global variables' names are checked with the robot first; nothing is assigned or run.
  EXPECT_EQ(Sent(11).size(), 3u);
  EXPECT_TRUE(Sent(12).empty());
  EXPECT_TRUE(Sent(21).empty());
  // Back to IDLE, the mode every case starts from.
  testing::EnterMode(*robot_, Mode::IDLE);
}

// In plan execution the text form skips the name fetch (only procedure 12 goes out) and sends the
// string unchanged. Its only local check is the 10240-byte limit.
TEST_F(GlobalsTest, ReadyAssignmentTextInPlanExecution) {
  const std::string warning =
      "[norvax::qmo::Robot::SetGlobalVariables] This overload is deprecated (will be removed in "
      "v1.6), use the other SetGlobalVariables() instead";
  testing::EnterMode(*robot_, Mode::NRT_PLAN_EXECUTION);
  sim_->ClearJournal();
  robot_->SetGlobalVariables(std::string("counter = 9, label = b"));
  EXPECT_EQ(ProcedureOrder(sim_->Journal("rpc")), "rpc:12");
  EXPECT_EQ(JournalLongArg(Sent(12).at(0)), "counter = 9, label = b");
  EXPECT_EQ(
      ThrownText<std::length_error>([] { robot_->SetGlobalVariables(std::string(10241, 'g')); }),
      kSetGlobals + "Size of input string [global_vars] exceeded limit (10241/10240 bytes)");
  EXPECT_EQ(Sent(12).size(), 1u);
  EXPECT_EQ(log_.Count(spdlog::level::warn, warning), 2);
  // Reading back shows the assignment took effect.
  EXPECT_TRUE(robot_->global_variables().at("counter") == qmo::VariableValue(9));
}

struct MalformedGlobalCase {
  std::string name;
  std::string text;  // value text the robot reports for one of its variables
  std::type_index type;
  std::string what;
};

std::ostream& operator<<(std::ostream& os, const MalformedGlobalCase& c) {
  return os << c.name;
}

class MalformedGlobalTest : public PlansSimTest,
                            public ::testing::WithParamInterface<MalformedGlobalCase> {};

// The write fetches names through the same read of all variables. A value the read cannot convert
// therefore fails the write too, before any assignment.
TEST_P(MalformedGlobalTest, FailsTheReadAndTheWrite) {
  sim_->Must("rawvar label " + GetParam().text);
  EXPECT_EQ(ThrownTextOf(GetParam().type, [] { robot_->global_variables(); }), GetParam().what);
  EXPECT_EQ(ThrownTextOf(GetParam().type,
                         [] {
                           robot_->SetGlobalVariables(VariableMap{{"counter", 1}});
                         }),
            GetParam().what);
  EXPECT_TRUE(Sent(12).empty());
  // The raw lines still come through.
  const std::vector<std::string> lines = robot_->global_variables(true);
  ASSERT_EQ(lines.size(), 6u);
  // label is the third of the six lines, in the order the start settings define them.
  EXPECT_EQ(lines[2], "label = " + GetParam().text);
}

// 4294967296 is one past the largest 32-bit unsigned value, beyond int. The short coordinate has 8
// elements. The last text has 21 elements but letters where the first number must be.
INSTANTIATE_TEST_SUITE_P(
    Texts, MalformedGlobalTest,
    ::testing::Values(
        // The integer conversion's own text.
        MalformedGlobalCase{"MinusAlone", "1 - 2", typeid(std::invalid_argument), "stoi"},
        MalformedGlobalCase{"IntegerBeyond32Bits", "4294967296", typeid(std::out_of_range), "stoi"},
        MalformedGlobalCase{"ShortCoordinate", "1 2 3 4 5 6 A B", typeid(std::logic_error),
                            "[norvax::qmo::Robot::ValuesToCoord] Number of elements is not a "
                            "mutiple of kElementsPerCoord"},
        MalformedGlobalCase{"NamesOutOfPlace", "A B 1 2 3 4 5 6 0 0 0 0 0 0 0 0 0 0 0 0 0",
                            typeid(std::out_of_range),
                            "[norvax::qmo::Robot::ValuesToCoord] Element at position [0] is not "
                            "a number"}),
    [](const ::testing::TestParamInfo<MalformedGlobalCase>& info) { return info.param.name; });

}  // namespace
}  // namespace norvax::qmo_client
