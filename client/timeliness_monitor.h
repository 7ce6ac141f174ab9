#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <spdlog/spdlog.h>

#include "operation.h"

namespace norvax::qmo_client {

/// The robot's late-command reports, latched with the time the first one arrived until
/// taken, with a wake-up for a thread that sleeps until there is one. Only the report that
/// sets the latch wakes the sleeper, so a run of flagged samples costs the listener one
/// atomic load each. `Clock` is the steady clock; tests give their own to run polls by count.
template <typename Clock>
class BasicTimelinessReports {
 public:
  using time_point = typename Clock::time_point;

  /// Listener side: latches a report arriving now. Never throws.
  void Report() noexcept {
    if (arrival_.load(std::memory_order_acquire) == kNone) {
      Report(Clock::now());
    }
  }
  /// Latches a report that arrived at `arrival`, unless one is latched already.
  void Report(time_point arrival) noexcept;
  /// When the latched report arrived; empty when none is latched.
  std::optional<time_point> Arrival() const noexcept {
    const Rep ticks = arrival_.load(std::memory_order_acquire);
    if (ticks == kNone) return std::nullopt;
    return time_point(typename Clock::duration(ticks));
  }
  /// Whether a report arrived since the last take; taking clears the latch.
  bool Take() noexcept { return arrival_.exchange(kNone, std::memory_order_acq_rel) != kNone; }

  /// Sleeps until a report is latched or `stop` is set; true when a report is latched.
  bool Wait(const std::atomic<bool>& stop);
  /// The same, giving up at the deadline.
  bool WaitUntil(const std::atomic<bool>& stop, time_point deadline);
  /// Wakes a sleeper so that it sees a `stop` set before the call (or, for a test's clock,
  /// a time moved on).
  void Wake() noexcept;

 private:
  using Rep = typename Clock::duration::rep;
  static constexpr Rep kNone = std::numeric_limits<Rep>::min();

  bool Latched() const { return arrival_.load(std::memory_order_acquire) != kNone; }

  std::atomic<Rep> arrival_{kNone};
  std::mutex mutex_;
  std::condition_variable wake_;
};

using TimelinessReports = BasicTimelinessReports<std::chrono::steady_clock>;

/// When the monitor polls: poll n falls `n` periods after the start; a non-zero failure
/// count is forgotten at every poll whose 32-bit number is a multiple of `reset_polls`.
struct TimelinessTiming {
  std::chrono::nanoseconds period;
  std::uint32_t reset_polls;
};

inline constexpr TimelinessTiming kTimelinessTiming{std::chrono::milliseconds(1), 60000};

/// The timeliness monitor's loop: counts the reports, at most one per poll period, each at
/// the poll that ends the period it arrived in (so a monitor woken late still counts and
/// resets in the order of the polls), latches `limit_reached` at the third and forgets a
/// count at the reset polls. It sleeps while there is nothing to count, and wakes for a
/// reset only while the count is not zero. Returns once `stop` is set and the reports are
/// woken.
template <typename Clock>
void MonitorTimelinessReports(BasicTimelinessReports<Clock>& reports, const std::atomic<bool>& stop,
                              std::atomic<bool>& limit_reached,
                              const TimelinessTiming& timing = kTimelinessTiming);

/// The client's timeliness monitor: the loop with the client's timing (kTimelinessTiming).
template <typename Clock>
void MonitorClientTimeliness(BasicTimelinessReports<Clock>& reports, const std::atomic<bool>& stop,
                             std::atomic<bool>& limit_reached) {
  MonitorTimelinessReports(reports, stop, limit_reached, kTimelinessTiming);
}

/// The first poll after `poll` whose number, taken modulo 2^32, is a multiple of
/// `reset_polls`: poll numbers wrap at 2^32, and 0 is a multiple.
std::uint64_t NextResetPoll(std::uint64_t poll, std::uint32_t reset_polls);

// --- Definitions ---

template <typename Clock>
void BasicTimelinessReports<Clock>::Report(time_point arrival) noexcept {
  Rep ticks = arrival.time_since_epoch().count();
  if (ticks == kNone) ++ticks;
  Rep expected = kNone;
  if (!arrival_.compare_exchange_strong(expected, ticks, std::memory_order_acq_rel)) {
    return;  // already latched: the sleeper has been woken
  }
  Wake();
}

template <typename Clock>
bool BasicTimelinessReports<Clock>::Wait(const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [&] { return Latched() || stop.load(std::memory_order_acquire); });
  return Latched();
}

template <typename Clock>
bool BasicTimelinessReports<Clock>::WaitUntil(const std::atomic<bool>& stop, time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_until(lock, deadline,
                   [&] { return Latched() || stop.load(std::memory_order_acquire); });
  return Latched();
}

template <typename Clock>
void BasicTimelinessReports<Clock>::Wake() noexcept {
  try {
    // Passing through the mutex orders this call after a sleeper's last look at the latch,
    // so the notification cannot fall between its look and its sleep.
    std::lock_guard<std::mutex> lock(mutex_);
  } catch (...) {
  }
  wake_.notify_all();
}

template <typename Clock>
void MonitorTimelinessReports(BasicTimelinessReports<Clock>& reports, const std::atomic<bool>& stop,
                              std::atomic<bool>& limit_reached, const TimelinessTiming& timing) {
  using time_point = typename Clock::time_point;
  using duration = typename Clock::duration;
  constexpr int kFailureLimit = 3;
  const duration period = std::chrono::duration_cast<duration>(timing.period);
  const time_point start = Clock::now();
  const auto poll_time = [&](std::uint64_t poll) {
    return start + period * static_cast<typename duration::rep>(poll);
  };
  // The poll that ends the period holding `t` (a time on a poll belongs to that poll).
  const auto poll_after = [&](time_point t) -> std::uint64_t {
    if (t <= start) return 0;
    const duration elapsed = t - start;
    return static_cast<std::uint64_t>(elapsed / period) +
           (elapsed % period != duration::zero() ? 1 : 0);
  };
  const Operation op("Robot");
  const std::string failure_text = op.Text(
      "Timeliness failure: real-time command messages that failed to arrive the server "
      "in time have reached 1% within 2 seconds. Failure counter: {}/{}");
  const std::string reset_text = op.Text("Timeliness failure counter has been reset");
  int failures = 0;
  std::uint64_t last_poll = 0;  // polls are numbered from 1

  const auto run_poll = [&](std::uint64_t poll, bool report) {
    if (report) {
      ++failures;
      spdlog::warn(fmt::runtime(failure_text), failures, kFailureLimit);
    }
    if (static_cast<std::uint32_t>(poll) % timing.reset_polls == 0 && failures != 0) {
      failures = 0;
      spdlog::info(reset_text);
    }
    if (failures == kFailureLimit) {
      limit_reached.store(true, std::memory_order_release);
      failures = 0;
    }
  };

  while (!stop.load(std::memory_order_acquire)) {
    if (failures == 0) {
      reports.Wait(stop);
    } else {
      reports.WaitUntil(stop, poll_time(NextResetPoll(last_poll, timing.reset_polls)));
    }
    if (stop.load(std::memory_order_acquire)) {
      break;
    }
    std::uint64_t poll;
    bool report = false;
    if (const std::optional<time_point> arrival = reports.Arrival()) {
      // Numbered from the report's arrival, not from when this thread woke: taken at the end
      // of its period, so every report of one period counts once.
      poll = std::max(poll_after(*arrival), last_poll + 1);
      std::this_thread::sleep_until(poll_time(poll));
      report = reports.Take();
    } else {
      // Woken for a reset poll: the last poll that has passed.
      const duration elapsed = Clock::now() - start;
      poll = elapsed < duration::zero() ? 0 : static_cast<std::uint64_t>(elapsed / period);
      if (poll <= last_poll) {
        continue;
      }
    }
    // The polls skipped since the last one saw no report; only a reset among them matters.
    if (failures != 0) {
      const std::uint64_t reset = NextResetPoll(last_poll, timing.reset_polls);
      if (reset < poll) {
        run_poll(reset, false);
      }
    }
    run_poll(poll, report);
    last_poll = poll;
  }
}

extern template class BasicTimelinessReports<std::chrono::steady_clock>;
extern template void MonitorTimelinessReports(TimelinessReports&, const std::atomic<bool>&,
                                              std::atomic<bool>&, const TimelinessTiming&);

}  // namespace norvax::qmo_client
