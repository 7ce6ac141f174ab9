// The wire side of the stand-in controller: its two participants, every endpoint
// a client talks to, the state streams and the request worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "faults.h"
#include "journal.h"
#include "sim_robot.h"

namespace norvax::sim {

// Switches of the state streams, shared with the control interface.
struct StreamControl {
  std::atomic<bool> states_paused{false};
  std::atomic<bool> float_paused{false};
  std::atomic<int> timeliness_pending{0};  // samples still to carry timeliness_failed
};

struct ServerOptions {
  std::string serial;  // as given; topics use the cleaned form
  std::vector<std::string> whitelist{"127.0.0.1"};
  double states_rate_hz = 200.0;
  double float_rate_hz = 100.0;
};

// Topic suffix of a serial number: spaces dropped, "-" and "_" both become "_".
std::string TopicSuffix(const std::string& serial);

class SimServer {
 public:
  SimServer(SimRobot& robot, Journal& journal, FaultTable& faults, StreamControl& streams,
            ServerOptions options);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Creates every endpoint and starts the threads; throws std::runtime_error when a
  // DDS entity cannot be created.
  void Start();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvax::sim
