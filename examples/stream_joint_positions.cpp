// Streams joint positions at 1 kHz for two seconds in RT_JOINT_POSITION mode: a small sine
// on the last joint around where the robot stands. Ctrl-C (or SIGTERM) ends the stream early
// and stops the robot, as any program should on its way out: one that just ends leaves the
// robot moving until the robot's own heartbeat watchdog stops it, about 1 s later.
//
//   stream_joint_positions [serial] [whitelist ip,...]

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <norvax/qmo/robot.h>

namespace {

using Clock = std::chrono::steady_clock;

// Set by the signal handler, read by the control loop: the handler itself calls nothing of the
// library.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnSignal(int) {
  interrupted = true;
}

// "192.168.2.10,10.0.0.5" -> {"192.168.2.10", "10.0.0.5"}
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
  return parts;
}

template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string serial = argc > 1 ? argv[1] : "Vemor4-123456";
  const std::vector<std::string> whitelist = SplitCommas(argc > 2 ? argv[2] : "127.0.0.1");
  try {
    norvax::qmo::Robot robot(serial, whitelist);

    // States arrive a moment after connecting: a zero quaternion is no sample yet.
    const auto sampled = [&] {
      const auto pose = robot.states().tcp_pose;
      return pose[3] != 0.0 || pose[4] != 0.0 || pose[5] != 0.0 || pose[6] != 0.0;
    };
    if (!WaitUntil(sampled, std::chrono::seconds(5))) {
      std::fprintf(stderr, "no states from the robot\n");
      return 1;
    }
    if (!robot.operational(false)) {
      robot.Enable();
      if (!WaitUntil([&] { return robot.operational(false); }, std::chrono::seconds(5))) {
        std::fprintf(stderr, "the robot did not become operational\n");
        return 1;
      }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    robot.SwitchMode(norvax::qmo::Mode::RT_JOINT_POSITION);

    const std::vector<double> start = robot.states().q;
    const std::size_t last = start.size() - 1;
    const std::vector<double> zeros(start.size(), 0.0);
    std::vector<double> q = start;
    std::vector<double> dq = zeros;
    constexpr double kAmplitude = 0.1;           // rad
    constexpr double kOmega = 2.0 * M_PI * 0.5;  // rad/s: one period every 2 s
    constexpr int kCycles = 2000;

    // The loop sends one command per millisecond and sleeps until the next one is due.
    auto next = Clock::now();
    int sent = 0;
    try {
      for (; sent < kCycles && !interrupted; ++sent) {
        const double t = sent * 1e-3;
        q[last] = start[last] + kAmplitude * std::sin(kOmega * t);
        dq[last] = kAmplitude * kOmega * std::cos(kOmega * t);
        robot.StreamJointPosition(q, dq, zeros);
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
      }
    } catch (...) {
      robot.Stop();  // a refused command ends the stream too: the robot stops here
      throw;
    }
    robot.Stop();  // back to IDLE
    std::printf("streamed %d commands; last joint now at %.4f rad (started at %.4f)\n", sent,
                robot.states().q[last], start[last]);
    if (interrupted) {
      std::fprintf(stderr, "interrupted: robot stopped\n");
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
