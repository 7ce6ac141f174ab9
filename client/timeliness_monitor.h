#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace norvax::qmo_client {

/// The robot's late-command reports, latched until taken, with a wake-up for a thread that
/// sleeps until there is one. Only the report that sets the latch wakes the sleeper, so a
/// run of flagged samples costs the listener one atomic exchange each.
class TimelinessReports {
 public:
  using Clock = std::chrono::steady_clock;

  /// Listener side: latches a report. Never throws.
  void Report() noexcept;
  /// Whether a report arrived since the last take; taking clears the latch.
  bool Take() noexcept { return pending_.exchange(false, std::memory_order_acq_rel); }

  /// Sleeps until a report is latched or `stop` is set; true when a report is latched.
  bool Wait(const std::atomic<bool>& stop);
  /// The same, giving up at the deadline.
  bool WaitUntil(const std::atomic<bool>& stop, Clock::time_point deadline);
  /// Wakes a sleeper so that it sees a `stop` set before the call.
  void Wake() noexcept;

 private:
  std::atomic<bool> pending_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
};

/// When the monitor polls: poll n falls `n` periods after the start; a non-zero failure
/// count is forgotten at every poll whose 32-bit number is a multiple of `reset_polls`.
struct TimelinessTiming {
  std::chrono::steady_clock::duration period;
  std::uint32_t reset_polls;
};

inline constexpr TimelinessTiming kTimelinessTiming{std::chrono::milliseconds(1), 60000};

/// The timeliness monitor's loop: counts the reports, at most one per poll period (a report
/// is taken at the end of the period it arrived in), latches `limit_reached` at the third
/// and forgets a count at the reset polls. It sleeps while there is nothing to count, and
/// wakes for a reset only while the count is not zero. Returns once `stop` is set and the
/// reports are woken.
void MonitorTimelinessReports(TimelinessReports& reports, const std::atomic<bool>& stop,
                              std::atomic<bool>& limit_reached,
                              const TimelinessTiming& timing = kTimelinessTiming);

/// The first poll after `poll` whose number, taken modulo 2^32, is a multiple of
/// `reset_polls`: poll numbers wrap at 2^32, and 0 is a multiple.
std::uint64_t NextResetPoll(std::uint64_t poll, std::uint32_t reset_polls);

}  // namespace norvax::qmo_client
