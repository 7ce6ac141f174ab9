// A controller restarted under a running client: the first call to each request-reply service
// after the client receives the new controller's states must be answered, however the old
// controller went (quit, or killed so that its endpoints linger until their lease ends).
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client_support.h"
#include "procedure_ids.h"
#include "qmo_client.h"
#include "support/sim_process.h"

namespace norvax::qmo_client {
namespace {

using std::chrono::seconds;

const std::vector<std::string> kLoopback = {"127.0.0.1"};
const std::string kSerial = "Vemor4-123456";
// The safety state each controller starts with: alternating between restarts, it tells the
// new controller's states from the old one's.
constexpr std::int16_t kEnabled = 12;
constexpr std::int16_t kNotEnabled = 72;

// Restarts per run; NORVAX_RESTARTS overrides it for a longer hunt.
int Restarts() {
  const char* text = std::getenv("NORVAX_RESTARTS");
  return text != nullptr && *text != '\0' ? std::atoi(text) : 100;
}

TEST(ReconnectTest, FirstCallsAfterEachRestartAreAnswered) {
  auto sim = std::make_unique<norvax::testing::SimProcess>(kSerial);
  QMOClient client(kLoopback);
  client.Init(kSerial);

  const int restarts = Restarts();
  std::vector<std::string> unanswered;
  for (int i = 0; i < restarts; ++i) {
    // Quit twice, then killed twice.
    const bool killed = i % 4 >= 2;
    const bool enabled = i % 2 == 0;
    if (killed) {
      ASSERT_EQ(::kill(sim->pid(), SIGKILL), 0);
      ASSERT_EQ(sim->Stop(), -SIGKILL);
    } else {
      ASSERT_EQ(sim->Stop(), 0) << "the controller did not quit cleanly";
    }
    // States at a high rate, looked at often: the calls follow the first states of the new
    // controller closely, while discovery of its other endpoints may still go on.
    std::vector<std::string> args{"--states-rate-hz", "2000"};
    if (enabled) {
      args.push_back("--enabled");
    }
    sim = std::make_unique<norvax::testing::SimProcess>(kSerial, args);
    const std::int16_t safety = enabled ? kEnabled : kNotEnabled;
    const auto deadline = std::chrono::steady_clock::now() + seconds(20);
    while (client.rt_states_sub.GetSafetyBoardState() != safety) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "no states from the controller of restart " << i;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    // Both services' first calls at once: each is as near to the new states as it can be.
    auto operations = std::async(std::launch::async, [&] {
      std::vector<std::string> plans;
      return client.operations_rpc.RequestStringList(ProcedureId::kPlanList, plans).code == OK;
    });
    auto string_data = std::async(std::launch::async, [&] {
      std::vector<std::string> primitive_states;
      return client.string_data_rpc.RequestPtStates(primitive_states).code == OK;
    });
    const std::string restart = "restart " + std::to_string(i) + (killed ? " (killed)" : " (quit)");
    if (!operations.get()) {
      unanswered.push_back(restart + ": operations");
    }
    if (!string_data.get()) {
      unanswered.push_back(restart + ": string data");
    }
  }
  std::string list;
  for (const std::string& call : unanswered) {
    list += "\n  " + call;
  }
  EXPECT_TRUE(unanswered.empty()) << unanswered.size() << " of " << 2 * restarts
                                  << " first calls unanswered:" << list;
}

}  // namespace
}  // namespace norvax::qmo_client
