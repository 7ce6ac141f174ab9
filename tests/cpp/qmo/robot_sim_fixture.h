// A Robot connected to an enabled stand-in controller, with helpers to read what was sent.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include <norvax/qmo/robot.h>

#include "client_support.h"
#include "support/sim_process.h"

namespace norvax::qmo_client::testing {

inline const std::vector<std::string> kLoopback = {"127.0.0.1"};
inline const std::string kSerial = "Vemor4-123456";

/// One robot per suite; each case starts from a clean journal and no faults, in whatever
/// mode the case before left (each case switches to the mode it needs).
class RobotSimTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim_ = new norvax::testing::SimProcess(kSerial, {"--enabled"});
    robot_ = new qmo::Robot(kSerial, kLoopback);
  }
  static void TearDownTestSuite() {
    delete robot_;
    robot_ = nullptr;
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    sim_->Must("fault clear");
    sim_->ClearJournal();
  }

  /// Journal entries of one procedure of the operations service.
  static std::vector<std::string> Sent(int procedure_id) {
    return sim_->Journal("rpc:" + std::to_string(procedure_id));
  }

  static inline norvax::testing::SimProcess* sim_ = nullptr;
  static inline qmo::Robot* robot_ = nullptr;
  LogCapture log_;
};

/// The text of field `name` in a journal entry: "name=value" up to the next space, or the
/// whole bracketed list. The long string argument has its own reader.
inline std::string Field(const std::string& entry, const std::string& name) {
  const std::size_t at = entry.find(" " + name + "=");
  if (at == std::string::npos) {
    return {};
  }
  const std::size_t start = at + name.size() + 2;
  const std::size_t end = entry[start] == '[' ? entry.find(']', start) + 1 : entry.find(' ', start);
  return entry.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

/// The long string argument of a journal entry, without its quotes (texts with no escapes).
inline std::string LongArg(const std::string& entry) {
  const std::string open = " long=\"";
  const std::size_t start = entry.find(open) + open.size();
  const std::size_t end = entry.rfind("\" tool=\"");
  return entry.substr(start, end - start);
}

/// Runs fn, expects an exception of type E and returns its text.
template <typename E, typename Fn>
std::string ThrownText(Fn&& fn) {
  try {
    fn();
  } catch (const E& e) {
    EXPECT_EQ(typeid(e), typeid(E)) << e.what();
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception type: " << e.what();
    return {};
  }
  ADD_FAILURE() << "nothing thrown";
  return {};
}

/// One refused call: what it does, the exception type expected ("logic", "invalid",
/// "length", "runtime") and the exact text.
struct Refusal {
  std::string name;
  std::function<void()> call;
  std::string type;
  std::string what;
};

inline void ExpectRefused(const Refusal& r) {
  SCOPED_TRACE(r.name);
  if (r.type == "invalid") {
    EXPECT_EQ(ThrownText<std::invalid_argument>(r.call), r.what);
  } else if (r.type == "length") {
    EXPECT_EQ(ThrownText<std::length_error>(r.call), r.what);
  } else if (r.type == "runtime") {
    EXPECT_EQ(ThrownText<std::runtime_error>(r.call), r.what);
  } else {
    EXPECT_EQ(ThrownText<std::logic_error>(r.call), r.what);
  }
}

}  // namespace norvax::qmo_client::testing
