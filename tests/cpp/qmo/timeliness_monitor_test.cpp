#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client_support.h"
#include "timeliness_monitor.h"

namespace norvax::qmo_client {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::LogCapture;

const std::string kFailure =
    "[norvax::qmo::Robot] Timeliness failure: real-time command messages that failed to arrive "
    "the server in time have reached 1% within 2 seconds. Failure counter: ";
const std::string kReset = "[norvax::qmo::Robot] Timeliness failure counter has been reset";

// The monitor's loop on its own thread, fed by hand instead of by server states.
class Monitor {
 public:
  explicit Monitor(const TimelinessTiming& timing)
      : done_(std::async(std::launch::async, [this, timing] {
          MonitorTimelinessReports(reports_, stop_, limit_reached_, timing);
        })) {}
  ~Monitor() { Stop(); }

  void Report() { reports_.Report(); }
  bool LimitReached() const { return limit_reached_.load(); }

  /// Stops the loop; false when it does not return within the timeout.
  bool Stop(milliseconds timeout = seconds(10)) {
    stop_.store(true);
    reports_.Wake();
    return done_.wait_for(timeout) == std::future_status::ready;
  }

 private:
  TimelinessReports reports_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> limit_reached_{false};
  std::future<void> done_;
};

// Reports within one period count once; the next period counts again, and the third
// counted report latches the limit and starts the count from 0.
TEST(TimelinessMonitorTest, ReportsWithinOnePeriodCountOnce) {
  LogCapture log;
  // A long period, so that two reports made back to back share one.
  Monitor monitor({milliseconds(200), 60000});
  for (int n = 1; n <= 3; ++n) {
    monitor.Report();
    monitor.Report();
    ASSERT_TRUE(log.WaitFor(spdlog::level::warn, kFailure + std::to_string(n) + "/3", seconds(5)));
  }
  EXPECT_TRUE(testing::WaitUntil([&] { return monitor.LimitReached(); }, seconds(1)));
  // Two more periods go by without a report: nothing more is counted.
  std::this_thread::sleep_for(milliseconds(450));
  EXPECT_EQ(log.WithPrefix(spdlog::level::warn, kFailure),
            (std::vector<std::string>{kFailure + "1/3", kFailure + "2/3", kFailure + "3/3"}));

  monitor.Report();
  ASSERT_TRUE(log.WaitFor(spdlog::level::warn, kFailure + "1/3", seconds(5), 2));
  EXPECT_TRUE(monitor.Stop());
}

// The reset poll is shortened to 500 ms of 1 ms periods: a count below the limit is
// forgotten there, so two earlier failures and a later one do not latch.
TEST(TimelinessMonitorTest, CountBelowTheLimitIsForgottenAtTheResetPoll) {
  LogCapture log;
  Monitor monitor({milliseconds(1), 500});
  monitor.Report();
  ASSERT_TRUE(log.WaitFor(spdlog::level::warn, kFailure + "1/3", seconds(5)));
  monitor.Report();
  ASSERT_TRUE(log.WaitFor(spdlog::level::warn, kFailure + "2/3", seconds(5)));
  ASSERT_TRUE(log.WaitFor(spdlog::level::info, kReset, seconds(5)));

  monitor.Report();
  ASSERT_TRUE(log.WaitFor(spdlog::level::warn, kFailure + "1/3", seconds(5), 2));
  EXPECT_FALSE(monitor.LimitReached());
  ASSERT_TRUE(log.WaitFor(spdlog::level::info, kReset, seconds(5), 2));
  // With the count at 0 the reset polls pass without a line.
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_EQ(log.Count(spdlog::level::info, kReset), 2);
  EXPECT_TRUE(monitor.Stop());
}

// Stopping wakes the monitor at once, whether it sleeps without a deadline or until a
// reset poll a minute away.
TEST(TimelinessMonitorTest, StopsPromptlyWithAndWithoutACount) {
  for (const bool counting : {false, true}) {
    SCOPED_TRACE(counting ? "counting" : "idle");
    LogCapture log;
    Monitor monitor(kTimelinessTiming);
    if (counting) {
      monitor.Report();
      ASSERT_TRUE(log.WaitFor(spdlog::level::warn, kFailure + "1/3", seconds(5)));
    }
    EXPECT_TRUE(monitor.Stop(seconds(5)));
  }
}

struct ResetPollCase {
  std::string name;
  std::uint64_t poll;
  std::uint32_t reset_polls;
  std::uint64_t next;
};

std::ostream& operator<<(std::ostream& os, const ResetPollCase& c) {
  return os << c.name;
}

class NextResetPollTest : public ::testing::TestWithParam<ResetPollCase> {};

TEST_P(NextResetPollTest, IsTheNextMultipleOfTheWrappedPollNumber) {
  EXPECT_EQ(NextResetPoll(GetParam().poll, GetParam().reset_polls), GetParam().next);
}

constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;
// The last multiple of 60000 below 2^32; 2^32 itself is 47296 polls after it.
constexpr std::uint64_t kLastMultiple = 4294920000;

INSTANTIATE_TEST_SUITE_P(
    Polls, NextResetPollTest,
    ::testing::Values(ResetPollCase{"FromTheStart", 0, 60000, 60000},
                      ResetPollCase{"JustBefore", 59999, 60000, 60000},
                      ResetPollCase{"OnAMultiple", 60000, 60000, 120000},
                      ResetPollCase{"LastMultipleBeforeTheWrap", kLastMultiple - 1, 60000,
                                    kLastMultiple},
                      // Poll numbers wrap to 0, a multiple, sooner than the next multiple.
                      ResetPollCase{"WrapComesFirst", kLastMultiple, 60000, kWrap},
                      ResetPollCase{"LastNumberBeforeTheWrap", kWrap - 1, 60000, kWrap},
                      ResetPollCase{"AfterTheWrap", kWrap, 60000, kWrap + 60000},
                      ResetPollCase{"EveryPoll", 41, 1, 42}),
    [](const ::testing::TestParamInfo<ResetPollCase>& info) { return info.param.name; });

}  // namespace
}  // namespace norvax::qmo_client
