// A Robot connected to an enabled stand-in controller, with helpers to read what was sent.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

#include <gtest/gtest.h>

#include <norvax/qmo/robot.h>

#include "client_support.h"
#include "support/enter_mode.h"
#include "support/sim_process.h"

namespace norvax::qmo_client::testing {

using norvax::testing::EnterMode;

inline const std::vector<std::string> kLoopback = {"127.0.0.1"};
inline const std::string kSerial = "Vemor4-123456";

/// One robot per suite; each case starts from a clean journal, no faults and an empty log
/// capture, in whatever mode the case before left (each case switches to the mode it needs).
class RobotSimTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The capture outlives the robot: the client's threads log until it is gone.
    capture_ = new LogCapture();
    sim_ = new norvax::testing::SimProcess(kSerial, {"--enabled"});
    robot_ = new qmo::Robot(kSerial, kLoopback);
  }
  static void TearDownTestSuite() {
    delete robot_;
    robot_ = nullptr;
    delete sim_;
    sim_ = nullptr;
    delete capture_;
    capture_ = nullptr;
  }
  void SetUp() override {
    sim_->Must("fault clear");
    sim_->ClearJournal();
    log_.Clear();
  }

  /// Journal entries of one procedure of the operations service.
  static std::vector<std::string> Sent(int procedure_id) {
    return sim_->Journal("rpc:" + std::to_string(procedure_id));
  }

  static inline LogCapture* capture_ = nullptr;
  static inline norvax::testing::SimProcess* sim_ = nullptr;
  static inline qmo::Robot* robot_ = nullptr;
  LogCapture& log_ = *capture_;
};

/// A stand-in and a Robot connected to it for each case, for cases that need their own
/// controller: another serial, other options, or settings made before connecting.
class ConnectedRobotTest : public ::testing::Test {
 protected:
  void SetUp() override { Connect(kSerial, {"--enabled"}); }
  void TearDown() override { robot_.reset(); }

  void Connect(const std::string& serial, const std::vector<std::string>& sim_args,
               const std::vector<std::string>& before_connect = {}) {
    robot_.reset();
    sim_ = std::make_unique<norvax::testing::SimProcess>(serial, sim_args);
    for (const auto& command : before_connect) {
      sim_->Must(command);
    }
    robot_ = std::make_unique<qmo::Robot>(serial, kLoopback);
    sim_->ClearJournal();
  }

  // The capture outlives the client: its threads log until the client is gone.
  LogCapture log_;
  std::unique_ptr<norvax::testing::SimProcess> sim_;
  std::unique_ptr<qmo::Robot> robot_;
};

/// One refused call: what it does, the exact exception type expected and its text.
struct Refusal {
  std::string name;
  std::function<void()> call;
  std::type_index type;
  std::string what;
};

inline void ExpectRefused(const Refusal& r) {
  SCOPED_TRACE(r.name);
  EXPECT_EQ(ThrownTextOf(r.type, r.call), r.what);
}

inline const std::string kNotApplicable = "Robot is not in an applicable control mode";

}  // namespace norvax::qmo_client::testing
