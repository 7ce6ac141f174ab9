// A Robot connected to its own stand-in controller, for the tests of the classes made from a
// Robot, and a way to tell which exception an operation raised.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <norvax/qmo/gripper.h>
#include <norvax/qmo/robot.h>

#include "client_support.h"
#include "support/enter_mode.h"
#include "support/sim_process.h"

namespace norvax::qmo::testing {

using norvax::qmo_client::testing::JournalField;
using norvax::testing::EnterMode;

inline const std::vector<std::string> kLoopback = {"127.0.0.1"};
inline const std::string kSerial = "Vemor4-123456";

/// The exception of a call, by its most derived standard type, and its text.
struct Thrown {
  std::string type;  // "none" when nothing was thrown
  std::string text;
  bool operator==(const Thrown& other) const { return type == other.type && text == other.text; }
};

inline std::ostream& operator<<(std::ostream& os, const Thrown& t) {
  return os << t.type << " \"" << t.text << "\"";
}

inline Thrown Catch(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::invalid_argument& e) {
    return {"invalid_argument", e.what()};
  } catch (const std::length_error& e) {
    return {"length_error", e.what()};
  } catch (const std::logic_error& e) {
    return {"logic_error", e.what()};
  } catch (const std::runtime_error& e) {
    return {"runtime_error", e.what()};
  } catch (const std::exception& e) {
    return {"exception", e.what()};
  }
  return {"none", ""};
}

/// Stops the gripper until both commands of one Stop reach the controller and returns their
/// journal entries (empty if they never did). Gripper commands go best effort on an
/// asynchronous writer that keeps one sample: they are lost until the controller's reader has
/// matched, which may come after the connection, and under heavy load the second command can
/// replace the first before it leaves.
inline std::vector<std::string> StopUntilDelivered(norvax::testing::SimProcess& sim,
                                                   Gripper& gripper) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    sim.ClearJournal();
    gripper.Stop();
    if (sim.WaitFor("gripper", 2, std::chrono::milliseconds(200))) {
      return sim.Journal("gripper");
    }
  }
  return {};
}

/// One stand-in controller (enabled, so that modes can be switched) and one Robot per suite.
class ConnectedRobotTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim_ = std::make_unique<norvax::testing::SimProcess>(kSerial,
                                                         std::vector<std::string>{"--enabled"});
    robot_ = std::make_unique<Robot>(kSerial, kLoopback);
  }
  static void TearDownTestSuite() {
    robot_.reset();
    sim_.reset();
  }
  void SetUp() override {
    sim_->Must("fault clear");
    sim_->ClearJournal();
  }

  /// The procedure ids of the remote calls since the journal was cleared, in order.
  static std::vector<int> SentIds() {
    std::vector<int> ids;
    for (const auto& line : sim_->Journal("rpc")) {
      const auto at = line.find("id=");
      ids.push_back(std::stoi(line.substr(at + 3)));
    }
    return ids;
  }

  static inline std::unique_ptr<norvax::testing::SimProcess> sim_;
  static inline std::unique_ptr<Robot> robot_;
};

}  // namespace norvax::qmo::testing
