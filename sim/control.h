// The line-based control interface of the stand-in controller (see README.md): one table
// of commands, each with its usage (which `help` prints) and its handler, which calls the
// robot's own methods.
#pragma once

#include <string>
#include <vector>

#include "faults.h"
#include "journal.h"
#include "sim_robot.h"
#include "sim_server.h"

namespace norvax::sim {

class ControlInterface {
 public:
  ControlInterface(SimRobot& robot, Journal& journal, FaultTable& faults, StreamControl& streams)
      : robot_(robot), journal_(journal), faults_(faults), streams_(streams) {}

  // Runs one command line. Returns the reply: data lines prefixed "= ", then one
  // status line, "ok[ <value>]" or "err <reason>". Sets `quit` on "quit".
  std::vector<std::string> Execute(const std::string& line, bool& quit);

 private:
  SimRobot& robot_;
  Journal& journal_;
  FaultTable& faults_;
  StreamControl& streams_;
};

}  // namespace norvax::sim
