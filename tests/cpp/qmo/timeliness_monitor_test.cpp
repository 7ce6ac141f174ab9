#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <initializer_list>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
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
template <typename Clock>
class BasicMonitor {
 public:
  using Loop = std::function<void(BasicTimelinessReports<Clock>&, const std::atomic<bool>&,
                                  std::atomic<bool>&)>;

  explicit BasicMonitor(const TimelinessTiming& timing)
      : BasicMonitor(Loop([timing](BasicTimelinessReports<Clock>& reports,
                                   const std::atomic<bool>& stop, std::atomic<bool>& limit) {
          MonitorTimelinessReports(reports, stop, limit, timing);
        })) {}
  explicit BasicMonitor(Loop loop)
      : done_(std::async(std::launch::async,
                         [this, loop] { loop(reports_, stop_, limit_reached_); })) {}
  ~BasicMonitor() { Stop(); }

  void Report() { reports_.Report(); }
  void Report(typename Clock::time_point arrival) { reports_.Report(arrival); }
  void Wake() { reports_.Wake(); }
  bool LimitReached() const { return limit_reached_.load(); }

  /// Stops the loop; false when it does not return within the timeout.
  bool Stop(milliseconds timeout = seconds(10)) {
    stop_.store(true);
    reports_.Wake();
    return done_.wait_for(timeout) == std::future_status::ready;
  }

 private:
  BasicTimelinessReports<Clock> reports_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> limit_reached_{false};
  std::future<void> done_;
};

using Monitor = BasicMonitor<std::chrono::steady_clock>;

// Time that moves only when the test moves it, so that polls are counted, not timed, and a
// monitor can be starved at will: it sleeps in real time only until the test wakes it.
struct FakeClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<FakeClock>;
  static constexpr bool is_steady = false;

  // Counted once the time is read: a test that sees the count may move the time on.
  static time_point now() noexcept {
    const time_point t(duration(ticks.load()));
    reads.fetch_add(1);
    return t;
  }
  static void Set(duration t) { ticks.store(t.count()); }

  static inline std::atomic<rep> ticks{0};
  static inline std::atomic<int> reads{0};
};

// A monitor on the fake clock, started at fake time 0 + kOrigin.
class FakeTimeMonitor : public BasicMonitor<FakeClock> {
 public:
  static constexpr FakeClock::duration kOrigin = std::chrono::hours(1);

  explicit FakeTimeMonitor(const TimelinessTiming& timing)
      : FakeTimeMonitor(Loop([timing](BasicTimelinessReports<FakeClock>& reports,
                                      const std::atomic<bool>& stop, std::atomic<bool>& limit) {
                          MonitorTimelinessReports(reports, stop, limit, timing);
                        }),
                        timing.period) {}
  /// Runs `loop`, whose polls the test takes to be `period` apart.
  FakeTimeMonitor(Loop loop, std::chrono::nanoseconds period)
      : BasicMonitor<FakeClock>((Reset(), std::move(loop))), period_(period) {
    // The loop's first look at the clock is its start.
    EXPECT_TRUE(testing::WaitUntil([] { return FakeClock::reads.load() > 0; }, seconds(10)));
  }

  // Time jumps far ahead first, so that a loop sleeping until a later poll returns as well.
  ~FakeTimeMonitor() {
    FakeClock::Set(std::chrono::hours(24 * 365 * 100));
    Stop();
  }

  /// Moves the time to `periods` poll periods after the start.
  void At(double periods) { FakeClock::Set(Offset(periods)); }
  /// A report that arrived `periods` poll periods after the start.
  void ReportAt(double periods) { Report(FakeClock::time_point(Offset(periods))); }

 private:
  static void Reset() {
    FakeClock::Set(kOrigin);
    FakeClock::reads.store(0);
  }
  FakeClock::duration Offset(double periods) const {
    return kOrigin + std::chrono::duration_cast<FakeClock::duration>(period_ * periods);
  }

  std::chrono::nanoseconds period_;
};

std::vector<std::string> Failures(std::initializer_list<int> counts) {
  std::vector<std::string> lines;
  for (int n : counts) {
    lines.push_back(kFailure + std::to_string(n) + "/3");
  }
  return lines;
}

// The client's own monitor, as the client runs it: polls 1 ms apart, and a count is
// forgotten after 60000 of them, not before.
TEST(TimelinessMonitorTest, ACountIsForgottenAtPoll60000) {
  LogCapture log;
  FakeTimeMonitor monitor(FakeTimeMonitor::Loop(&MonitorClientTimeliness<FakeClock>),
                          milliseconds(1));
  monitor.At(1);
  monitor.ReportAt(0.5);
  ASSERT_TRUE(log.WaitFor(spdlog::level::warn, kFailure + "1/3", seconds(10)));
  // A report in the last poll before 60000 still finds the first one counted.
  monitor.At(59999);
  monitor.ReportAt(59998.5);
  ASSERT_TRUE(log.WaitFor(spdlog::level::warn, kFailure + "2/3", seconds(10)));
  EXPECT_EQ(log.Count(spdlog::level::info, kReset), 0);

  monitor.At(60000);
  monitor.Wake();
  ASSERT_TRUE(log.WaitFor(spdlog::level::info, kReset, seconds(10)));
  EXPECT_EQ(log.WithPrefix(spdlog::level::warn, kFailure), Failures({1, 2}));
  EXPECT_FALSE(monitor.LimitReached());
  EXPECT_TRUE(monitor.Stop());
}

struct StarvedCase {
  std::string name;
  double arrival;  // poll periods after the start
  double woken;    // when the monitor runs again
  std::vector<std::string> failures;
  int resets;
  bool latched;
};

std::ostream& operator<<(std::ostream& os, const StarvedCase& c) {
  return os << c.name;
}

class StarvedMonitorTest : public ::testing::TestWithParam<StarvedCase> {};

// Two failures counted, then the monitor does not run until after the reset poll 10 while
// a third report waits: the report counts at the poll of its arrival, and the reset at
// poll 10 comes before or after it as the polls fall.
TEST_P(StarvedMonitorTest, CountsTheReportAtThePollOfItsArrival) {
  const StarvedCase& c = GetParam();
  LogCapture log;
  FakeTimeMonitor monitor({std::chrono::hours(1), 10});
  for (int n = 1; n <= 2; ++n) {
    monitor.At(n);
    const int reads = FakeClock::reads.load();
    monitor.ReportAt(n - 0.5);
    ASSERT_TRUE(log.WaitFor(spdlog::level::warn, kFailure + std::to_string(n) + "/3", seconds(10)));
    // Two looks at the clock: the end of the report's period, then the wait for poll 10.
    ASSERT_TRUE(
        testing::WaitUntil([&] { return FakeClock::reads.load() >= reads + 2; }, seconds(10)));
  }
  // The monitor sleeps until the reset poll, hours away in real time: it sees the new time
  // only with the report.
  monitor.At(c.woken);
  monitor.ReportAt(c.arrival);
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        return log.WithPrefix(spdlog::level::warn, kFailure).size() == 3 &&
               log.Count(spdlog::level::info, kReset) == c.resets;
      },
      seconds(10)))
      << ::testing::PrintToString(log.WithPrefix(spdlog::level::warn, kFailure));
  EXPECT_EQ(log.WithPrefix(spdlog::level::warn, kFailure), c.failures);
  EXPECT_EQ(monitor.LimitReached(), c.latched);
  EXPECT_TRUE(monitor.Stop());
  EXPECT_EQ(log.Count(spdlog::level::info, kReset), c.resets);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, StarvedMonitorTest,
    ::testing::Values(
        // Arrived in the period that poll 10 ends: counted there, then forgotten there.
        StarvedCase{"ArrivedInTheResetPoll", 9.5, 11, Failures({1, 2, 3}), 1, false},
        // Arrived before it: the third failure latches the limit, nothing is left to reset.
        StarvedCase{"ArrivedBeforeTheResetPoll", 8.5, 11, Failures({1, 2, 3}), 0, true},
        // Arrived after it: the two failures are forgotten first.
        StarvedCase{"ArrivedAfterTheResetPoll", 10.2, 11, Failures({1, 2, 1}), 1, false}),
    [](const ::testing::TestParamInfo<StarvedCase>& info) { return info.param.name; });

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
