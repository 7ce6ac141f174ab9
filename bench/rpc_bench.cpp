// Round trip of one operations procedure (the server version) through the request-reply
// client against the stand-in controller running as a child process.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include <norvax/middleware2/default_node.h>
#include <norvax/middleware2/fastdds_rpc_client.h>
#include <qmo_msgs/msg/rpc_reply.h>
#include <qmo_msgs/msg/rpc_request.h>

#include "bench_support.h"
#include "support/sim_process.h"

namespace {

using RpcClient = norvax::middleware2::FastDDSRpcClient<qmo_msgs::msg::RPCRequestPubSubType,
                                                        qmo_msgs::msg::RPCReplyPubSubType>;

// Serial handed to the controller process; kTopicSuffix spells the same serial with an underscore
// where the dash is, and is appended to the RPC topic name.
constexpr char kSerial[] = "Vemor4-123456";
constexpr char kTopicSuffix[] = "Vemor4_123456";
// Procedure id sent in every request; a reply only counts when it echoes this id and reports
// success.
constexpr std::uint16_t kServerVersion = 3;
constexpr double kReplyTimeoutSeconds = 2.0;

// One global environment shared by SetUp, the benchmark and TearDown, so a single controller
// process, node and client serve every timed run.
struct Environment {
  // Declared in this order so that the client goes before its node and both before the
  // controller.
  std::unique_ptr<norvax::testing::SimProcess> sim;
  std::unique_ptr<norvax::middleware2::DefaultNode> node;
  std::unique_ptr<RpcClient> rpc;
};

Environment env;

// Returns false alike on a 2 s timeout, on an unsuccessful reply and on a reply to another
// procedure, so callers cannot tell these apart; `reply` is overwritten by each call.
bool CallServerVersion(qmo_msgs::msg::RPCReply& reply) {
  qmo_msgs::msg::RPCRequest request;
  request.procedure_id(kServerVersion);
  return env.rpc->Call(request, reply, kReplyTimeoutSeconds) && reply.success() &&
         reply.procedure_id() == kServerVersion;
}

void SetUp() {
  env.sim = std::make_unique<norvax::testing::SimProcess>(kSerial);
  env.node = std::make_unique<norvax::middleware2::DefaultNode>("norvax_qmo_default_node", 0, 10,
                                                                norvax::bench::LoopbackWhitelist());
  env.rpc = std::make_unique<RpcClient>(env.node->participant,
                                        std::string("norvax_qmo/RPC/") + kTopicSuffix);
  // Discovery takes a moment; the first answered call means both topics are matched.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  qmo_msgs::msg::RPCReply reply;
  // Polls every 50 ms for up to 15 s; the reply object is reused by each attempt.
  while (!CallServerVersion(reply)) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the controller never answered the server-version procedure");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Resets in reverse order of creation, so the client is gone before its node and the node before
// the controller process.
void TearDown() {
  env.rpc.reset();
  env.node.reset();
  env.sim.reset();
}

void BM_ServerVersionRoundTrip(benchmark::State& state) {
  qmo_msgs::msg::RPCReply reply;
  // Failures are counted rather than thrown, so one lost reply does not end the timing loop; any
  // failure marks the whole run as an error once the loop is done.
  int64_t failures = 0;
  for (auto _ : state) {
    if (!CallServerVersion(reply)) {
      ++failures;
    }
  }
  if (failures > 0) {
    state.SkipWithError("a call got no valid reply");
  }
  // A rate counter divides the iteration count by the run's elapsed time: 20000 calls in 2 s show
  // 10000 calls/s.
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Real time rather than CPU time, since the thread mostly waits for the reply; each run keeps
// calling for at least 2 s.
BENCHMARK(BM_ServerVersionRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  return norvax::bench::RunWithController(argc, argv, SetUp, TearDown);
}
