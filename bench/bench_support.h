// What the benchmarks against the stand-in controller share: they only ever open DDS
// inside a private network namespace, on loopback.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace norvax::bench {

inline const std::vector<std::string>& LoopbackWhitelist() {
  static const std::vector<std::string> whitelist{"127.0.0.1"};
  return whitelist;
}

// Outside a private namespace the process runs itself again through netns-run, so that
// discovery traffic never leaves the machine. Returns only inside one.
inline void EnterPrivateNetwork(int argc, char** argv) {
  const char* inside = std::getenv("NORVAX_IN_NETNS");
  if (inside != nullptr && std::strcmp(inside, "1") == 0) {
    return;
  }
  std::vector<char*> args;
  args.push_back(const_cast<char*>(NORVAX_NETNS_RUN));
  for (int i = 0; i < argc; ++i) {
    args.push_back(argv[i]);
  }
  args.push_back(nullptr);
  execv(args[0], args.data());
  std::perror("cannot run " NORVAX_NETNS_RUN);
  std::exit(1);
}

// Runs the registered benchmarks between `set_up` and `tear_down`; the stand-in
// controller is started once, not for every run of a benchmark.
template <class SetUp, class TearDown>
int RunWithController(int argc, char** argv, SetUp set_up, TearDown tear_down) {
  EnterPrivateNetwork(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  try {
    set_up();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot start the benchmark: %s\n", e.what());
    tear_down();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  tear_down();
  benchmark::Shutdown();
  return 0;
}

}  // namespace norvax::bench
