/*
 * Finds the timeliness monitor's next reset poll and instantiates, for the steady clock, the
 * reports class and monitor loop that the header declares extern.
 */
#include "timeliness_monitor.h"

#include <algorithm>

namespace norvax::qmo_client {

namespace {
constexpr std::uint64_t kPollNumbers = std::uint64_t{1} << 32;
}  // namespace

std::uint64_t NextResetPoll(std::uint64_t poll, std::uint32_t reset_polls) {
  const std::uint64_t number = poll % kPollNumbers;
  const std::uint64_t to_multiple = reset_polls - number % reset_polls;
  const std::uint64_t to_wrap = kPollNumbers - number;
  // A number already on a multiple counts as passed. For example, poll 5 with reset_polls 4 gives
  // 5 + min(3, 2^32 - 5) = 8, and poll 8 gives 12. Near the wrap, to_wrap wins and lands on number
  // 0.
  return poll + std::min(to_multiple, to_wrap);
}

template class BasicTimelinessReports<std::chrono::steady_clock>;
template void MonitorTimelinessReports(TimelinessReports&, const std::atomic<bool>&,
                                       std::atomic<bool>&, const TimelinessTiming&);

}  // namespace norvax::qmo_client
