/*
 * Tests Tool and WorkCoord against a simulated robot connection, checking which procedure ids each
 * call sends, what fields those requests carry and which exceptions come back. The fixture brings
 * the robot to IDLE with only Flange and no work coordinates before each case. Each case clears
 * the sim_ journal between steps, so SentIds() and the journal hold only the step under test.
 * Refusal and failure cases are tables: each entry pairs a call with the Thrown it expects, and
 * sim_ fault commands make one request of a chosen id fail.
 */
#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <norvax/qmo/tool.h>
#include <norvax/qmo/work_coord.h>

#include "robot_parts_support.h"

namespace norvax::qmo::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Builds a tool with nonzero mass, CoM and inertia and a TCP raised 0.12 along the third axis. The
// values are chosen to show how numbers print in the journal: 1.5 stays "1.5" and 0.0 prints as
// "0".
ToolParams GripperTool() {
  ToolParams params;
  params.mass = 1.5;
  params.CoM = {0.0, 0.0, 0.05};
  params.inertia = {0.01, 0.02, 0.03, 0.0, 0.0, 0.0};
  params.tcp_location = {0.0, 0.0, 0.12, 1.0, 0.0, 0.0, 0.0};
  return params;
}

// The suite's stand-in keeps the tools and work coordinates a case left (a procedure made to
// report failure still takes effect): each case starts in IDLE with Flange alone and none.
class ToolTest : public ConnectedRobotTest {
 protected:
  // Clears injected faults first so none from an earlier case breaks the cleanup calls. IDLE comes
  // before any change because changes are refused outside IDLE. Switching to Flange first leaves
  // Flange current, so the removal loop never removes the current tool; Flange itself is skipped
  // because removing it is refused.
  void SetUp() override {
    tool_ = std::make_unique<Tool>(*robot_);
    coords_ = std::make_unique<WorkCoord>(*robot_);
    sim_->Must("fault clear");
    EnterMode(*robot_, Mode::IDLE);
    if (tool_->name() != "Flange") {
      tool_->Switch("Flange");
    }
    for (const std::string& name : tool_->list()) {
      if (name != "Flange") {
        tool_->Remove(name);
      }
    }
    for (const std::string& name : coords_->list()) {
      coords_->Remove(name);
    }
    ConnectedRobotTest::SetUp();
  }
  std::unique_ptr<Tool> tool_;
  std::unique_ptr<WorkCoord> coords_;
};

// The change is always preceded by the existence check (id 36). So each step expects a pair of
// ids: the check, then the change.
TEST_F(ToolTest, ToolLifecycleSendsTheCheckThenTheChange) {
  const ToolParams params = GripperTool();
  tool_->Add("Gripper", params);
  EXPECT_EQ(SentIds(), (std::vector<int>{36, 30}));
  // at(0) throws if no rpc:30 entry was recorded, so a missing request fails the test instead of
  // reading past the end.
  const std::string add = sim_->Journal("rpc:30").at(0);
  EXPECT_EQ(JournalField(add, "tool"), "\"Gripper\"");
  EXPECT_EQ(JournalField(add, "mass"), "1.5");
  // Arrays travel as bracketed, space-separated numbers with trailing zeros dropped: 0.05 stays
  // "0.05" and 0.0 becomes "0".
  EXPECT_EQ(JournalField(add, "com"), "[0 0 0.05]");
  EXPECT_EQ(JournalField(add, "inertia"), "[0.01 0.02 0.03 0 0 0]");
  EXPECT_EQ(JournalField(add, "tcp"), "[0 0 0.12 1 0 0 0]");

  EXPECT_EQ(tool_->list(), (std::vector<std::string>{"Flange", "Gripper"}));
  EXPECT_TRUE(tool_->exist("Gripper"));
  // Tool names are matched case-sensitively.
  EXPECT_FALSE(tool_->exist("gripper"));

  sim_->ClearJournal();
  const ToolParams named = tool_->params("Gripper");
  // A named query also checks existence first (36) and then asks for that tool's parameters (35).
  EXPECT_EQ(SentIds(), (std::vector<int>{36, 35}));
  EXPECT_EQ(JournalField(sim_->Journal("rpc:35").at(0), "tool"), "\"Gripper\"");
  EXPECT_FLOAT_EQ(named.mass, 1.5);
  EXPECT_FLOAT_EQ(named.tcp_location[2], 0.12);

  sim_->ClearJournal();
  EXPECT_EQ(tool_->name(), "Flange");
  const ToolParams current = tool_->params();
  // One 34 comes from name() and one from params(): the parameters of the current tool need no
  // existence check.
  EXPECT_EQ(SentIds(), (std::vector<int>{34, 34}));
  // Flange reports zero mass and a TCP with only the fourth value set to 1.
  EXPECT_EQ(current.mass, 0.0);
  EXPECT_EQ(current.tcp_location, (std::array<double, 7>{0, 0, 0, 1, 0, 0, 0}));

  // A tool change returns only after the robot's pause.
  sim_->ClearJournal();
  const auto before = steady_clock::now();
  tool_->Switch("Gripper");
  // A tool change returns only after the robot's pause, so at least 100 ms must pass before Switch
  // returns.
  EXPECT_GE(steady_clock::now() - before, milliseconds(100));
  EXPECT_EQ(SentIds(), (std::vector<int>{36, 33}));
  const std::string sw = sim_->Journal("rpc:33").at(0);
  EXPECT_EQ(JournalField(sw, "tool"), "\"Gripper\"");
  // A switch carries only the name that matters; mass and tcp are sent as zeros.
  EXPECT_EQ(JournalField(sw, "mass"), "0");
  EXPECT_EQ(JournalField(sw, "tcp"), "[0 0 0 0 0 0 0]");
  EXPECT_EQ(tool_->name(), "Gripper");

  ToolParams heavier = params;
  heavier.mass = 2.25;
  sim_->ClearJournal();
  tool_->Update("Gripper", heavier);
  EXPECT_EQ(SentIds(), (std::vector<int>{36, 31}));
  EXPECT_EQ(JournalField(sim_->Journal("rpc:31").at(0), "mass"), "2.25");
  // Gripper is current after the switch, so params() without a name reflects the update.
  EXPECT_FLOAT_EQ(tool_->params().mass, 2.25);

  sim_->ClearJournal();
  tool_->Remove("Gripper");
  EXPECT_EQ(SentIds(), (std::vector<int>{36, 32}));
  const std::string rm = sim_->Journal("rpc:32").at(0);
  EXPECT_EQ(JournalField(rm, "tool"), "\"Gripper\"");
  // A removal also sends zeroed parameter fields next to the name.
  EXPECT_EQ(JournalField(rm, "inertia"), "[0 0 0 0 0 0]");
  EXPECT_EQ(tool_->list(), (std::vector<std::string>{"Flange"}));
}

// Work coordinates follow the same check-then-change pattern, with 54 as the check. They carry the
// name in "strings" and the pose in "floats".
TEST_F(ToolTest, WorkCoordLifecycle) {
  const std::array<double, 7> pose = {0.5, -0.25, 0.125, 1, 0, 0, 0};
  coords_->Add("Table", pose);
  EXPECT_EQ(SentIds(), (std::vector<int>{54, 50}));
  const std::string add = sim_->Journal("rpc:50").at(0);
  EXPECT_EQ(JournalField(add, "strings"), "[\"Table\"]");
  EXPECT_EQ(JournalField(add, "floats"), "[0.5 -0.25 0.125 1 0 0 0]");

  EXPECT_EQ(coords_->list(), (std::vector<std::string>{"Table"}));
  EXPECT_TRUE(coords_->exist("Table"));
  EXPECT_FALSE(coords_->exist("table"));
  // The pose compares exactly because 0.5, -0.25 and 0.125 are exact in binary and print without
  // rounding.
  EXPECT_EQ(coords_->pose("Table"), pose);

  const std::array<double, 7> moved = {0.75, 0, 0.5, 0, 1, 0, 0};
  sim_->ClearJournal();
  coords_->Update("Table", moved);
  EXPECT_EQ(SentIds(), (std::vector<int>{54, 51}));
  EXPECT_EQ(coords_->pose("Table"), moved);

  sim_->ClearJournal();
  coords_->Remove("Table");
  EXPECT_EQ(SentIds(), (std::vector<int>{54, 52}));
  const std::string rm = sim_->Journal("rpc:52").at(0);
  EXPECT_EQ(JournalField(rm, "strings"), "[\"Table\"]");
  // A removal sends the name with an empty "floats" list.
  EXPECT_EQ(JournalField(rm, "floats"), "[]");
  EXPECT_TRUE(coords_->list().empty());
}

// One table row: a call on the tool or the work coordinates, the exception it must raise, and the
// ids the simulator must record for it.
struct Refusal {
  std::string name;
  std::function<void(Tool&, WorkCoord&)> call;
  Thrown thrown;
  std::vector<int> sent;  // procedure ids that reach the robot
};

// Parameters and identity pose shared by every table row.
const ToolParams kParams = GripperTool();
const std::array<double, 7> kPose = {0, 0, 0, 1, 0, 0, 0};

// Every refusal comes before the change request; only the list of the existence check is sent.
TEST_F(ToolTest, ChangesOfMissingOrExistingNamesAreRefused) {
  // RemoveFlange expects no ids: it is refused before even the existence check. SwitchOtherCase
  // and ParamsEmptyName show that a lowercase or empty name is still looked up and reported
  // missing.
  const std::vector<Refusal> cases = {
      {"RemoveFlange",
       [](Tool& t, WorkCoord&) { t.Remove("Flange"); },
       {"logic_error", "[norvax::qmo::Tool::Remove] Removing [Flange] is not allowed"},
       {}},
      {"AddExisting",
       [](Tool& t, WorkCoord&) { t.Add("Flange", kParams); },
       {"logic_error", "[norvax::qmo::Tool::Add] The specified tool [Flange] already exists"},
       {36}},
      {"UpdateMissing",
       [](Tool& t, WorkCoord&) { t.Update("Spindle", kParams); },
       {"logic_error", "[norvax::qmo::Tool::Update] The specified tool [Spindle] does not exist"},
       {36}},
      {"RemoveMissing",
       [](Tool& t, WorkCoord&) { t.Remove("Spindle"); },
       {"logic_error", "[norvax::qmo::Tool::Remove] The specified tool [Spindle] does not exist"},
       {36}},
      {"SwitchOtherCase",
       [](Tool& t, WorkCoord&) { t.Switch("flange"); },
       {"logic_error", "[norvax::qmo::Tool::Switch] The specified tool [flange] does not exist"},
       {36}},
      {"ParamsMissing",
       [](Tool& t, WorkCoord&) { t.params("Spindle"); },
       {"logic_error", "[norvax::qmo::Tool::params] The specified tool [Spindle] does not exist"},
       {36}},
      {"ParamsEmptyName",
       [](Tool& t, WorkCoord&) { t.params(""); },
       {"logic_error", "[norvax::qmo::Tool::params] The specified tool [] does not exist"},
       {36}},
      {"UpdateWorkCoordMissing",
       [](Tool&, WorkCoord& w) { w.Update("Table", kPose); },
       {"logic_error",
        "[norvax::qmo::WorkCoord::Update] The specified work coordinate [Table] does not exist"},
       {54}},
      {"RemoveWorkCoordMissing",
       [](Tool&, WorkCoord& w) { w.Remove("Table"); },
       {"logic_error",
        "[norvax::qmo::WorkCoord::Remove] The specified work coordinate [Table] does not exist"},
       {54}},
  };
  // Fixture gives the work-coordinate list an entry, so the Add-existing check below has a name to
  // collide with.
  coords_->Add("Fixture", kPose);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->ClearJournal();
    // Catch turns the exception into a type and text pair, so one comparison checks both.
    EXPECT_EQ(Catch([&] { c.call(*tool_, *coords_); }), c.thrown);
    EXPECT_EQ(SentIds(), c.sent);
  }
  sim_->ClearJournal();
  EXPECT_EQ(Catch([&] { coords_->Add("Fixture", kPose); }),
            (Thrown{"logic_error",
                    "[norvax::qmo::WorkCoord::Add] The specified work coordinate [Fixture] "
                    "already exists"}));
  EXPECT_EQ(SentIds(), std::vector<int>{54});
  // Removed so the case leaves no work coordinate behind.
  coords_->Remove("Fixture");
}

// Outside IDLE every change is refused before anything is sent, Flange's removal included.
TEST_F(ToolTest, ChangesOutsideIdleSendNothing) {
  // Every row expects no ids, including Flange's removal, so the mode check comes before the
  // existence check and the Flange rule.
  const std::vector<Refusal> cases = {
      {"ToolAdd",
       [](Tool& t, WorkCoord&) { t.Add("Spindle", kParams); },
       {"logic_error", "[norvax::qmo::Tool::Add] Robot is not in IDLE mode"},
       {}},
      {"ToolUpdate",
       [](Tool& t, WorkCoord&) { t.Update("Flange", kParams); },
       {"logic_error", "[norvax::qmo::Tool::Update] Robot is not in IDLE mode"},
       {}},
      {"ToolRemoveFlange",
       [](Tool& t, WorkCoord&) { t.Remove("Flange"); },
       {"logic_error", "[norvax::qmo::Tool::Remove] Robot is not in IDLE mode"},
       {}},
      {"ToolSwitch",
       [](Tool& t, WorkCoord&) { t.Switch("Flange"); },
       {"logic_error", "[norvax::qmo::Tool::Switch] Robot is not in IDLE mode"},
       {}},
      {"WorkCoordAdd",
       [](Tool&, WorkCoord& w) { w.Add("Table", kPose); },
       {"logic_error", "[norvax::qmo::WorkCoord::Add] Robot is not in IDLE mode"},
       {}},
      {"WorkCoordUpdate",
       [](Tool&, WorkCoord& w) { w.Update("Table", kPose); },
       {"logic_error", "[norvax::qmo::WorkCoord::Update] Robot is not in IDLE mode"},
       {}},
      {"WorkCoordRemove",
       [](Tool&, WorkCoord& w) { w.Remove("Table"); },
       {"logic_error", "[norvax::qmo::WorkCoord::Remove] Robot is not in IDLE mode"},
       {}},
  };
  // Any non-IDLE mode triggers the gate; this one is entered through the shared helper.
  EnterMode(*robot_, Mode::NRT_JOINT_POSITION);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->ClearJournal();
    EXPECT_EQ(Catch([&] { c.call(*tool_, *coords_); }), c.thrown);
    EXPECT_EQ(SentIds(), c.sent);
  }
  // Queries have no mode gate.
  sim_->ClearJournal();
  EXPECT_EQ(tool_->list(), std::vector<std::string>{"Flange"});
  EXPECT_EQ(SentIds(), std::vector<int>{36});
  // IDLE is restored before the case ends.
  EnterMode(*robot_, Mode::IDLE);
}

struct FailureCase {
  std::string name;
  std::string fault;  // "<id> <kind> [arg]" for the next request of that id
  std::function<void(Tool&, WorkCoord&)> call;
  Thrown thrown;
};

// Each row injects one fault and checks that the exception names the method that issued the failed
// request. SwitchCheck fails on 36 with Tool::exist's text because Switch runs the existence check
// first.
TEST_F(ToolTest, FailedProceduresRaiseTheOperationsTexts) {
  const std::vector<FailureCase> cases = {
      {"List",
       "36 fail",
       [](Tool& t, WorkCoord&) { t.list(); },
       {"runtime_error", "[norvax::qmo::Tool::list] No reply from the robot"}},
      {"Exist",
       "36 noreply",
       [](Tool& t, WorkCoord&) { t.exist("Flange"); },
       {"runtime_error", "[norvax::qmo::Tool::exist] No reply from the robot"}},
      // The existence check fails with its own text.
      {"SwitchCheck",
       "36 fail",
       [](Tool& t, WorkCoord&) { t.Switch("Flange"); },
       {"runtime_error", "[norvax::qmo::Tool::exist] No reply from the robot"}},
      {"Switch",
       "33 fail",
       [](Tool& t, WorkCoord&) { t.Switch("Flange"); },
       {"runtime_error", "[norvax::qmo::Tool::Switch] Failed to deliver the request"}},
      {"Name",
       "34 fail",
       [](Tool& t, WorkCoord&) { t.name(); },
       {"runtime_error", "[norvax::qmo::Tool::name] No reply from the robot"}},
      {"Params",
       "34 wrongid 35",
       [](Tool& t, WorkCoord&) { t.params(); },
       {"runtime_error", "[norvax::qmo::Tool::params] No reply from the robot"}},
      // An empty name is asked about too.
      {"EmptyNamedParamsCheck",
       "36 noreply",
       [](Tool& t, WorkCoord&) { t.params(""); },
       {"runtime_error", "[norvax::qmo::Tool::exist] No reply from the robot"}},
      {"NamedParams",
       "35 fail",
       [](Tool& t, WorkCoord&) { t.params("Flange"); },
       {"runtime_error", "[norvax::qmo::Tool::params] No reply from the robot"}},
      {"WorkCoordList",
       "54 fail",
       [](Tool&, WorkCoord& w) { w.list(); },
       {"runtime_error", "[norvax::qmo::WorkCoord::list] No reply from the robot"}},
      {"WorkCoordExist",
       "54 fail",
       [](Tool&, WorkCoord& w) { w.exist("Table"); },
       {"runtime_error", "[norvax::qmo::WorkCoord::exist] No reply from the robot"}},
      {"WorkCoordAdd",
       "50 fail",
       [](Tool&, WorkCoord& w) { w.Add("Table", kPose); },
       {"runtime_error", "[norvax::qmo::WorkCoord::Add] Failed to deliver the request"}},
      {"PoseEightValues",
       "53 malformed",
       [](Tool&, WorkCoord& w) { w.pose("Fixture"); },
       {"runtime_error", "[norvax::qmo::WorkCoord::pose] No reply from the robot"}},
      {"PoseNoValues",
       "53 empty",
       [](Tool&, WorkCoord& w) { w.pose("Fixture"); },
       {"runtime_error", "[norvax::qmo::WorkCoord::pose] No reply from the robot"}},
  };
  // The pose rows ask for Fixture, so only the injected fault makes them fail.
  coords_->Add("Fixture", kPose);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The field is rebuilt into the simulator's command with a 1 after the id. For example "34
    // wrongid 35" becomes "fault rpc 34 1 wrongid 35".
    sim_->Must("fault rpc " + c.fault.substr(0, c.fault.find(' ')) + " 1" +
               c.fault.substr(c.fault.find(' ')));
    EXPECT_EQ(Catch([&] { c.call(*tool_, *coords_); }), c.thrown);
    // Cleared after each row so a fault left unused cannot hit the next row.
    sim_->Must("fault clear");
  }
  // A name the robot does not know reads as no reply too; the robot refuses to update Flange.
  EXPECT_EQ(Catch([&] { coords_->pose("Unknown"); }),
            (Thrown{"runtime_error", "[norvax::qmo::WorkCoord::pose] No reply from the robot"}));
  // Here the request is sent and the robot refuses it, so Update reports failed delivery, not a
  // client-side refusal.
  EXPECT_EQ(Catch([&] { tool_->Update("Flange", kParams); }),
            (Thrown{"runtime_error", "[norvax::qmo::Tool::Update] Failed to deliver the request"}));
  coords_->Remove("Fixture");
}

}  // namespace
}  // namespace norvax::qmo::testing
