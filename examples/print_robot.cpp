// Connects to a robot, prints its information and a few states, and exits.
//   print_robot [serial] [whitelist ip,...]
#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <norvax/qmo/robot.h>

namespace {

// "192.168.2.10,10.0.0.5" -> {"192.168.2.10", "10.0.0.5"}
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  // Each comma ends a part, so "a,,b" gives "a", "", "b"; a trailing comma adds no empty part, and
  // an empty text gives none.
  for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
  return parts;
}

// states() holds zeros until the first sample has arrived; a TCP pose is never all zero.
bool HasSample(const norvax::qmo::RobotStates& states) {
  return std::any_of(states.tcp_pose.begin(), states.tcp_pose.end(),
                     [](double v) { return v != 0.0; });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string serial = argc > 1 ? argv[1] : "Vemor4-123456";
  const std::vector<std::string> whitelist = SplitCommas(argc > 2 ? argv[2] : "127.0.0.1");
  try {
    norvax::qmo::Robot robot(serial, whitelist);
    std::cout << robot.info() << "\n";

    // Polls every 10 ms for at most 2 s; past the deadline the program exits with status 1 before
    // printing any state.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!HasSample(robot.states())) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::cerr << "no robot states within 2 s\n";
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Takes three snapshots 100 ms apart, each copied whole so that q and tcp_pose come from the
    // same call.
    for (int i = 0; i < 3; ++i) {
      const norvax::qmo::RobotStates states = robot.states();
      std::cout << "q:";
      for (double v : states.q) std::cout << " " << v;
      std::cout << "\ntcp_pose:";
      for (double v : states.tcp_pose) std::cout << " " << v;
      std::cout << "\n";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // kModeNames is indexed by the Mode value; at() throws std::out_of_range for a value past its
    // 11 names, which the handler below reports.
    std::cout << "mode: " << norvax::qmo::kModeNames.at(static_cast<std::size_t>(robot.mode()))
              << "\n";
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
