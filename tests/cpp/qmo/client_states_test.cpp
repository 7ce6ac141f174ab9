#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include <norvax/middleware2/default_node.h>
#include <norvax/middleware2/fastdds_publisher.h>
#include <norvax/qmo/robot.h>

#include "client_support.h"
#include "common/pub_sub_type_base.h"
#include "log_event_sub.h"
#include "norvax_wyt_msgs/msg/mu_log.h"
#include "support/sim_process.h"

namespace norvax::qmo_client {
namespace {

using std::chrono::seconds;
using testing::LogCapture;
using testing::WaitUntil;

const std::vector<std::string> kLoopback = {"127.0.0.1"};
const std::string kSerial = "Vemor4-123456";

std::vector<double> Numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> out;
  double v;
  while (in >> v) {
    out.push_back(v);
  }
  return out;
}

// Joint positions the controller holds, from its status.
std::vector<double> SimJointPositions(norvax::testing::SimProcess& sim) {
  for (const auto& line : sim.Must("status").lines) {
    if (line.rfind("q ", 0) == 0) {
      return Numbers(line.substr(2));
    }
  }
  return {};
}

// The text after a "[YYYY-MM-DD HH:MM:SS.mmm] " stamp, or nothing when the line has no stamp.
std::optional<std::string> AfterStamp(const std::string& line) {
  const std::string shape = "[dddd-dd-dd dd:dd:dd.ddd] ";
  if (line.size() < shape.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool fits = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                      : line[i] == shape[i];
    if (!fits) {
      return std::nullopt;
    }
  }
  return line.substr(shape.size());
}

void ExpectNear(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], 1e-5) << "element " << i;
  }
}

struct DofCase {
  std::string name;
  std::string serial;
  int reported_dof;  // scripted into the controller, -1 keeps the model's own
  std::size_t dof;
};

std::ostream& operator<<(std::ostream& os, const DofCase& c) {
  return os << c.name;
}

class JointStatesTest : public ::testing::TestWithParam<DofCase> {};

TEST_P(JointStatesTest, HoldTheFirstDofWireValues) {
  const DofCase& c = GetParam();
  norvax::testing::SimProcess sim(c.serial);
  if (c.reported_dof >= 0) {
    sim.Set("dof " + std::to_string(c.reported_dof));
  }
  const std::vector<double> joints = SimJointPositions(sim);
  ASSERT_GE(joints.size(), c.dof);

  qmo::Robot robot(c.serial, kLoopback);
  ASSERT_EQ(robot.info().DoF, c.dof);
  const std::vector<double> expected(joints.begin(), joints.begin() + c.dof);
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto q = robot.states().q;
        return q.size() == c.dof && std::abs(q[1] - expected[1]) < 1e-5;
      },
      seconds(5)));
  const qmo::RobotStates states = robot.states();
  ExpectNear(states.q, expected);
  for (const auto* v : {&states.theta, &states.dq, &states.dtheta, &states.tau, &states.tau_des,
                        &states.tau_dot, &states.tau_ext}) {
    EXPECT_EQ(v->size(), c.dof);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Robots, JointStatesTest,
    ::testing::Values(DofCase{"SevenJoints", "Vemor4-123456", -1, 7},
                      // The wire still carries 7 values; the seventh is ignored.
                      DofCase{"SixOfSevenWireValues", "Vemor4-123456", 6, 6}),
    [](const ::testing::TestParamInfo<DofCase>& info) { return info.param.name; });

// A connected robot for the stream tests.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<norvax::testing::SimProcess>(kSerial);
    robot_ = std::make_unique<qmo::Robot>(kSerial, kLoopback);
  }

  LogCapture log_;
  std::unique_ptr<norvax::testing::SimProcess> sim_;
  std::unique_ptr<qmo::Robot> robot_;
};

TEST_F(StreamTest, ExternalAxesFollowTheSequenceLength) {
  EXPECT_TRUE(robot_->states().q_e.empty());
  sim_->Set("ext q 1.5 2.5 3.5");
  sim_->Set("ext dq 0.1 0.2 0.3");
  ASSERT_TRUE(WaitUntil([&] { return robot_->states().dq_e.size() == 3; }, seconds(5)));
  ExpectNear(robot_->states().q_e, {1.5, 2.5, 3.5});
  ExpectNear(robot_->states().dq_e, {0.1, 0.2, 0.3});

  sim_->Set("ext q");
  ASSERT_TRUE(WaitUntil([&] { return robot_->states().q_e.empty(); }, seconds(5)));
  EXPECT_EQ(robot_->states().dq_e.size(), 3u);
}

TEST_F(StreamTest, WorldWrenchIsTheTcpWrenchRotatedByTheTcpPose) {
  const std::array<double, 6> wrench = {1.0, -2.0, 3.0, 0.1, 0.2, -0.3};
  sim_->Set("wrench 1 -2 3 0.1 0.2 -0.3");
  ASSERT_TRUE(
      WaitUntil([&] { return std::abs(robot_->states().ext_wrench_in_tcp[5] - wrench[5]) < 1e-6; },
                seconds(5)));
  const qmo::RobotStates s = robot_->states();
  const Eigen::Quaterniond q(s.tcp_pose[3], s.tcp_pose[4], s.tcp_pose[5], s.tcp_pose[6]);
  const Eigen::Matrix3d R = q.normalized().toRotationMatrix();
  const Eigen::Vector3d f = R * Eigen::Vector3d(wrench[0], wrench[1], wrench[2]);
  const Eigen::Vector3d m = R * Eigen::Vector3d(wrench[3], wrench[4], wrench[5]);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(s.ext_wrench_in_world[i], f[i], 1e-5);
    EXPECT_NEAR(s.ext_wrench_in_world[i + 3], m[i], 1e-5);
    EXPECT_NEAR(s.ext_wrench_in_world_raw[i], f[i], 1e-5);
  }
}

TEST_F(StreamTest, ModeIsWhatTheRobotReports) {
  struct ModeCase {
    int reported;
    qmo::Mode expected;
  };
  for (const ModeCase& c : {ModeCase{10, qmo::Mode::NRT_CARTESIAN_MOTION_FORCE},
                            ModeCase{11, static_cast<qmo::Mode>(11)},  // automatic recovery
                            ModeCase{12, qmo::Mode::UNKNOWN}, ModeCase{65535, qmo::Mode::UNKNOWN},
                            ModeCase{1, qmo::Mode::IDLE}}) {
    sim_->Set("mode " + std::to_string(c.reported));
    EXPECT_TRUE(WaitUntil([&] { return robot_->mode() == c.expected; }, seconds(5)))
        << "reported " << c.reported;
  }
}

TEST_F(StreamTest, RobotLogEventsArePrintedAndKeptWithTheirLevels) {
  sim_->Must("log 10 1 dropped debug event");
  sim_->Must("log 20 7 moving to home");
  sim_->Must("log 30 1205 joint 3 near its limit");
  sim_->Must("log 60 1 dropped unknown level");
  sim_->Must("log 40 3101 joint fault");
  sim_->Must("log 50 9 safety stop");
  ASSERT_TRUE(log_.WaitFor(spdlog::level::critical, "[Robot Log] [9] safety stop", seconds(5)));
  EXPECT_EQ(log_.Count(spdlog::level::info, "[Robot Log] moving to home"), 1);
  EXPECT_EQ(log_.Count(spdlog::level::warn, "[Robot Log] [1205] joint 3 near its limit"), 1);
  EXPECT_EQ(log_.Count(spdlog::level::err, "[Robot Log] [3101] joint fault"), 1);
  EXPECT_TRUE(log_.WithPrefix(spdlog::level::info, "[Robot Log] dropped").empty());

  const std::vector<std::string> history = robot_->mu_log();
  const std::vector<std::string> expected_tails = {
      "[info] moving to home", "[warning] [1205] joint 3 near its limit",
      "[error] [3101] joint fault", "[critical] [9] safety stop"};
  ASSERT_EQ(history.size(), expected_tails.size());
  for (std::size_t i = 0; i < history.size(); ++i) {
    EXPECT_EQ(AfterStamp(history[i]), expected_tails[i]) << history[i];
  }
}

TEST_F(StreamTest, RobotLogTextIsPrintedEscapedAndKeptAsReceived) {
  // A peer's text that would forge a console line and drive the terminal.
  const std::string text =
      "forged\r[error] \x1b[31mred\\ \xc2\x9b"
      "2J caf\xc3\xa9";
  sim_->Must("log 20 0 " + text);
  EXPECT_TRUE(log_.WaitFor(spdlog::level::info,
                           "[Robot Log] forged\\r[error] \\x1b[31mred\\\\ \\u009b2J caf\xc3\xa9",
                           seconds(5)));
  ASSERT_TRUE(WaitUntil([&] { return robot_->mu_log().size() == 1; }, seconds(5)));
  const std::string line = robot_->mu_log()[0];
  EXPECT_EQ(line.substr(line.size() - text.size() - 7), "[info] " + text);
}

// The robot's log writer as another implementation may have it: the same wire type, with a
// type support that sizes each payload by its message.
class ForeignMuLogPubSubType
    : public norvax::msgs::PubSubTypeBase<norvax_wyt_msgs::msg::MuLog,
                                          norvax::msgs::SampleKind::kUnbounded> {
 public:
  ForeignMuLogPubSubType() : PubSubTypeBase("norvax_wyt_msgs::msg::dds_::MuLog_") {}
};

// A log writer on a participant of its own, on the robot's log topic.
class ForeignLogWriter {
 public:
  ForeignLogWriter()
      : node_("norvax_test_robot_log", 0, 10, kLoopback),
        peer_(node_.participant, "norvax_wyt/robot_log/Vemor4_123456") {
    peer_.Init(10);
  }

  // True once the client's reader has matched.
  bool Matched() {
    return WaitUntil(
        [&] {
          eprosima::fastdds::dds::PublicationMatchedStatus status;
          peer_.writer->get_publication_matched_status(status);
          return status.current_count > 0;
        },
        seconds(10));
  }

  bool Write(norvax_wyt_msgs::msg::MuLog& event) { return peer_.writer->write(&event); }

 private:
  middleware2::DefaultNode node_;
  middleware2::FastDDSPublisher<ForeignMuLogPubSubType> peer_;
};

std::string Letters(std::size_t length) {
  std::string text(length, ' ');
  for (std::size_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>('a' + i % 26);
  }
  return text;
}

TEST_F(StreamTest, RobotLogLinesLongerThanTheBoundArriveWhole) {
  ForeignLogWriter peer;
  ASSERT_TRUE(peer.Matched());

  std::size_t received = 0;
  for (const std::size_t length : {1500, 5000, 60000}) {
    const std::string text = Letters(length);
    norvax_wyt_msgs::msg::MuLog event;
    event.level(20);
    event.message(text);
    ASSERT_TRUE(peer.Write(event)) << length;
    ++received;
    ASSERT_TRUE(log_.WaitFor(spdlog::level::info, "[Robot Log] " + text, seconds(10))) << length;
    const std::vector<std::string> history = robot_->mu_log();
    ASSERT_EQ(history.size(), received);
    EXPECT_EQ(history.back().substr(history.back().size() - text.size() - 7), "[info] " + text);
  }
}

// UTF-8 for U+FFFD, what each ill-formed part of a text becomes.
const std::string kReplacement = "\xef\xbf\xbd";

// Any peer may write the robot log, in any bytes: the history and the console hold valid
// UTF-8, each ill-formed part replaced, and the lines after it arrive as before.
TEST_F(StreamTest, RobotLogTextThatIsNotUtf8IsKeptWithReplacements) {
  const std::string& r = kReplacement;
  struct Case {
    std::string sent;
    std::string kept;     // in the history
    std::string printed;  // on the console
  };
  const std::vector<Case> cases = {
      {"never \xff in UTF-8", "never " + r + " in UTF-8", "never " + r + " in UTF-8"},
      {"cut off \xe2\x82 euro", "cut off " + r + " euro", "cut off " + r + " euro"},
      {"overlong \xc0\xaf slash", "overlong " + r + r + " slash", "overlong " + r + r + " slash"},
      {"surrogate \xed\xa0\x80", "surrogate " + r + r + r, "surrogate " + r + r + r},
      {"beyond U+10FFFF \xf4\x90\x80\x80", "beyond U+10FFFF " + r + r + r + r,
       "beyond U+10FFFF " + r + r + r + r},
      // The lead byte goes alone; the control character after it is still escaped.
      {"lead then \xc2\x1b[31m", "lead then " + r + "\x1b[31m", "lead then " + r + "\\x1b[31m"},
      {"good caf\xc3\xa9", "good caf\xc3\xa9", "good caf\xc3\xa9"},
  };

  ForeignLogWriter peer;
  ASSERT_TRUE(peer.Matched());
  for (const Case& c : cases) {
    norvax_wyt_msgs::msg::MuLog event;
    event.level(20);
    event.message(c.sent);
    ASSERT_TRUE(peer.Write(event)) << c.sent;
  }
  ASSERT_TRUE(
      log_.WaitFor(spdlog::level::info, "[Robot Log] " + cases.back().printed, seconds(10)));
  std::vector<std::string> printed;
  std::vector<std::optional<std::string>> kept;
  for (const Case& c : cases) {
    printed.push_back("[Robot Log] " + c.printed);
    kept.push_back("[info] " + c.kept);
  }
  EXPECT_EQ(log_.WithPrefix(spdlog::level::info, "[Robot Log] "), printed);
  std::vector<std::optional<std::string>> history;
  for (const std::string& line : robot_->mu_log()) history.push_back(AfterStamp(line));
  EXPECT_EQ(history, kept);
}

struct LongLineCase {
  std::string name;
  std::string text;
  std::string kept;     // what the history shows before the marker
  std::size_t cut;      // received bytes the history leaves out; 0: kept whole, no marker
  std::string printed;  // what the console shows before the marker
  std::size_t printed_cut;
};

std::ostream& operator<<(std::ostream& os, const LongLineCase& c) {
  return os << c.name;
}

// A text the history and the console both show alike: it has nothing to escape.
LongLineCase Alike(std::string name, std::string text, std::string kept, std::size_t cut) {
  std::string printed = kept;
  return {std::move(name), std::move(text), std::move(kept), cut, std::move(printed), cut};
}

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string Shown(const std::string& kept, std::size_t cut) {
  return kept + (cut > 0 ? "... [" + std::to_string(cut) + " characters cut]" : "");
}

// A peer on the log topic may send lines of any length and any bytes: each costs the client
// at most 65536 bytes of text in the history and on the console, after the repair of
// invalid UTF-8 and the console's escapes, and the rest is told by a marker.
TEST_F(StreamTest, RobotLogLinesAreKeptUpTo65536Bytes) {
  constexpr std::size_t kKept = 65536;
  const std::string letters = Letters(kKept);
  const std::string& r = kReplacement;
  // Two bytes of one character across the limit: the character goes as a whole.
  const std::string split = std::string(kKept - 1, 'x') + "\xc3\xa9" + std::string(9, 'y');
  std::vector<LongLineCase> cases = {
      Alike("exactly the limit", letters, letters, 0),
      Alike("one more", letters + "!", letters, 1),
      Alike("1 MiB", Letters(std::size_t{1} << 20), letters, (std::size_t{1} << 20) - kKept),
      Alike("100 MB", Letters(100000000), letters, 100000000 - kKept),
      Alike("a character across the limit", split, std::string(kKept - 1, 'x'), 11),
      // Each byte becomes three: 21845 replacements fill 65535 bytes, and the count is of the
      // bytes received that are not shown.
      Alike("70000 bytes never in UTF-8", std::string(70000, '\xff'), Repeat(r, 21845),
            70000 - 21845),
      Alike("a byte never in UTF-8 at the limit", std::string(kKept - 1, 'x') + "\xffyy",
            std::string(kKept - 1, 'x'), 3),
      // Ill-formed pieces that end at the limit, stray continuations after it: the first
      // piece's U+FFFD still fits.
      Alike("a byte never in UTF-8 with continuations across the limit",
            std::string(kKept - 3, 'x') + "\xff\x80\x80\x80yy", std::string(kKept - 3, 'x') + r, 5),
      Alike("a lead without its continuations across the limit",
            std::string(kKept - 3, 'x') + "\xf0\x80\x80\x80yyy", std::string(kKept - 3, 'x') + r,
            6),
      Alike("3-byte characters filling the limit but one byte",
            Repeat("\xe2\x82\xac", 21845) + "\xe2\x82\xac", Repeat("\xe2\x82\xac", 21845), 3),
      // The history keeps control characters as received; the console's escapes take four
      // bytes each, so it shows a quarter of them.
      {"control characters", std::string(kKept, '\x1b'), std::string(kKept, '\x1b'), 0,
       Repeat("\\x1b", kKept / 4), kKept - kKept / 4},
      {"C1 controls", Repeat("\xc2\x9b", kKept / 2), Repeat("\xc2\x9b", kKept / 2), 0,
       Repeat("\\u009b", kKept / 6), kKept - 2 * (kKept / 6)},
  };
  // Three- and four-byte characters with 0 to all of their bytes within the limit: only a
  // character that fits goes in, whole.
  for (const std::string& character :
       {std::string("\xe2\x82\xac"), std::string("\xf0\x9f\x98\x80")}) {
    for (std::size_t within = 0; within <= character.size(); ++within) {
      const std::string before(kKept - within, 'x');
      const bool fits = within == character.size();
      cases.push_back(Alike(std::to_string(character.size()) + "-byte character, " +
                                std::to_string(within) + " bytes within the limit",
                            before + character + "yyy", fits ? before + character : before,
                            fits ? 3 : character.size() + 3));
    }
  }

  ForeignLogWriter peer;
  ASSERT_TRUE(peer.Matched());

  std::size_t received = 0;
  for (const LongLineCase& c : cases) {
    norvax_wyt_msgs::msg::MuLog event;
    event.level(30);
    event.error_code(7);
    event.message(c.text);
    ASSERT_TRUE(peer.Write(event)) << c;
    ++received;
    ASSERT_TRUE(log_.WaitFor(spdlog::level::warn,
                             "[Robot Log] [7] " + Shown(c.printed, c.printed_cut), seconds(60)))
        << c;
    const std::vector<std::string> history = robot_->mu_log();
    ASSERT_EQ(history.size(), received) << c;
    EXPECT_EQ(AfterStamp(history.back()), "[warning] [7] " + Shown(c.kept, c.cut)) << c;
    EXPECT_LE(c.kept.size(), kKept) << c;
    EXPECT_LE(c.printed.size(), kKept) << c;
  }
  // The client runs on.
  sim_->Must("log 20 0 after the long lines");
  EXPECT_TRUE(log_.WaitFor(spdlog::level::info, "[Robot Log] after the long lines", seconds(5)));
}

// The receive buffer the kernel granted the client: the largest of this process's UDP sockets,
// where only the client's reliable sockets ask for more than the system's default. The kernel
// reports twice what it granted, the rest kept for its own bookkeeping.
std::size_t GrantedReceiveBuffer() {
  int largest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM) continue;
    int size = 0;
    length = sizeof size;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0) {
      largest = std::max(largest, size);
    }
  }
  return static_cast<std::size_t>(largest) / 2;
}

// The robot writes a burst of long lines with no pause, each sent once as it is written: where
// the kernel grants the client's socket the buffer it asks for, the client takes in every one,
// however slowly it prints them, and none is asked for again after the robot's history of 10
// has moved on. Where it grants less (Linux's stock limit; the test runs so too, as
// qmo_client_states_test_stock_receive_buffer), lines are lost as README.md says.
TEST_F(StreamTest, RobotLogBurstOfLongLinesArrivesWhole) {
  constexpr std::size_t kLines = 50;
  constexpr std::size_t kLength = 60000;
  sim_->Must("logfill 20 0 " + std::to_string(kLength) + " " + std::to_string(kLines));
  sim_->Must("log 20 0 after the burst");
  ASSERT_TRUE(log_.WaitFor(spdlog::level::info, "[Robot Log] after the burst", seconds(30)));
  const std::vector<std::string> history = robot_->mu_log();
  const std::string letters = "[info] " + Letters(kLength);
  std::size_t whole = 0;
  for (const std::string& line : history) {
    whole += AfterStamp(line) == letters ? 1 : 0;
  }
  const std::size_t granted = GrantedReceiveBuffer();
  if (granted >= middleware2::DefaultNode::kReceiveBufferSize) {
    EXPECT_EQ(whole, kLines) << "receive buffer granted: " << granted << " bytes";
    EXPECT_EQ(history.size(), kLines + 1);
    return;
  }
  std::cout << "The kernel granted the client a receive buffer of " << granted << " bytes, not "
            << middleware2::DefaultNode::kReceiveBufferSize << " (net.core.rmem_max): " << whole
            << " of " << kLines << " lines of the burst arrived" << std::endl;
  // Lines are lost whole, and the line after the burst arrives, last.
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(AfterStamp(history.back()), "[info] after the burst");
  EXPECT_EQ(history.size(), whole + 1);
  EXPECT_LE(whole, kLines);
}

TEST(EscapeControlCharacters, EscapesControlsAndBackslashesOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text [ok] 100%", "plain text [ok] 100%"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {std::string("a\0b\x07\x7f", 5), "a\\x00b\\x07\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"\xc2\x85\xc2\x9b", "\\u0085\\u009b"},
      {"caf\xc3\xa9 \xc2\xb0 \xe2\x82\xac", "caf\xc3\xa9 \xc2\xb0 \xe2\x82\xac"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(EscapeControlCharacters(in), out) << in;
  }
}

// Expected bytes as Python's bytes.decode("utf-8", "replace") gives them.
TEST(ReplaceInvalidUtf8, EachMaximalIllFormedPartBecomesOneReplacement) {
  const std::string& r = kReplacement;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {std::string("a\0b\x1b", 4), std::string("a\0b\x1b", 4)},
      {"\xef\xbf\xbd", r},
      // Bytes that never start a character.
      {"\x80", r},
      {"\x80\xbf", r + r},
      {"\xc0\xaf", r + r},
      {"\xc1\xbf", r + r},
      {"\xf5\x80\x80\x80", r + r + r + r},
      {"\xfe\xff", r + r},
      // Overlong forms, surrogates and code points above U+10FFFF.
      {"\xe0\x80\xaf", r + r + r},
      {"\xe0\x9f\xbf", r + r + r},
      {"\xf0\x8f\xbf\xbf", r + r + r + r},
      {"\xed\xa0\x80", r + r + r},
      {"\xed\xbf\xbf", r + r + r},
      {"\xf4\x90\x80\x80", r + r + r + r},
      // Sequences that stop short: the bytes that fit so far go as one.
      {"\xc3", r},
      {"\xe2\x82", r},
      {"\xe2\x82z", r + "z"},
      {"\xf0\x9f\x98", r},
      {"\xf0\x9f\x98z", r + "z"},
      {"\xe2\x82\xe2\x82\xac", r + "\xe2\x82\xac"},
      {"\xc3\xc3\xa9", r + "\xc3\xa9"},
      {"p\xf1\x80\x80\xe1\x80\xc2q\x80r\x80\xbfs", "p" + r + r + r + "q" + r + "r" + r + r + "s"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(ReplaceInvalidUtf8(in), out) << ::testing::PrintToString(in);
  }
}

struct BoundCase {
  std::string name;
  std::string text;
  bool escape;
  std::size_t max_bytes;
  std::string out;    // appended after "> "
  std::size_t taken;  // bytes of text taken in
};

std::ostream& operator<<(std::ostream& os, const BoundCase& c) {
  return os << c.name;
}

// The bound is in bytes after the repair and the escapes, and a character goes in whole or
// not at all.
TEST(AppendValidUtf8, StopsBeforeTheFirstCharacterPastTheBound) {
  const std::string& r = kReplacement;
  const std::vector<BoundCase> cases = {
      {"letters", "abcdef", false, 3, "abc", 3},
      {"everything fits", "abc", false, 3, "abc", 3},
      {"no room", "abc", false, 0, "", 0},
      {"replacements", std::string(5, '\xff'), false, 8, r + r, 2},
      {"a replacement for a short sequence", "\xe2\x82z", false, 3, r, 2},
      {"a 4-byte character", "a\xf0\x9f\x98\x80", false, 4, "a", 1},
      {"a 4-byte character that fits", "a\xf0\x9f\x98\x80", false, 5, "a\xf0\x9f\x98\x80", 5},
      {"controls kept", "\x1b\x1b", false, 2, "\x1b\x1b", 2},
      {"controls escaped", "\x1b\x1b\x1b", true, 9, "\\x1b\\x1b", 2},
      {"an escape that fits", "a\nb", true, 3, "a\\n", 2},
      {"a C1 control escaped", "\xc2\x9b", true, 5, "", 0},
      {"a C1 control that fits", "\xc2\x9bx", true, 6, "\\u009b", 2},
      {"a backslash", "\\\\", true, 3, "\\\\", 1},
  };
  for (const BoundCase& c : cases) {
    std::string out = "> ";
    EXPECT_EQ(AppendValidUtf8(c.text, c.escape, c.max_bytes, out), c.taken) << c;
    EXPECT_EQ(out, "> " + c.out) << c;
  }
}

// Without a bound, the console's text is the history's text escaped.
TEST(AppendValidUtf8, UnboundedIsTheRepairThenTheEscape) {
  for (const std::string& text :
       {std::string("forged\r[error] \x1b[31mred\\ \xc2\x9b"
                    "2J caf\xc3\xa9"),
        std::string("lead then \xc2\x1b[31m \xc2"), std::string("\xed\xa0\x80\xc2\x85\x7f\t"),
        std::string("a\0b", 3)}) {
    std::string history;
    std::string console;
    EXPECT_EQ(AppendValidUtf8(text, false, std::string::npos, history), text.size());
    EXPECT_EQ(AppendValidUtf8(text, true, std::string::npos, console), text.size());
    EXPECT_EQ(history, ReplaceInvalidUtf8(text)) << ::testing::PrintToString(text);
    EXPECT_EQ(console, EscapeControlCharacters(history)) << ::testing::PrintToString(text);
  }
}

TEST(ReplaceInvalidUtf8, KeepsEveryScalarValue) {
  std::string text;
  for (char32_t c = 0; c <= 0x10ffff; ++c) {
    if (c >= 0xd800 && c <= 0xdfff) continue;
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xc0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      text += static_cast<char>(0xe0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      text += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      text += static_cast<char>(0xf0 | (c >> 18));
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      text += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  EXPECT_TRUE(ReplaceInvalidUtf8(text) == text);
}

// "[%Y-%m-%d %H:%M:%S.mmm]" of a time point, in local time.
std::string Stamp(std::chrono::system_clock::time_point t) {
  const std::time_t seconds_since_epoch = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds_since_epoch, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  char full[48];
  std::snprintf(full, sizeof(full), "[%s.%03d]", text, static_cast<int>(ms));
  return full;
}

TEST_F(StreamTest, HistoryStampIsTheLocalTimeOfHandling) {
  // A zone away from UTC, so that a stamp in UTC cannot pass for local time.
  setenv("TZ", "XYZ-05:30", 1);
  tzset();
  const std::string before = Stamp(std::chrono::system_clock::now());
  sim_->Must("log 20 0 stamped");
  ASSERT_TRUE(WaitUntil([&] { return robot_->mu_log().size() == 1; }, seconds(5)));
  const std::string after = Stamp(std::chrono::system_clock::now());
  const std::string line = robot_->mu_log()[0];
  const std::string stamp = line.substr(0, before.size());
  // Fixed-width stamps order like the times they show.
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(line.substr(stamp.size()), " [info] stamped");
}

}  // namespace
}  // namespace norvax::qmo_client
