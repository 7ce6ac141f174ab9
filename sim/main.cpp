// norvax-robot-sim: a stand-in robot controller for tests, benchmarks and demos.
// Control commands on standard input, replies on standard output, logs on standard error.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "control.h"
#include "faults.h"
#include "journal.h"
#include "robot_model.h"
#include "sim_robot.h"
#include "sim_server.h"

namespace {

void Usage() {
  std::cerr << "usage: norvax-robot-sim --serial <SN> [--whitelist 127.0.0.1[,ip...]]\n"
               "                        [--states-rate-hz N] [--float-rate-hz N]\n"
               "                        [--version TEXT] [--enabled] [--urdf-dir DIR]\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace norvax::sim;
  ServerOptions options;
  options.whitelist.clear();
  std::string urdf_dir = NORVAX_SIM_URDF_DIR;
  std::string version = "v1.5.1";
  bool enabled = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    try {
      if (arg == "--serial") {
        options.serial = value();
      } else if (arg == "--whitelist") {
        std::stringstream list(value());
        std::string ip;
        while (std::getline(list, ip, ',')) {
          if (!ip.empty()) options.whitelist.push_back(ip);
        }
      } else if (arg == "--states-rate-hz") {
        options.states_rate_hz = std::stod(value());
      } else if (arg == "--float-rate-hz") {
        options.float_rate_hz = std::stod(value());
      } else if (arg == "--version") {
        version = value();
      } else if (arg == "--enabled") {
        enabled = true;
      } else if (arg == "--urdf-dir") {
        urdf_dir = value();
      } else {
        Usage();
        return 2;
      }
    } catch (const std::exception&) {
      Usage();
      return 2;
    }
  }
  if (options.serial.empty()) {
    Usage();
    return 2;
  }
  // An empty whitelist would let discovery out on every interface.
  if (options.whitelist.empty()) options.whitelist.push_back("127.0.0.1");

  const std::string prefix = SerialPrefix(options.serial);
  const auto profile = FindModelProfile(prefix);
  if (!profile) {
    std::cerr << "[sim] unsupported robot model [" << prefix << "]" << std::endl;
    return 2;
  }
  std::ifstream file(urdf_dir + "/" + profile->urdf_file);
  if (!file) {
    std::cerr << "[sim] cannot read " << urdf_dir << "/" << profile->urdf_file << std::endl;
    return 2;
  }
  std::stringstream urdf;
  urdf << file.rdbuf();

  try {
    SimRobot robot(*profile, urdf.str(), options.serial);
    robot.WithState([&](RobotState& s) {
      s.version = version;
      if (enabled) s.safety_state = 12;
    });
    Journal journal;
    FaultTable faults;
    StreamControl streams;
    SimServer server(robot, journal, faults, streams, options);
    server.Start();
    ControlInterface control(robot, journal, faults, streams);
    std::cerr << "[sim] serving " << options.serial << " as " << profile->name << std::endl;
    std::cout << "ready" << std::endl;

    std::string line;
    bool quit = false;
    while (!quit && std::getline(std::cin, line)) {
      for (const std::string& reply : control.Execute(line, quit)) std::cout << reply << '\n';
      std::cout.flush();
    }
    server.Stop();
  } catch (const std::exception& e) {
    std::cerr << "[sim] " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
