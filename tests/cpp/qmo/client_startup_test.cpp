/*
 * Covers the client from construction to destruction. This includes the serial-number and model
 * checks that throw before any connection, the start-up banner and the ordered log of start-up
 * steps, and the checks run on the robot's replies (version, joint count, limits). It also covers
 * the whitelist warnings, the shutdown order, and the warnings given when another writer of
 * requests appears on the robot's request topics. Most tests run against a controller process with
 * the given serial, while SecondClientWarnings is also driven directly with computed time points.
 * Failures are compared by their exact exception text and log lines, and failed starts must leave
 * no extra threads behind.
 */
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <norvax/qmo/robot.h>

#include <norvax/middleware2/default_node.h>
#include <norvax/middleware2/fastdds_publisher.h>

#include "client_support.h"
#include "norvax_wyt_msgs/msg/string_data_request.h"
#include "qmo_client.h"
#include "qmo_msgs/msg/rpc_request.h"
#include "second_client_warnings.h"
#include "support/sim_process.h"

namespace norvax::qmo_client {
namespace {

using std::chrono::milliseconds;
using testing::LogCapture;
using testing::ThrownText;

const std::vector<std::string> kLoopback = {"127.0.0.1"};

// Threads of the process once a client has come and gone: process-wide helpers (such as a
// sanitizer's) that start with the first thread are counted in, the client's are not.
int BaselineThreadCount() {
  { QMOClient warm_up(kLoopback); }
  // The warm-up client is destroyed at its closing brace, before the count is taken.
  return testing::ThreadCount();
}

struct BadSerialCase {
  std::string name;
  std::string serial;
};

std::ostream& operator<<(std::ostream& os, const BadSerialCase& c) {
  return os << c.name;
}

class MalformedSerialTest : public ::testing::TestWithParam<BadSerialCase> {};

TEST_P(MalformedSerialTest, IsRefusedWithTheSerialAsPassed) {
  const std::string serial = GetParam().serial;
  const std::string text =
      ThrownText<std::invalid_argument>([&] { qmo::Robot robot(serial, kLoopback); });
  // The message echoes the serial exactly as passed, before cleaning, so for "Vemor4 123456" the
  // space is still in it.
  EXPECT_EQ(text, "[norvax::qmo::Robot] Format of the provided robot serial number [" + serial +
                      "] is invalid");
}

// A valid serial has exactly one "-" or "_" between model and number. Each case breaks that: two
// separators, none at all, or an empty string. Removing the space in "Vemor4 123456" also leaves
// no separator.
INSTANTIATE_TEST_SUITE_P(Forms, MalformedSerialTest,
                         ::testing::Values(BadSerialCase{"TwoDashes", "Vemor4-12-34"},
                                           BadSerialCase{"DashAndUnderscore", "Vemor4-12_34"},
                                           BadSerialCase{"TwoUnderscores", "Vemor4__1234"},
                                           BadSerialCase{"NoSeparator", "Vemor4123456"},
                                           BadSerialCase{"Empty", ""},
                                           BadSerialCase{"SpacesOnly", "Vemor4 123456"}),
                         [](const ::testing::TestParamInfo<BadSerialCase>& info) {
                           return info.param.name;
                         });

struct ModelCase {
  std::string name;
  std::string serial;
  std::string prefix;
};

std::ostream& operator<<(std::ostream& os, const ModelCase& c) {
  return os << c.name;
}

class UnsupportedModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(UnsupportedModelTest, IsRefusedWithThePrefix) {
  const std::string text =
      ThrownText<std::logic_error>([&] { qmo::Robot robot(GetParam().serial, kLoopback); });
  // Unlike the format error, this message names the prefix after cleaning. Case must match a known
  // model exactly, so "vemor4" is refused. "-123" gives an empty prefix, and "Vemor5_77" shows
  // that "_" separates as well.
  EXPECT_EQ(text, "[norvax::qmo::Robot] Robot model [" + GetParam().prefix + "] is not supported");
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, UnsupportedModelTest,
    ::testing::Values(ModelCase{"WrongCase", "vemor4-123456", "vemor4"},
                      ModelCase{"UnknownEntry", "Unknown-1", "Unknown"},
                      ModelCase{"NotAModel", "Vemor5_77", "Vemor5"},
                      // The prefix is taken from the cleaned form: spaces gone.
                      ModelCase{"SpacesRemoved", " vemor 4 - 1", "vemor4"},
                      ModelCase{"EmptyPrefix", "-123", ""}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return info.param.name; });

// A client that never ran Init logs nothing above debug except the exit line when it goes out of
// scope.
TEST(ClientLifecycleTest, ClientWithoutInitLogsOnlyTheExitLine) {
  LogCapture log;
  { QMOClient client(kLoopback); }
  const auto lines = log.Lines();
  std::vector<std::string> above_debug;
  for (const auto& line : lines) {
    if (line.level > spdlog::level::debug) {
      above_debug.push_back(line.text);
    }
  }
  EXPECT_EQ(above_debug, std::vector<std::string>{">>>>> Norvax QMO exited <<<<<"});
}

TEST(ClientLifecycleTest, BannerComesFirstAndCarriesTheVersion) {
  LogCapture log;
  // "bad" has no separator, so the constructor throws, yet the banner has already been logged.
  EXPECT_THROW(qmo::Robot("bad", kLoopback), std::invalid_argument);
  const std::string dash = "\xE2\x80\x94";
  std::string rule;
  // The rule is 50 copies of dash. The title line puts the version between two marks of three
  // dashes, with 13 and 14 spaces of padding.
  for (int i = 0; i < 50; ++i) {
    rule += dash;
  }
  const std::string mark = dash + dash + dash;
  const auto infos = log.WithPrefix(spdlog::level::info, "");
  ASSERT_GE(infos.size(), 3u);
  EXPECT_EQ(infos[0], rule);
  EXPECT_EQ(infos[1],
            mark + std::string(13, ' ') + "Norvax QMO v1.5.1" + std::string(14, ' ') + mark);
  EXPECT_EQ(infos[2], rule);
}

// ---- Against the stand-in controller ----

const std::string kSerial = "Vemor4-123456";

struct ValidSerialCase {
  std::string name;
  std::string sim_serial;
  std::string client_serial;
  std::string cleaned;
  std::string model;
  std::string suffix;  // appended to every topic base
};

std::ostream& operator<<(std::ostream& os, const ValidSerialCase& c) {
  return os << c.name;
}

class ValidSerialTest : public ::testing::TestWithParam<ValidSerialCase> {};

// The client's topics end in the serial with "-" and "_" both as "_", so these forms all
// reach the controller that serves the cleaned serial.
TEST_P(ValidSerialTest, ConnectsAndReportsTheCleanedSerial) {
  const ValidSerialCase& c = GetParam();
  norvax::testing::SimProcess sim(c.sim_serial);
  LogCapture log;
  // The constructor returns connected, with the robot's info already filled in.
  qmo::Robot robot(c.client_serial, kLoopback);
  EXPECT_TRUE(robot.connected());
  const qmo::RobotInfo info = robot.info();
  EXPECT_EQ(info.serial_num, c.cleaned);
  EXPECT_EQ(info.model_name, c.model);
  EXPECT_EQ(info.software_ver, "v1.5.1");

  // The start-up steps in their order, with every topic named by its base and the suffix.
  // The monitor's "Connected" line comes from its own thread and is left out.
  std::vector<std::string> steps;
  for (const auto& line : log.Lines()) {
    // Only this client's prefixed lines are kept, with the prefix removed, so the list compares
    // steps alone.
    if (line.text.rfind("[norvax::qmo::Robot] ", 0) == 0 &&
        line.text != "[norvax::qmo::Robot] Connected to the robot") {
      steps.push_back(line.text.substr(std::string("[norvax::qmo::Robot] ").size()));
    }
  }
  const std::string& sfx = c.suffix;
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "Middleware topic suffix: [" + sfx + "]",
                       "Starting communication services ...",
                       "Creating publisher on topic: norvax_qmo/rt_commands/gripper/" + sfx,
                       "Creating publisher on topic: norvax_qmo/rt_commands/motion/" + sfx,
                       "Creating subscriber on topic: norvax_qmo/rt_states/" + sfx,
                       "Creating RPC client on topic: norvax_qmo/RPC/" + sfx,
                       "Creating subscriber on topic: norvax_wyt/float_data/" + sfx,
                       "Creating subscriber on topic: norvax_wyt/robot_log/" + sfx,
                       "Creating RPC client on topic: norvax_wyt/string_data/" + sfx,
                       "Communication services started",
                       "Searching for [" + c.cleaned + "] ...",
                       "Synced server version",
                       "Initialization complete",
                   }));
}

// Dash and underscore forms on either side reach each other because both become "_" in the topic
// suffix, while the reported serial uses "-". Spaces anywhere are removed, so " Vemor10s - 42 "
// becomes "Vemor10s-42" with the suffix "Vemor10s_42".
INSTANTIATE_TEST_SUITE_P(
    Forms, ValidSerialTest,
    ::testing::Values(ValidSerialCase{"Dash", "Vemor4-123456", "Vemor4-123456", "Vemor4-123456",
                                      "Vemor4", "Vemor4_123456"},
                      ValidSerialCase{"Underscore", "Vemor4-123456", "Vemor4_123456",
                                      "Vemor4-123456", "Vemor4", "Vemor4_123456"},
                      ValidSerialCase{"UnderscoreOnTheRobot", "Vemor4_123456", "Vemor4-123456",
                                      "Vemor4-123456", "Vemor4", "Vemor4_123456"},
                      ValidSerialCase{"Spaces", "Vemor10s-42", " Vemor10s - 42 ", "Vemor10s-42",
                                      "Vemor10s", "Vemor10s_42"}),
    [](const ::testing::TestParamInfo<ValidSerialCase>& info) { return info.param.name; });

TEST(StartupTest, FillsRobotInformationFromTheRobotAndTheModelTable) {
  norvax::testing::SimProcess sim("Vemor10s-42");
  QMOClient client(kLoopback);
  client.Init("Vemor10s-42");
  // A reference into the client, read after Init has filled it from the robot's reply.
  const qmo::RobotInfo& info = client.Robot_info_impl();
  EXPECT_EQ(client.robot_model, QMOClient::VEMOR10S);
  EXPECT_EQ(info.DoF, 7u);
  // The nominal stiffness values are compared with fixed numbers for the Vemor10s model.
  EXPECT_EQ(info.K_x_nom, (std::array<double, 6>{20000, 20000, 20000, 3000, 3000, 3000}));
  EXPECT_EQ(info.K_q_nom, (std::vector<double>{12000, 12000, 10000, 10000, 5000, 5000, 5000}));
  // Each of the four limit vectors is sized to the 7 joints.
  for (const auto* limits : {&info.q_min, &info.q_max, &info.dq_max, &info.tau_max}) {
    EXPECT_EQ(limits->size(), 7u);
  }
  // The robot sends q_max first: a lower limit must be below its upper limit.
  for (std::size_t i = 0; i < info.DoF; ++i) {
    EXPECT_LT(info.q_min[i], info.q_max[i]) << "joint " << i;
  }
  // The stored mode matches the mode the client reports after Init.
  EXPECT_EQ(client.stored_ctrl_mode.load(), static_cast<int>(client.GetExtCtrlMode()));
}

TEST(StartupTest, WithoutARobotFailsAfterTheConnectWaitAndLeavesNoThreads) {
  // Taken before the log capture and before the client, so the later check sees only the failing
  // client's threads.
  const int threads_before = BaselineThreadCount();
  LogCapture log;
  // The serial is passed with "_" and reported with "-", because the message uses the cleaned
  // form.
  const std::string text =
      ThrownText<std::runtime_error>([] { qmo::Robot robot("Vemor4_999", kLoopback); });
  EXPECT_EQ(
      text,
      "[norvax::qmo::Robot] Failed to connect to [Vemor4-999]. Please check that: a) Remote "
      "mode (Ethernet) is enabled on the target robot; b) Ethernet connection with the target "
      "robot is established; c) The specified serial number of the target robot is correct");
  EXPECT_EQ(log.Count(spdlog::level::info, "[norvax::qmo::Robot] Searching for [Vemor4-999] ..."),
            1);
  EXPECT_EQ(log.Count(spdlog::level::info, ">>>>> Norvax QMO exited <<<<<"), 1);
  // The failed constructor must leave the thread count back at the baseline within 10 s.
  EXPECT_TRUE(testing::WaitForThreadCountAtMost(threads_before, std::chrono::seconds(10)))
      << testing::ThreadCount() << " threads, " << threads_before << " before";
}

struct WhitelistCase {
  std::string name;
  std::vector<std::string> whitelist;
  std::vector<std::string> not_held;  // named in a warning before the search
  bool robot;                         // a controller runs, and the client reaches it
};

std::ostream& operator<<(std::ostream& os, const WhitelistCase& c) {
  return os << c.name;
}

class InterfaceWhitelistTest : public ::testing::TestWithParam<WhitelistCase> {};

// The transport binds only to whitelisted addresses that an interface holds; the others
// are named before the search, so that a wrong address does not pass as a missing robot.
TEST_P(InterfaceWhitelistTest, AddressesOfNoInterfaceAreNamedBeforeTheSearch) {
  const WhitelistCase& c = GetParam();
  std::unique_ptr<norvax::testing::SimProcess> sim;
  // Only cases that expect to connect start a controller. Without one, the constructor's connect
  // wait runs out and it throws.
  if (c.robot) {
    sim = std::make_unique<norvax::testing::SimProcess>(kSerial);
  }
  LogCapture log;
  if (c.robot) {
    qmo::Robot robot(kSerial, c.whitelist);
    EXPECT_TRUE(robot.connected());
  } else {
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { qmo::Robot robot(kSerial, c.whitelist); }),
              "[norvax::qmo::Robot] Failed to connect to [Vemor4-123456]. Please check that: a) "
              "Remote mode (Ethernet) is enabled on the target robot; b) Ethernet connection with "
              "the target robot is established; c) The specified serial number of the target "
              "robot is correct");
  }
  const std::string search = "[norvax::qmo::Robot] Searching for [Vemor4-123456] ...";
  const std::string warning = "[norvax::qmo::Robot] Whitelisted address [";
  std::vector<std::string> before_search;
  // Only warnings logged before the search line count, and the loop stops at that line.
  for (const auto& line : log.Lines()) {
    if (line.text == search) {
      break;
    }
    if (line.level == spdlog::level::warn && line.text.rfind(warning, 0) == 0) {
      before_search.push_back(line.text);
    }
  }
  std::vector<std::string> expected;
  for (const auto& address : c.not_held) {
    expected.push_back(warning + address + "] is on no network interface of this machine");
  }
  EXPECT_EQ(before_search, expected);
  // The whole log holds no more whitelist warnings than those before the search, so none comes
  // after it.
  EXPECT_EQ(log.WithPrefix(spdlog::level::warn, warning).size(), expected.size());
}

// 192.0.2.0/24 is reserved for documentation: no interface of the test's namespace has it.
INSTANTIATE_TEST_SUITE_P(
    Whitelists, InterfaceWhitelistTest,
    ::testing::Values(
        WhitelistCase{"Loopback", {"127.0.0.1"}, {}, true},
        WhitelistCase{"OneAbsentBesideLoopback", {"192.0.2.1", "127.0.0.1"}, {"192.0.2.1"}, true},
        // An interface name is no address to the transport.
        WhitelistCase{"NoneHeld", {"192.0.2.7", "lo"}, {"192.0.2.7", "lo"}, false}),
    [](const ::testing::TestParamInfo<WhitelistCase>& info) { return info.param.name; });

struct RefusalCase {
  std::string name;
  std::vector<std::string> script;  // sim commands before the client starts
  std::string kind;                 // "logic" or "runtime"
  std::string message;
  std::string versions_line = {};  // the versions logged at error, for a version refused
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) {
  return os << c.name;
}

const std::string kVersions = "[norvax::qmo::Robot] Robot [Vemor4-123456] runs version [";

class RefusedRobotTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedRobotTest, StartupFailsWithTheMessage) {
  const RefusalCase& c = GetParam();
  norvax::testing::SimProcess sim(kSerial);
  for (const auto& command : c.script) {
    sim.Must(command);
  }
  // Taken after the controller's script has run, just before the client that is expected to fail.
  const int threads_before = BaselineThreadCount();
  LogCapture log;
  if (c.kind == "logic") {
    EXPECT_EQ(ThrownText<std::logic_error>([] { qmo::Robot robot(kSerial, kLoopback); }),
              c.message);
  } else {
    EXPECT_EQ(ThrownText<std::runtime_error>([] { qmo::Robot robot(kSerial, kLoopback); }),
              c.message);
  }
  // Only a refused version logs the pair of versions at error, and it does so once. For every
  // other refusal the list must be empty.
  EXPECT_EQ(log.WithPrefix(spdlog::level::err, kVersions),
            c.versions_line.empty() ? std::vector<std::string>{}
                                    : std::vector<std::string>{c.versions_line});
  EXPECT_TRUE(testing::WaitForThreadCountAtMost(threads_before, std::chrono::seconds(10)));
}

const std::string kIncompatible =
    "[norvax::qmo::Robot] Version of this client is incompatible with robot [Vemor4-123456]";
const std::string kInvalidLimits =
    "[norvax::qmo::Robot] One or more robot joint limits received from server are invalid";
const std::string kInvalidJointCount =
    "[norvax::qmo::Robot] Number of robot joints received from server is invalid";

// The version must match exactly, so v1.5.2 and "v1.5.1 " with a trailing space are both refused.
// A version reply that is missing or has no strings is a runtime_error, not a logic_error. A zero
// lower limit, or a zero torque limit on joint index 6, makes the limits invalid, and 8 or -1
// joints is an invalid count.
INSTANTIATE_TEST_SUITE_P(
    Robots, RefusedRobotTest,
    ::testing::Values(
        RefusalCase{"OtherVersion",
                    {"set version v1.5.2"},
                    "logic",
                    kIncompatible,
                    kVersions + "v1.5.2], this client is version [v1.5.1]"},
        RefusalCase{"TrailingSpaceInVersion",
                    {"set version v1.5.1 "},
                    "logic",
                    kIncompatible,
                    kVersions + "v1.5.1 ], this client is version [v1.5.1]"},
        // What the robot sends reaches the console with its control characters escaped.
        RefusalCase{"ControlCharacterInVersion",
                    {"set version v1.5\x1b[2J"},
                    "logic",
                    kIncompatible,
                    kVersions + "v1.5\\x1b[2J], this client is version [v1.5.1]"},
        RefusalCase{"NoVersionReply",
                    {"fault rpc 3 1 noreply"},
                    "runtime",
                    "[norvax::qmo::Robot] Failed to sync server version"},
        RefusalCase{"VersionReplyWithoutStrings",
                    {"fault rpc 3 1 empty"},
                    "runtime",
                    "[norvax::qmo::Robot] Failed to sync server version"},
        RefusalCase{"ZeroLowerLimit", {"set limit q_min 0 0"}, "logic", kInvalidLimits},
        RefusalCase{
            "ZeroTorqueLimitOfLastJoint", {"set limit tau_max 6 0"}, "logic", kInvalidLimits},
        RefusalCase{"RobotInfoRefused",
                    {"fault rpc 6 1 fail"},
                    "runtime",
                    "[norvax::qmo::Robot] Failed to obtain robot information"},
        RefusalCase{"RobotInfoWithExtraValues",
                    {"fault rpc 6 1 malformed"},
                    "runtime",
                    "[norvax::qmo::Robot] Failed to obtain robot information"},
        RefusalCase{"RobotInfoWithEmptyContainers",
                    {"fault rpc 6 1 empty"},
                    "runtime",
                    "[norvax::qmo::Robot] Failed to obtain robot information"},
        RefusalCase{"EightJoints", {"set dof 8"}, "logic", kInvalidJointCount},
        RefusalCase{"NegativeJointCount", {"set dof -1"}, "logic", kInvalidJointCount}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// A robot with zero joints is accepted: the per-joint checks have nothing to test, and both info
// and states hold empty vectors.
TEST(StartupTest, RobotWithoutJointsPassesTheLimitTest) {
  norvax::testing::SimProcess sim(kSerial);
  sim.Set("dof 0");
  qmo::Robot robot(kSerial, kLoopback);
  EXPECT_EQ(robot.info().DoF, 0u);
  EXPECT_TRUE(robot.info().q_min.empty());
  EXPECT_TRUE(robot.states().q.empty());
}

TEST(ShutdownTest, LastOwnerStopsTheMonitorsAndLogsTheExitLine) {
  norvax::testing::SimProcess sim(kSerial);
  LogCapture log;
  auto client = std::make_shared<QMOClient>(kLoopback);
  client->Init(kSerial);
  // A second owner of the same client, so the first reset does not destroy it.
  auto other_owner = client;

  // Not the last owner: the client stays connected, keeps its info and logs no exit line.
  client.reset();
  EXPECT_EQ(log.Count(spdlog::level::info, ">>>>> Norvax QMO exited <<<<<"), 0);
  EXPECT_TRUE(other_owner->Robot_connected_impl());
  EXPECT_EQ(other_owner->Robot_info_impl().serial_num, kSerial);

  // The last owner goes, so the destructor stops both monitor threads and only then logs the exit
  // line.
  other_owner.reset();
  const auto lines = log.Lines();
  std::vector<std::string> tail;
  // The last three lines. The start-up log above ensures there are more than three.
  for (auto it = lines.end() - 3; it != lines.end(); ++it) {
    tail.push_back(it->text);
  }
  EXPECT_EQ(tail, (std::vector<std::string>{"Connection monitor thread exited",
                                            "Timeliness monitor thread exited",
                                            ">>>>> Norvax QMO exited <<<<<"}));
  EXPECT_EQ(log.Count(spdlog::level::info, ">>>>> Norvax QMO exited <<<<<"), 1);
}

TEST(ShutdownTest, DestroyingTheRobotLogsTheExitLineOnce) {
  norvax::testing::SimProcess sim(kSerial);
  LogCapture log;
  { qmo::Robot robot(kSerial, kLoopback); }
  // One Robot that is built and destroyed gives exactly one completion line and one exit line.
  EXPECT_EQ(log.Count(spdlog::level::info, "[norvax::qmo::Robot] Initialization complete"), 1);
  EXPECT_EQ(log.Count(spdlog::level::info, ">>>>> Norvax QMO exited <<<<<"), 1);
}

// Replies name no request, so a second writer of requests to the same robot is told of.
std::string SecondClientWarning(const std::string& topic) {
  // The first warning for a topic. The topic is named with "rt/" put in front.
  return "[norvax::qmo::Robot] Another client sends requests to this robot on topic [rt/" + topic +
         "]; replies do not say which request they answer, so each client may take the other's "
         "replies. Use one client per robot at a time";
}

// The robot's two request topics: a base name, the serial's suffix and "_request".
const std::string kOperationsRequests = "norvax_qmo/RPC/Vemor4_123456_request";
const std::string kStringDataRequests = "norvax_wyt/string_data/Vemor4_123456_request";

TEST(SecondClientTest, AnotherRequestWriterOnTheRobotsTopicsIsWarnedOf) {
  LogCapture log;
  norvax::testing::SimProcess sim("Vemor4-123456");
  // Held until the test ends, so the first client still listens when the peer and the second
  // client appear.
  auto first = std::make_unique<qmo::Robot>("Vemor4-123456", kLoopback);
  // Alone with the robot, whose writers were all discovered before it connected: no warning.
  EXPECT_EQ(log.WithPrefix(spdlog::level::warn, "[norvax::qmo::Robot] Another client").size(), 0u);

  {
    // A foreign writer of operation requests: the client warns once, naming that topic.
    middleware2::DefaultNode node("norvax_test_peer", 0, 10, kLoopback);
    // A publisher on its own node, writing operation requests, counts as another client. It is
    // destroyed at the closing brace.
    middleware2::FastDDSPublisher<qmo_msgs::msg::RPCRequestPubSubType> peer(node.participant,
                                                                            kOperationsRequests);
    peer.Init(10);
    ASSERT_TRUE(log.WaitFor(spdlog::level::warn, SecondClientWarning(kOperationsRequests),
                            std::chrono::seconds(10)));
  }
  // The peer wrote only operation requests, so no warning names the string-data topic.
  EXPECT_EQ(log.Count(spdlog::level::warn, SecondClientWarning(kStringDataRequests)), 0);

  // A second client on the same robot: it warns of the first's two request writers, and the
  // first of the second's writer of string-data requests. Of its writer of operation requests
  // the first was told moments ago: that one is counted for the next warning.
  qmo::Robot second("Vemor4-123456", kLoopback);
  // Each topic's warning is awaited for its second occurrence, since both clients log into the
  // same capture.
  for (const std::string& topic : {kOperationsRequests, kStringDataRequests}) {
    EXPECT_TRUE(
        log.WaitFor(spdlog::level::warn, SecondClientWarning(topic), std::chrono::seconds(10), 2))
        << topic;
  }
}

// The warning of writers after the first, within or after the interval.
std::string LaterClientWarning(const std::string& topic, int others) {
  // others counts the writers untold since the last warning: 1 reads "other writer", and more read
  // "other writers".
  return "[norvax::qmo::Robot] Other clients send requests to this robot on topic [rt/" + topic +
         "]: " + std::to_string(others) + (others == 1 ? " other writer" : " other writers") +
         " appeared since the last warning; replies do not say which request they answer, so "
         "each client may take the other's replies. Use one client per robot at a time";
}

// Eight other clients made one after another, each with its two request writers: at most one
// warning per topic in the interval (the count of the others follows it), not one per writer.
TEST(SecondClientTest, EightOtherClientsGiveAtMostFourWarnings) {
  LogCapture log;
  norvax::testing::SimProcess sim(kSerial);
  auto client = std::make_shared<QMOClient>(kLoopback);
  client->Init(kSerial);
  // The writers the robot's own endpoints account for. Each other client adds two to this.
  const std::size_t robot_writers = client->default_node.RemoteWriterCount();

  struct OtherClient {
    explicit OtherClient(int i)
        : node("norvax_test_client_" + std::to_string(i), 0, 10, kLoopback),
          operations(node.participant, kOperationsRequests),
          string_data(node.participant, kStringDataRequests) {
      operations.Init(10);
      string_data.Init(10);
    }
    middleware2::DefaultNode node;  // declared first: its writers go before it
    middleware2::FastDDSPublisher<qmo_msgs::msg::RPCRequestPubSubType> operations;
    middleware2::FastDDSPublisher<norvax_wyt_msgs::msg::StringDataRequestPubSubType> string_data;
  };
  std::vector<std::unique_ptr<OtherClient>> others;
  for (int i = 0; i < 8; ++i) {
    others.push_back(std::make_unique<OtherClient>(i));
    // Each client's two writers are seen before the next client is made, so the writers appear one
    // client at a time.
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return client->default_node.RemoteWriterCount() == robot_writers + 2 * (i + 1); },
        std::chrono::seconds(10)))
        << "other client " << i;
  }
  // Of the eight clients, only the first on each topic is warned of at once.
  EXPECT_EQ(log.Count(spdlog::level::warn, SecondClientWarning(kOperationsRequests)), 1);
  EXPECT_EQ(log.Count(spdlog::level::warn, SecondClientWarning(kStringDataRequests)), 1);
  // The seven after the first of each topic are told once the interval has passed.
  for (const std::string& topic : {kOperationsRequests, kStringDataRequests}) {
    // The other seven per topic come in one later warning after the interval, so 2 immediate and 2
    // later warnings make 4.
    EXPECT_TRUE(
        log.WaitFor(spdlog::level::warn, LaterClientWarning(topic, 7), std::chrono::seconds(15)))
        << topic;
  }
  const auto Warnings = [&](const std::string& prefix) {
    return log.WithPrefix(spdlog::level::warn, "[norvax::qmo::Robot] " + prefix).size();
  };
  EXPECT_EQ(Warnings("Another client") + Warnings("Other clients"), 4u);
  // The other clients' writers and nodes are destroyed before the main client at the end of the
  // test.
  others.clear();
}

TEST(SecondClientWarningsTest, OnePerTopicInAnyIntervalWithTheCountOfTheOthers) {
  using Clock = SecondClientWarnings::Clock;
  const std::string operations = "rt/" + kOperationsRequests;
  const std::string string_data = "rt/" + kStringDataRequests;
  // Two topics with a 10 s interval, fed computed time points. Appeared returns a warning to log
  // at once or nothing, and Due returns the held counts of intervals that have ended.
  SecondClientWarnings warnings({operations, string_data}, std::chrono::seconds(10));
  // An hour after the clock's epoch. The checks below use only offsets from t0.
  const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);
  const auto at = [&](double seconds) {
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  using Told = std::optional<std::string>;

  // A topic outside the list never gives a warning.
  EXPECT_EQ(warnings.Appeared("rt/norvax_wyt/robot_log/Vemor4_123456", at(0)), Told());
  EXPECT_EQ(warnings.Appeared(operations, at(0)), SecondClientWarning(kOperationsRequests));
  for (int i = 1; i <= 7; ++i) {
    // Writers at 1 s to 7 s fall inside the interval that began at 0, so each is held and counted.
    EXPECT_EQ(warnings.Appeared(operations, at(i)), Told()) << i;
  }
  // Each topic has its own interval.
  EXPECT_EQ(warnings.Appeared(string_data, at(9)), SecondClientWarning(kStringDataRequests));
  // At 9.999 s the operations interval has not ended. At 10 s exactly it has, and its seven held
  // writers are reported. String data has none held, so nothing is reported for it.
  EXPECT_EQ(warnings.Due(at(9.999)), std::vector<std::string>());
  EXPECT_EQ(warnings.Due(at(10)),
            std::vector<std::string>{LaterClientWarning(kOperationsRequests, 7)});
  // With no writers held, nothing is due, however late the time.
  EXPECT_EQ(warnings.Due(at(40)), std::vector<std::string>());
  // A writer after the interval is told at once, counted with those untold before it.
  EXPECT_EQ(warnings.Appeared(operations, at(45)), LaterClientWarning(kOperationsRequests, 1));
  // 50 s is within 10 s of the warning at 45 s, so this writer is held.
  EXPECT_EQ(warnings.Appeared(operations, at(50)), Told());
  // At 55 s the interval from 45 s has ended: the writer held from 50 s plus this one give 2.
  EXPECT_EQ(warnings.Appeared(operations, at(55)), LaterClientWarning(kOperationsRequests, 2));
  // String data was last warned of at 9 s, so its writer at 55 s is told at once, alone.
  EXPECT_EQ(warnings.Appeared(string_data, at(55)), LaterClientWarning(kStringDataRequests, 1));
}

// The warnings as the client makes them: of its two request topics, one per topic in any
// 10 s, whether a writer appears or the monitor asks.
TEST(SecondClientWarningsTest, TheClientsWarnAtMostOncePerTopicInTenSeconds) {
  using Clock = SecondClientWarnings::Clock;
  const std::string operations = "rt/" + kOperationsRequests;
  const std::string string_data = "rt/" + kStringDataRequests;
  // The warnings for this serial's suffix, with the client's own topics and interval.
  const auto warnings = MakeClientWarnings("Vemor4_123456");
  const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);
  const auto at = [&](double seconds) {
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  using Told = std::optional<std::string>;

  EXPECT_EQ(warnings->Appeared(operations, at(0)), SecondClientWarning(kOperationsRequests));
  EXPECT_EQ(warnings->Appeared(string_data, at(0)), SecondClientWarning(kStringDataRequests));
  // Both topics were warned of at 0, so writers within the next 10 s are held.
  EXPECT_EQ(warnings->Appeared(operations, at(1)), Told());
  EXPECT_EQ(warnings->Appeared(string_data, at(9.999)), Told());
  EXPECT_EQ(warnings->Due(at(9.999)), std::vector<std::string>());
  // At 10 s each topic has one held writer, and both warnings come from the one Due call,
  // operations first.
  EXPECT_EQ(warnings->Due(at(10)),
            (std::vector<std::string>{LaterClientWarning(kOperationsRequests, 1),
                                      LaterClientWarning(kStringDataRequests, 1)}));
  // 19.999 s is within 10 s of the Due warning at 10 s, so this writer is held.
  EXPECT_EQ(warnings->Appeared(operations, at(19.999)), Told());
  // At 20 s the interval since 10 s has ended: the one held plus this one give 2.
  EXPECT_EQ(warnings->Appeared(operations, at(20)), LaterClientWarning(kOperationsRequests, 2));
}

}  // namespace
}  // namespace norvax::qmo_client
