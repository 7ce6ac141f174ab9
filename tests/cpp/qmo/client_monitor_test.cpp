#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_support.h"
#include "qmo_client.h"
#include "support/sim_process.h"

namespace norvax::qmo_client {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::LogCapture;

const std::vector<std::string> kLoopback = {"127.0.0.1"};
const std::string kSerial = "Vemor4-123456";
const std::string kConnected = "[norvax::qmo::Robot] Connected to the robot";
const std::string kDisconnected =
    "[norvax::qmo::Robot] Disconnected from the robot, waiting for reconnection ...";
const std::string kToIdle = "[norvax::qmo::Robot] Control mode switched to [IDLE]";

// A client connected to a fresh controller, with the log captured from the start.
class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<norvax::testing::SimProcess>(kSerial);
    client_ = std::make_unique<QMOClient>(kLoopback);
    client_->Init(kSerial);
  }

  LogCapture log_;
  std::unique_ptr<norvax::testing::SimProcess> sim_;
  std::unique_ptr<QMOClient> client_;
};

TEST_F(MonitorTest, LostServerStatesDisconnectOnceAndFallBackToIdle) {
  EXPECT_EQ(log_.Count(spdlog::level::info, kConnected), 1);
  // Pretend a non-real-time mode was switched to; the disconnection must undo it.
  client_->stored_ctrl_mode.store(static_cast<int>(qmo::tcz::ExtCtrlMode::NRT_JOINT_IMPEDANCE));

  sim_->Must("states off");
  ASSERT_TRUE(log_.WaitFor(spdlog::level::warn, kDisconnected, seconds(5)));
  ASSERT_TRUE(log_.WaitFor(spdlog::level::info, kToIdle, seconds(1)));
  EXPECT_TRUE(testing::WaitUntil([&] { return !client_->Robot_connected_impl(); }, seconds(1)));
  EXPECT_EQ(client_->stored_ctrl_mode.load(), static_cast<int>(qmo::tcz::ExtCtrlMode::IDLE));

  // Still quiet: nothing more is logged while the robot stays away.
  sim_->WaitFor("heartbeat", sim_->Count("heartbeat") + 10, seconds(5));
  EXPECT_EQ(log_.Count(spdlog::level::warn, kDisconnected), 1);
  EXPECT_EQ(log_.Count(spdlog::level::info, kToIdle), 1);

  sim_->Must("states on");
  ASSERT_TRUE(log_.WaitFor(spdlog::level::info, kConnected, seconds(5), 2));
  EXPECT_TRUE(testing::WaitUntil([&] { return client_->Robot_connected_impl(); }, seconds(1)));
  EXPECT_EQ(log_.Count(spdlog::level::warn, kDisconnected), 1);
}

TEST_F(MonitorTest, DisconnectionComesOnlyAfterASecondOfSilence) {
  const auto before = std::chrono::steady_clock::now();
  sim_->Must("states off");
  ASSERT_TRUE(log_.WaitFor(spdlog::level::warn, kDisconnected, seconds(5)));
  // 21 quiet polls of 50 ms after the last sample; generous bounds on both sides.
  const auto elapsed_ms =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - before).count();
  EXPECT_GE(elapsed_ms, 900);
  EXPECT_LE(elapsed_ms, 2500);
}

TEST_F(MonitorTest, ThreeTimelinessReportsSetTheLatch) {
  EXPECT_FALSE(client_->timeliness_limit_reached.load());
  const std::string prefix =
      "[norvax::qmo::Robot] Timeliness failure: real-time command messages that failed to arrive "
      "the server in time have reached 1% within 2 seconds. Failure counter: ";
  // One report at a time: two reports closer than a poll of the monitor count as one.
  for (int n = 1; n <= 3; ++n) {
    sim_->Must("timeliness 1");
    ASSERT_TRUE(log_.WaitFor(spdlog::level::warn, prefix + std::to_string(n) + "/3", seconds(5)));
  }
  EXPECT_EQ(log_.WithPrefix(spdlog::level::warn, prefix),
            (std::vector<std::string>{prefix + "1/3", prefix + "2/3", prefix + "3/3"}));
  EXPECT_TRUE(
      testing::WaitUntil([&] { return client_->timeliness_limit_reached.load(); }, seconds(1)));

  // The counter starts again from 0 after the latch.
  sim_->Must("timeliness 1");
  ASSERT_TRUE(log_.WaitFor(spdlog::level::warn, prefix + "1/3", seconds(5), 2));
}

// Counted at the stand-in over 3 s of its own clock: 60 periods of 50 ms. A loaded machine
// can only stretch the periods, and 42 allows 71 ms each; a period of 100 ms gives at most 31
// (41 even if the control lines took a second more). The upper bound catches a period that is
// too short, with room for samples delayed into the window.
TEST_F(MonitorTest, HeartbeatsArriveEveryFiftyMilliseconds) {
  constexpr int kWindowMs = 3000;
  const auto before = std::chrono::steady_clock::now();
  const std::size_t start = sim_->Count("heartbeat");
  // Waits for more than can come: the reply is the count at the end of the window.
  const auto reply = sim_->Send("wait heartbeat " + std::to_string(start + 100000) + " " +
                                std::to_string(kWindowMs));
  const auto outer_ms =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - before).count();
  ASSERT_FALSE(reply.ok);
  ASSERT_EQ(reply.value.rfind("timeout ", 0), 0u) << reply.value;
  const std::size_t beats = std::stoul(reply.value.substr(8)) - start;
  EXPECT_GE(beats, 42u) << "in " << outer_ms << " ms";
  EXPECT_LE(beats, static_cast<std::size_t>(outer_ms / 50 + 10)) << "in " << outer_ms << " ms";
}

}  // namespace
}  // namespace norvax::qmo_client
