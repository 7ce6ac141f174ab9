// norvax-robot-sim: a stand-in robot controller for tests, benchmarks and demos.
// Control commands on standard input, replies on standard output, logs on standard error.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "control.h"
#include "faults.h"
#include "journal.h"
#include "robot_model.h"
#include "sim_robot.h"
#include "sim_server.h"

namespace {

// Printed both by --help on standard output and after every command-line error on standard error,
// so the two texts never drift apart.
const char kUsage[] =
    "usage: norvax-robot-sim --serial <SN> [--whitelist 127.0.0.1[,ip...]]\n"
    "                        [--states-rate-hz N] [--float-rate-hz N]\n"
    "                        [--version TEXT] [--enabled] [--urdf-dir DIR]\n"
    "                        [--journal-lines N]\n";

void PrintHelp() {
  std::cout << "norvax-robot-sim: a stand-in robot controller for tests, benchmarks and demos.\n"
               "It serves one robot serial number over the client's DDS wire protocol (domain 10)\n"
               "and keeps a simulated arm in memory. Run it in a private network namespace\n"
               "(scripts/netns-run).\n\n"
            << kUsage
            << "\n"
               "  --serial SN          serial number to serve; its prefix picks the model\n"
               "  --whitelist IPS      local addresses DDS may use (default 127.0.0.1)\n"
               "  --states-rate-hz N   server-states rate (default 200)\n"
               "  --float-rate-hz N    float-data rate (default 100)\n"
               "  --version TEXT       version string it reports (default v1.5.1)\n"
               "  --enabled            start enabled (safety state 12)\n"
               "  --urdf-dir DIR       where the model URDF files are\n"
               "  --journal-lines N    received commands kept as text (default "
            << norvax::sim::Journal::kDefaultMaxLines
            << "; counts stay exact)\n"
               "  --help               this text\n\n"
               "Once ready it prints \"ready\" and reads line commands on standard input\n"
               "(status, set, log, fault, journal, count, wait, quit ...): type \"help\" for the\n"
               "list. See sim/README.md.\n";
}

// A wrong command line: names the problem, then the usage, on standard error.
int BadUsage(const std::string& problem) {
  // Command-line errors exit with 2, the same status as an unsupported model or an unreadable URDF
  // below; only failures after the robot is built exit with 1.
  std::cerr << "norvax-robot-sim: " << problem << "\n"
            << kUsage << "Try 'norvax-robot-sim --help' for more.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace norvax::sim;
  ServerOptions options;
  options.whitelist.clear();
  // NORVAX_SIM_URDF_DIR must be defined as a string when building; --urdf-dir overrides it.
  std::string urdf_dir = NORVAX_SIM_URDF_DIR;
  std::string version = "v1.5.1";
  bool enabled = false;
  std::size_t journal_lines = Journal::kDefaultMaxLines;
  // Options may come in any order and a repeated option overwrites the earlier value, except
  // --whitelist, whose addresses accumulate over every occurrence. --help wins only if it is
  // reached before an error: "--bogus --help" exits 2.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    }
    // A value option takes the next argument whatever it is, so "--serial --enabled" serves a
    // serial named "--enabled".
    const bool takes_value = arg == "--serial" || arg == "--whitelist" ||
                             arg == "--states-rate-hz" || arg == "--float-rate-hz" ||
                             arg == "--version" || arg == "--urdf-dir" || arg == "--journal-lines";
    if (!takes_value && arg != "--enabled") return BadUsage("unknown option: " + arg);
    if (takes_value && i + 1 >= argc) return BadUsage("option " + arg + " needs a value");
    // Pre-incrementing i steps past the value, so the loop never reads it as an option.
    const std::string value = takes_value ? argv[++i] : "";
    try {
      if (arg == "--serial") {
        options.serial = value;
      } else if (arg == "--whitelist") {
        std::stringstream list(value);
        std::string ip;
        while (std::getline(list, ip, ',')) {
          if (!ip.empty()) options.whitelist.push_back(ip);
        }
      } else if (arg == "--states-rate-hz") {
        // std::stod throws on text with no leading number, which the catch below turns into a
        // usage error. Trailing text is accepted ("200hz" gives 200), and the value is not
        // range-checked here.
        options.states_rate_hz = std::stod(value);
      } else if (arg == "--float-rate-hz") {
        options.float_rate_hz = std::stod(value);
      } else if (arg == "--version") {
        version = value;
      } else if (arg == "--enabled") {
        enabled = true;
      } else if (arg == "--urdf-dir") {
        urdf_dir = value;
      } else if (arg == "--journal-lines") {
        // Zero and negative counts go through the same catch path as unparsable text; "5x" is
        // accepted as 5.
        const long long n = std::stoll(value);
        if (n < 1) throw std::out_of_range(value);
        journal_lines = static_cast<std::size_t>(n);
      }
    } catch (const std::exception&) {
      return BadUsage("bad value for " + arg + ": " + value);
    }
  }
  // The serial is checked only after the loop, so --serial may appear anywhere on the line.
  if (options.serial.empty()) return BadUsage("--serial is required");
  // An empty whitelist would let discovery out on every interface.
  if (options.whitelist.empty()) options.whitelist.push_back("127.0.0.1");

  // The serial's prefix picks the model profile; an unknown prefix exits before any file is
  // opened.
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
  // Reads the whole file into memory; the robot is built from the text, not from the path.
  urdf << file.rdbuf();

  // Anything thrown while building the robot or while serving is reported on standard error and
  // exits with 1.
  try {
    SimRobot robot(*profile, urdf.str(), options.serial);
    robot.SetVersion(version);
    // 12 is the safety state Enable moves to and one that ApplyMotion treats as enabled.
    if (enabled) robot.SetSafetyState(12);
    Journal journal(journal_lines);
    FaultTable faults;
    StreamControl streams;
    SimServer server(robot, journal, faults, streams, options);
    // The server is started before "ready" is printed, so a driver that waits for that line can
    // connect at once.
    server.Start();
    ControlInterface control(robot, journal, faults, streams);
    std::cerr << "[sim] serving " << options.serial << " as " << profile->name << std::endl;
    std::cout << "ready" << std::endl;

    std::string line;
    bool quit = false;
    // Stops on a quit command or at end of input. Flushing after each command lets a reader on a
    // pipe see every reply as soon as it is written.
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
