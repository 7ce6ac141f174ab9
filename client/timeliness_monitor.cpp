#include "timeliness_monitor.h"

#include <algorithm>
#include <thread>

#include <spdlog/spdlog.h>

#include "operation.h"

namespace norvax::qmo_client {

namespace {
constexpr int kTimelinessFailureLimit = 3;
constexpr std::uint64_t kPollNumbers = std::uint64_t{1} << 32;
}  // namespace

void TimelinessReports::Report() noexcept {
  if (pending_.exchange(true, std::memory_order_acq_rel)) {
    return;  // already latched: the sleeper has been woken
  }
  try {
    // Passing through the mutex orders this report after a sleeper's last look at the
    // latch, so the notification cannot fall between its look and its sleep.
    std::lock_guard<std::mutex> lock(mutex_);
  } catch (...) {
  }
  wake_.notify_all();
}

bool TimelinessReports::Wait(const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [&] {
    return pending_.load(std::memory_order_acquire) || stop.load(std::memory_order_acquire);
  });
  return pending_.load(std::memory_order_acquire);
}

bool TimelinessReports::WaitUntil(const std::atomic<bool>& stop, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_until(lock, deadline, [&] {
    return pending_.load(std::memory_order_acquire) || stop.load(std::memory_order_acquire);
  });
  return pending_.load(std::memory_order_acquire);
}

void TimelinessReports::Wake() noexcept {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
  } catch (...) {
  }
  wake_.notify_all();
}

std::uint64_t NextResetPoll(std::uint64_t poll, std::uint32_t reset_polls) {
  const std::uint64_t number = poll % kPollNumbers;
  const std::uint64_t to_multiple = reset_polls - number % reset_polls;
  const std::uint64_t to_wrap = kPollNumbers - number;
  return poll + std::min(to_multiple, to_wrap);
}

void MonitorTimelinessReports(TimelinessReports& reports, const std::atomic<bool>& stop,
                              std::atomic<bool>& limit_reached, const TimelinessTiming& timing) {
  using Clock = TimelinessReports::Clock;
  const Clock::time_point start = Clock::now();
  const auto poll_time = [&](std::uint64_t poll) {
    return start + timing.period * static_cast<Clock::rep>(poll);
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
      spdlog::warn(fmt::runtime(failure_text), failures, kTimelinessFailureLimit);
    }
    if (static_cast<std::uint32_t>(poll) % timing.reset_polls == 0 && failures != 0) {
      failures = 0;
      spdlog::info(reset_text);
    }
    if (failures == kTimelinessFailureLimit) {
      limit_reached.store(true, std::memory_order_release);
      failures = 0;
    }
  };

  while (!stop.load(std::memory_order_acquire)) {
    const bool report =
        failures == 0
            ? reports.Wait(stop)
            : reports.WaitUntil(stop, poll_time(NextResetPoll(last_poll, timing.reset_polls)));
    if (stop.load(std::memory_order_acquire)) {
      break;
    }
    const Clock::duration elapsed = Clock::now() - start;
    std::uint64_t poll = static_cast<std::uint64_t>(elapsed / timing.period);
    if (report) {
      // Taken at the end of its period: every report of one period counts once.
      if (elapsed % timing.period != Clock::duration::zero()) {
        ++poll;
      }
      poll = std::max(poll, last_poll + 1);
      std::this_thread::sleep_until(poll_time(poll));
    } else if (poll <= last_poll) {
      continue;
    }
    // The polls skipped since the last one saw no report; only a reset among them matters.
    if (failures != 0) {
      const std::uint64_t reset = NextResetPoll(last_poll, timing.reset_polls);
      if (reset < poll) {
        run_poll(reset, false);
      }
    }
    run_poll(poll, reports.Take());
    last_poll = poll;
  }
}

}  // namespace norvax::qmo_client
