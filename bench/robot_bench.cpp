// Cost of the Robot's state queries while connected to the stand-in controller, which
// streams its full states at 1 kHz so that the queries meet the listener on the same lock.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <norvax/qmo/robot.h>

#include "bench_support.h"
#include "support/sim_process.h"

namespace {

constexpr char kSerial[] = "Vemor4-123456";

struct Environment {
  // The robot goes before the controller it talks to.
  std::unique_ptr<norvax::testing::SimProcess> sim;
  std::unique_ptr<norvax::qmo::Robot> robot;
};

Environment env;

void SetUp() {
  env.sim = std::make_unique<norvax::testing::SimProcess>(
      kSerial, std::vector<std::string>{"--enabled", "--float-rate-hz", "1000"});
  env.robot = std::make_unique<norvax::qmo::Robot>(kSerial, norvax::bench::LoopbackWhitelist());
}

void TearDown() {
  env.robot.reset();
  env.sim.reset();
}

void BM_States(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(env.robot->states());
  }
  if (env.robot->states().q.empty()) {
    state.SkipWithError("no joint states received");
  }
}
BENCHMARK(BM_States)->Unit(benchmark::kNanosecond)->ThreadRange(1, 4)->UseRealTime();

void BM_Info(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(env.robot->info());
  }
}
BENCHMARK(BM_Info)->Unit(benchmark::kNanosecond);

void BM_Mode(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(env.robot->mode());
  }
}
BENCHMARK(BM_Mode)->Unit(benchmark::kNanosecond)->ThreadRange(1, 4)->UseRealTime();

void BM_Connected(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(env.robot->connected());
  }
  if (!env.robot->connected()) {
    state.SkipWithError("the robot is not connected");
  }
}
BENCHMARK(BM_Connected)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
  return norvax::bench::RunWithController(argc, argv, SetUp, TearDown);
}
