// The stand-in controller's control interface and procedure table, without DDS: each
// command reaches the robot's method it names, malformed lines are refused with their
// reason, and every procedure the robot serves has its handler.
#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control.h"
#include "procedures.h"
#include "robot_model.h"
#include "sim_robot.h"
#include "support/read_file.h"

namespace norvax::sim {
namespace {

using norvax::testing::ReadSimUrdf;

class ControlLines : public ::testing::Test {
 protected:
  ControlLines()
      : profile_(*FindModelProfile("Vemor4")),
        robot_(profile_, ReadSimUrdf(profile_.urdf_file), "Vemor4-1"),
        control_(robot_, journal_, faults_, streams_) {}

  // Any quit request from the line is thrown away here. A test that needs the flag calls Execute
  // itself.
  std::vector<std::string> Run(const std::string& line) {
    bool quit = false;
    return control_.Execute(line, quit);
  }
  // The status line of one key, without its "= key " prefix.
  std::string Status(const std::string& key) {
    // Takes the first reply line that starts with "= key " and cuts off that prefix, which is
    // key.size() + 3 characters long (the "= " plus the space after the key). For key "mode" and
    // the line "= mode 65535", it returns substr(7), which is "65535". For the two-word key "var
    // counter", the line "= var counter = 7" gives "= 7".
    for (const std::string& line : Run("status")) {
      if (line.rfind("= " + key + " ", 0) == 0) return line.substr(key.size() + 3);
    }
    // No expected value has this form, so a key that is absent fails the comparison and names the
    // key in the failure message.
    return "<no " + key + ">";
  }

  // Members are built in declaration order, not in the order of the constructor's list. profile_
  // must come before robot_, which reads profile_.urdf_file. control_ must come last, after the
  // four objects it is handed. Dereferencing FindModelProfile assumes a "Vemor4" profile exists.
  ModelProfile profile_;
  SimRobot robot_;
  Journal journal_;
  FaultTable faults_;
  StreamControl streams_;
  ControlInterface control_;
};

TEST_F(ControlLines, EachCommandChangesWhatItNames) {
  struct Case {
    std::string line;
    std::string key;
    std::string value;
  };
  // All cases run in order on the one robot, so later cases see the effects of earlier ones. After
  // "device Lidar 1", the "device Camera on" case shows Lidar:1 still set, and "on" counts as a
  // flag. "set di 17 1" sets the last of 18 ports, so only the last of the 18 digits is 1. The
  // version text keeps its spaces at both ends. A coordinate variable given eight elements shows
  // the rest as zeros.
  const std::vector<Case> cases = {
      {"set safety 9", "safety", "9"},
      {"set system 15", "system", "15"},
      {"set mode 65535", "mode", "65535"},
      {"set dof -2", "dof", "-2"},
      {"set estop_released 0", "estop_released", "0"},
      {"set enabling 1", "enabling", "1"},
      {"set gripper 0.05 10 0.08 1", "gripper", "0.05 10 0.08 1"},
      {"set di 17 1", "digital_inputs", "000000000000000001"},
      {"set joints 0.1 0.2 0.3 0.4 0.5 0.6 0.7", "q", "0.1 0.2 0.3 0.4 0.5 0.6 0.7"},
      {"set version  two words ", "version", " two words "},
      {"device Lidar 1", "devices", "Camera:0 Conveyor:1 Lidar:1"},
      {"device Camera on", "devices", "Camera:1 Conveyor:1 Lidar:1"},
      {"tool Probe 0.5 0 0 0.1 0 0 0 0 0 0 0 0 0.2 1 0 0 0", "tool", "Probe"},
      {"var counter 7", "var counter", "= 7"},
      {"rawvar label 1 2 A", "var label", "= 1 2 A"},
      {"var pick_point 1 2 3 4 5 6 W W", "var pick_point",
       "= 1 2 3 4 5 6 W W 0 0 0 0 0 0 0 0 0 0 0 0 0"},
  };
  for (const auto& c : cases) {
    // A line that is accepted answers with exactly one line, "ok", and nothing else.
    EXPECT_EQ(Run(c.line), std::vector<std::string>{"ok"}) << c.line;
    EXPECT_EQ(Status(c.key), c.value) << c.line;
  }
}

TEST_F(ControlLines, AnInjectedFaultStopsTheRobotAndLogs) {
  // Before the fault is injected, the robot is put in safety state 12 and switched to mode 6
  // through procedure 7. Events from that setup are then drained, so the injected fault's event is
  // the only one counted, and its effect on system and mode can be seen.
  robot_.SetSafetyState(12);
  RpcCall enable_mode;
  enable_mode.id = 7;
  enable_mode.ints = {6};
  ASSERT_TRUE(robot_.HandleRpc(enable_mode).success);
  robot_.TakeLogEvents();
  ASSERT_EQ(Run("inject fault 3202 Motor overheated"), std::vector<std::string>{"ok"});
  EXPECT_EQ(Status("system"), "14");
  EXPECT_EQ(Status("mode"), "1");
  const std::vector<LogEvent> events = robot_.TakeLogEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, 40);
  EXPECT_EQ(events[0].code, 3202u);
  EXPECT_EQ(events[0].text, "Motor overheated");
  // With no code or text given, the fault is logged with the default text "Joint fault detected".
  ASSERT_EQ(Run("inject fault"), std::vector<std::string>{"ok"});
  EXPECT_EQ(robot_.TakeLogEvents().at(0).text, "Joint fault detected");
}

TEST_F(ControlLines, LogHexPublishesAnyBytes) {
  robot_.TakeLogEvents();
  // The arguments are level, code and hex digits. The twelve digits become six bytes, a zero byte
  // among them, and upper- and lower-case digits are both accepted. That is why the expected text
  // is built with an explicit length.
  ASSERT_EQ(Run("loghex 30 7 ff00e282C0aF"), std::vector<std::string>{"ok"});
  const std::vector<LogEvent> events = robot_.TakeLogEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, 30);
  EXPECT_EQ(events[0].code, 7u);
  EXPECT_EQ(events[0].text, std::string("\xff\0\xe2\x82\xc0\xaf", 6));
}

TEST_F(ControlLines, MalformedLinesAreRefusedWithTheirReason) {
  // Argument counts are checked before names: "set bogus" and "set di 3" report missing arguments,
  // not an unknown setting or port. A refusal is always a single line, "err " followed by its
  // reason.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"frobnicate", "unknown command: frobnicate (help lists them)"},
      {"set", "missing arguments"},
      {"set bogus", "missing arguments"},
      {"set bogus 1", "unknown setting: bogus (help lists them)"},
      {"set safety x", "not a number: x"},
      {"set mode 1.5", "not an integer: 1.5"},
      {"set watchdog maybe", "not a number: maybe"},
      {"set di 18 1", "port outside 0..17"},
      {"set di 3", "missing arguments"},
      {"set ext pos 1", "ext takes q, dq or tau"},
      {"set joints 1 2", "wrong number of joints"},
      {"set wrench 1 2 3", "a wrench has 6 values"},
      {"set limit q_top 0 1", "unknown limit or joint"},
      {"set limit q_min 7 1", "unknown limit or joint"},
      {"set limit q_min x 1", "not an integer: x"},
      {"set enabling 2", "not a flag: 2"},
      {"states maybe", "not a flag: maybe"},
      {"inject fire", "inject takes: fault"},
      {"fault rpc 7", "missing arguments"},
      {"fault tcp 7 1 fail", "service is rpc or str"},
      {"fault rpc 7 1 explode", "unknown fault kind: explode"},
      {"fault rpc 7 0 fail", "count must not be 0"},
      {"fault rpc 7 1 delay", "this fault needs an argument"},
      {"fault rpc 41 1 dupname", "dupname is a fault of the device list only (rpc 40)"},
      {"tool Flange 0 0 0 0 0 0 0 0 0 0 0 0 0 1 0 0 0", "Flange cannot be changed"},
      {"tool Probe 0.5", "missing arguments"},
      {"var pick_point 1 2 A", "bad value text"},
      {"ptstates maybe", "ptstates takes auto|none"},
      {"planinfo 8 x", "plan information has texts 0 to 7"},
      {"file nothing.txt", "no such file"},
      {"count", "missing arguments"},
      {"loghex 20 0", "missing arguments"},
      {"loghex 20 0 abc", "odd number of hex digits"},
      {"loghex 20 0 0g", "not hex: 0g"},
  };
  for (const auto& [line, reason] : cases) {
    EXPECT_EQ(Run(line), std::vector<std::string>{"err " + reason}) << line;
  }
}

TEST_F(ControlLines, HelpListsEveryCommandThatRuns) {
  const std::vector<std::string> help = Run("help");
  ASSERT_FALSE(help.empty());
  EXPECT_EQ(help.back(), "ok");
  // Each entry must begin some help line, after "= ", so the usage text of every listed command is
  // checked as well as its name.
  for (const char* command :
       {"status", "set safety <int>", "set moving <rad/s>", "set version [text]", "states on|off",
        "float on|off", "inject fault [code] [text]", "fault clear", "journal clear", "wait",
        "planinfo clear", "quit"}) {
    const bool listed = std::any_of(help.begin(), help.end(), [&](const std::string& line) {
      return line.rfind("= " + std::string(command), 0) == 0;
    });
    EXPECT_TRUE(listed) << command;
  }
  bool quit = false;
  // "quit" answers "ok" like any other command and also sets the flag passed to Execute.
  EXPECT_EQ(control_.Execute("quit", quit), std::vector<std::string>{"ok"});
  EXPECT_TRUE(quit);
}

TEST(ProcedureTable, ServesEveryProcedureOfTheRobotAndLogsOthers) {
  const auto profile = *FindModelProfile("Vemor4");
  SimRobot robot(profile, ReadSimUrdf(profile.urdf_file), "Vemor4-1");
  // The calls carry no arguments, so only the table entry, the echoed id and the absence of an
  // "Unknown procedure" log are checked, not success. One robot serves all calls, and each
  // TakeLogEvents drains the events of the call just made.
  const std::vector<uint16_t> served = {1,  2,  3,  5,  6,  7,  8,  9,  10, 11, 12, 20, 21, 22, 23,
                                        24, 25, 26, 27, 30, 31, 32, 33, 34, 35, 36, 40, 41, 42, 50,
                                        51, 52, 53, 54, 60, 70, 71, 72, 73, 74, 80, 81, 82};
  for (uint16_t id : served) {
    EXPECT_NE(Procedures().FindRpc(id), nullptr) << id;
    RpcCall call;
    call.id = id;
    EXPECT_EQ(robot.HandleRpc(call).id, id);
    for (const LogEvent& e : robot.TakeLogEvents()) {
      EXPECT_EQ(e.text.find("Unknown procedure"), std::string::npos) << id << ": " << e.text;
    }
  }
  // The ids that are not served include gaps inside the served range (4, 13, 28) and both ends of
  // the uint16_t range. Each must fail with its id echoed and exactly one log event that names it.
  for (uint16_t id : {0, 4, 13, 28, 83, 65535}) {
    RpcCall call;
    call.id = id;
    const RpcAnswer a = robot.HandleRpc(call);
    EXPECT_EQ(a.id, id);
    EXPECT_FALSE(a.success) << id;
    const std::vector<LogEvent> events = robot.TakeLogEvents();
    ASSERT_EQ(events.size(), 1u) << id;
    EXPECT_EQ(events[0].text, "Unknown procedure [" + std::to_string(id) + "]");
  }
  for (uint16_t id : {1, 2, 3}) EXPECT_TRUE(robot.HandleStringRequest(id).success) << id;
  for (uint16_t id : {0, 4}) EXPECT_FALSE(robot.HandleStringRequest(id).success) << id;
}

TEST(ProcedureTable, RefusesASecondHandlerForOneId) {
  ProcTable table;
  // The handler does nothing, because only the refusal of a repeated id is tested.
  const ProcTable::RpcHandler none = [](Controller&, const RpcCall&, RpcAnswer&) {};
  table.Add(Proc::kEnable, none);
  EXPECT_THROW(table.Add(Proc::kEnable, none), std::logic_error);
  // The string-data service numbers its requests on its own.
  EXPECT_NO_THROW(table.Add(StrProc::kKitVersion, [](Controller&, StringAnswer&) {}));
}

}  // namespace
}  // namespace norvax::sim
