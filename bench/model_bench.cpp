// Cost of the local model's results against raw KDL solver calls on the same chain (the
// stand-in's 7-joint URDF, base to flange), in the same run. The model is loaded from the
// stand-in controller once; the table at the end gives each result's time over raw KDL's.
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <norvax/qmo/model.h>
#include <norvax/qmo/robot.h>
#include <norvax/urdf_kdl/urdf_to_kdl.h>
#include <kdl/chain.hpp>
#include <kdl/chaindynparam.hpp>
#include <kdl/chainjnttojacdotsolver.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl/tree.hpp>

#include "bench_support.h"
#include "support/sim_process.h"

namespace {

// The same serial is used both to start the controller process and to connect the robot, so the
// two reach each other.
const std::string kSerial = "Vemor4-123456";
// There is one value per joint. RawKdl indexes these by the chain's joint count, so the chain must
// have at most seven joints.
const std::vector<double> kPositions = {0.3, -0.7, 1.1, 0.9, -0.4, 1.3, 0.2};
const std::vector<double> kVelocities = {0.5, -1.0, 0.7, 1.2, -0.3, 0.8, -1.4};

// These globals are reset in main in the order model, robot, sim, so each is destroyed before what
// it depends on.
std::unique_ptr<norvax::testing::SimProcess> sim;
std::unique_ptr<norvax::qmo::Robot> robot;
std::unique_ptr<norvax::qmo::Model> model;

// Raw KDL on the chain from the URDF's root to "flange", with preallocated arguments.
struct RawKdl {
  explicit RawKdl(const std::string& urdf_file) {
    std::ifstream in(urdf_file);
    std::stringstream text;
    text << in.rdbuf();
    KDL::Tree tree;
    std::string error;
    // A conversion error is thrown, and main reports it before the controller is started.
    if (!norvax::urdf_kdl::UrdfTextToKdlTree(text.str(), tree, &error)) {
      throw std::runtime_error(error);
    }
    // The chain runs from the tree's root segment, whatever its name, to the segment named
    // "flange".
    tree.getChain(tree.getRootSegment()->first, "flange", chain);
    const unsigned int n = chain.getNrOfJoints();
    jac_solver = std::make_unique<KDL::ChainJntToJacSolver>(chain);
    jac_dot_solver = std::make_unique<KDL::ChainJntToJacDotSolver>(chain);
    // This uses the same gravity vector that main gives the model, so the g results compare like
    // with like.
    dyn = std::make_unique<KDL::ChainDynParam>(chain, KDL::Vector(0.0, 0.0, -9.81));
    // JntArrayVel sizes both q and qdot, which the loop then fills from the fixed state vectors.
    state.resize(n);
    for (unsigned int i = 0; i < n; ++i) {
      state.q(i) = kPositions[i];
      state.qdot(i) = kVelocities[i];
    }
    // The outputs are sized once here, so the timed loops exclude allocation.
    jacobian.resize(n);
    mass.resize(n);
    torques.resize(n);
  }

  KDL::Chain chain;
  std::unique_ptr<KDL::ChainJntToJacSolver> jac_solver;
  std::unique_ptr<KDL::ChainJntToJacDotSolver> jac_dot_solver;
  std::unique_ptr<KDL::ChainDynParam> dyn;
  KDL::JntArrayVel state;
  KDL::Jacobian jacobian;
  KDL::JntSpaceInertiaMatrix mass;
  KDL::JntArray torques;
};

std::unique_ptr<RawKdl> raw;

void BM_Model_J(benchmark::State& state) {
  // Each call queries the state set once by Update in main. DoNotOptimize keeps the result from
  // being discarded.
  for (auto _ : state) benchmark::DoNotOptimize(model->J("flange"));
}
void BM_Model_dJ(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(model->dJ("flange"));
}
void BM_Model_M(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(model->M());
}
void BM_Model_C(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(model->C());
}
void BM_Model_g(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(model->g());
}
void BM_Model_c(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(model->c());
}

void BM_RawKdl_J(benchmark::State& state) {
  for (auto _ : state) {
    // Each call writes into the preallocated Jacobian. Marking its data pointer keeps the call
    // itself from being removed.
    raw->jac_solver->JntToJac(raw->state.q, raw->jacobian);
    benchmark::DoNotOptimize(raw->jacobian.data.data());
  }
}
void BM_RawKdl_dJ(benchmark::State& state) {
  for (auto _ : state) {
    // This uses q and qdot, and writes into the same Jacobian object as BM_RawKdl_J.
    raw->jac_dot_solver->JntToJacDot(raw->state, raw->jacobian);
    benchmark::DoNotOptimize(raw->jacobian.data.data());
  }
}
void BM_RawKdl_M(benchmark::State& state) {
  for (auto _ : state) {
    // This writes into the preallocated joint-space inertia matrix from the joint positions alone.
    raw->dyn->JntToMass(raw->state.q, raw->mass);
    benchmark::DoNotOptimize(raw->mass.data.data());
  }
}
void BM_RawKdl_g(benchmark::State& state) {
  for (auto _ : state) {
    // This writes the gravity torques into the preallocated torque array from the joint positions
    // alone.
    raw->dyn->JntToGravity(raw->state.q, raw->torques);
    benchmark::DoNotOptimize(raw->torques.data.data());
  }
}
// KDL has no Coriolis matrix; its vector is the nearest raw call for C as well.
void BM_RawKdl_c(benchmark::State& state) {
  for (auto _ : state) {
    // This reuses the torque array that BM_RawKdl_g also fills, so it allocates nothing during the
    // loop.
    raw->dyn->JntToCoriolis(raw->state.q, raw->state.qdot, raw->torques);
    benchmark::DoNotOptimize(raw->torques.data.data());
  }
}

// Each model result is registered next to its raw counterpart. BM_Model_C has no pair of its own,
// and RatioReporter maps it to BM_RawKdl_c.
BENCHMARK(BM_Model_J);
BENCHMARK(BM_RawKdl_J);
BENCHMARK(BM_Model_dJ);
BENCHMARK(BM_RawKdl_dJ);
BENCHMARK(BM_Model_M);
BENCHMARK(BM_RawKdl_M);
BENCHMARK(BM_Model_g);
BENCHMARK(BM_RawKdl_g);
BENCHMARK(BM_Model_c);
BENCHMARK(BM_RawKdl_c);
BENCHMARK(BM_Model_C);

// The console report, then each model result's time per call over raw KDL's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // Only per-iteration runs without errors are kept, not aggregates such as mean or median. A
      // repeated name overwrites the earlier time.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        // The time is per iteration in the run's time unit, which is nanoseconds unless a
        // benchmark sets another.
        times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nmodel / raw KDL, CPU time per call (same chain, same run):\n");
    for (const char* result : {"J", "dJ", "M", "g", "c", "C"}) {
      const auto model_time = times_.find(std::string("BM_Model_") + result);
      // C is measured against KDL's Coriolis vector, the nearest raw call.
      const std::string raw_name =
          std::string("BM_RawKdl_") + (std::string(result) == "C" ? "c" : result);
      const auto raw_time = times_.find(raw_name);
      // A pair is skipped when either side did not run, for example when it was left out by a
      // filter.
      if (model_time == times_.end() || raw_time == times_.end()) continue;
      // A ratio above 1 means the model is slower. For example, 300 ns over 100 ns prints 3.00x.
      std::printf("  %-3s %8.1f ns  /  %8.1f ns  =  %.2fx\n", result, model_time->second,
                  raw_time->second, model_time->second / raw_time->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // This must come first: outside a private namespace it re-executes the process and never returns
  // here.
  norvax::bench::EnterPrivateNetwork(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    // The URDF is read before the controller starts, so a bad file fails without spawning
    // anything.
    raw = std::make_unique<RawKdl>(std::string(NORVAX_SIM_URDF_DIR) + "/vemor4.urdf");
    sim = std::make_unique<norvax::testing::SimProcess>(kSerial);
    robot = std::make_unique<norvax::qmo::Robot>(kSerial, norvax::bench::LoopbackWhitelist());
    // The model must live no longer than robot, which is why the teardown resets model first.
    model = std::make_unique<norvax::qmo::Model>(*robot, Eigen::Vector3d(0.0, 0.0, -9.81));
    // The state is set once here. Every model benchmark then measures queries at this fixed state.
    model->Update(kPositions, kVelocities);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot start the benchmark: %s\n", e.what());
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The globals are reset in reverse order of creation, before Shutdown, and raw is left to static
  // destruction.
  model.reset();
  robot.reset();
  sim.reset();
  benchmark::Shutdown();
  return 0;
}
