// Heap held by the local model's engine for long chains (7 joints among many fixed links, as a
// controller may describe an arm with many small parts), against the KDL tree it is built
// from, in the same run. The engine should grow with the links as the tree does: the ratio
// stays flat from 100 to 3000 links.
#include <malloc.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <norvax/urdf_kdl/urdf_to_kdl.h>
#include <kdl/tree.hpp>

#include "kdl_model.h"
#include "support/chain_urdf.h"

namespace {

using norvax::testing::ChainUrdf;
constexpr int kJoints = norvax::testing::kChainJoints;

KDL::Tree ChainTree(int links) {
  KDL::Tree tree;
  std::string error;
  norvax::urdf_kdl::UrdfBounds bounds;
  bounds.max_links = static_cast<std::size_t>(links);
  if (!norvax::urdf_kdl::UrdfTextToKdlTree(ChainUrdf(links), tree, &error, nullptr, bounds)) {
    throw std::runtime_error(error);
  }
  return tree;
}

// Bytes the heap hands out right now.
double HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

void BM_ModelHeap(benchmark::State& state) {
  const int links = static_cast<int>(state.range(0));
  double tree_bytes = 0.0;
  double model_bytes = 0.0;
  for (auto _ : state) {
    const double start = HeapInUse();
    auto tree = std::make_unique<KDL::Tree>(ChainTree(links));
    const double with_tree = HeapInUse();
    auto model = std::make_unique<norvax::qmo_client::KdlModel>(
        *tree, kJoints, Eigen::Vector3d(0, 0, -9.81), nullptr);
    model_bytes = HeapInUse() - with_tree;
    tree_bytes = with_tree - start;
    benchmark::DoNotOptimize(model.get());
  }
  state.counters["links"] = links;
  state.counters["tree_MB"] = tree_bytes / 1e6;
  state.counters["model_MB"] = model_bytes / 1e6;
  state.counters["model/tree"] = model_bytes / tree_bytes;
}

BENCHMARK(BM_ModelHeap)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
