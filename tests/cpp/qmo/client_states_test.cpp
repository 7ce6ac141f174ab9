#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

struct LongLineCase {
  std::string name;
  std::string text;
  std::string kept;  // what the console and the history show before the marker
  std::size_t cut;   // 0: kept whole, no marker
};

std::ostream& operator<<(std::ostream& os, const LongLineCase& c) {
  return os << c.name;
}

// A peer on the log topic may send lines of any length: each costs the client at most 65536
// characters, on the console and in the history, and the rest is told by a marker.
TEST_F(StreamTest, RobotLogLinesAreKeptUpTo65536Characters) {
  constexpr std::size_t kKept = 65536;
  const std::string letters = Letters(kKept);
  // Two bytes of one character across the limit: the character goes as a whole.
  const std::string split = std::string(kKept - 1, 'x') + "\xc3\xa9" + std::string(9, 'y');
  const std::vector<LongLineCase> cases = {
      {"exactly the limit", letters, letters, 0},
      {"one more", letters + "!", letters, 1},
      {"1 MiB", Letters(std::size_t{1} << 20), letters, (std::size_t{1} << 20) - kKept},
      {"100 MB", Letters(100000000), letters, 100000000 - kKept},
      {"a character across the limit", split, std::string(kKept - 1, 'x'), 11},
  };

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
    const std::string shown =
        c.kept + (c.cut > 0 ? "... [" + std::to_string(c.cut) + " characters cut]" : "");
    ASSERT_TRUE(log_.WaitFor(spdlog::level::warn, "[Robot Log] [7] " + shown, seconds(60))) << c;
    const std::vector<std::string> history = robot_->mu_log();
    ASSERT_EQ(history.size(), received) << c;
    EXPECT_EQ(AfterStamp(history.back()), "[warning] [7] " + shown) << c;
  }
  // The client runs on.
  sim_->Must("log 20 0 after the long lines");
  EXPECT_TRUE(log_.WaitFor(spdlog::level::info, "[Robot Log] after the long lines", seconds(5)));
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
