#ifndef ZDV_BENCH_REGISTER_TIMED_H_
#define ZDV_BENCH_REGISTER_TIMED_H_

#include <benchmark/benchmark.h>

#include <string>

// Registers a benchmark that sets its own iteration times (a request's round trip, say), run a
// fixed number of iterations and shown in milliseconds.
template <typename... Arguments>
void Register(const std::string& name, int iterations, Arguments... arguments) {
  benchmark::RegisterBenchmark(name.c_str(), arguments...)
      ->Iterations(iterations)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

#endif  // ZDV_BENCH_REGISTER_TIMED_H_
