#ifndef ZDV_BENCH_SAMPLE_BOOK_H_
#define ZDV_BENCH_SAMPLE_BOOK_H_

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

// The middle of samples once sorted (the mean of the two middle ones for an even count); 0 for
// none.
double Median(std::vector<double> samples);

// The median of each measured variant, by name, and why a variant was skipped. Every
// iteration is timed on its own, so a median is over single requests or commands, not over
// averages of batches. Not thread safe: the benchmarks run one at a time.
class SampleBook {
 public:
  static SampleBook& instance();

  // Runs body once per iteration of state, timing each call (manual time), and records the
  // median under name. body returns false to stop with error (recorded as the skip reason).
  template <class Body>
  void time(benchmark::State& state, const std::string& name, Body body) {
    const auto nothing = [](std::string*) { return true; };
    time(state, name, nothing, body, nothing);
  }
  // As above, with before and after run untimed around each timed body (to change the screen
  // first, or to check the response afterwards); each returns false to stop as body does.
  template <class Before, class Body, class After>
  void time(benchmark::State& state, const std::string& name, Before before, Body body,
            After after) {
    std::vector<double> samples;
    for (auto _ : state) {
      std::string error;
      if (!before(&error)) return skip(state, name, error);
      const auto start = std::chrono::steady_clock::now();
      const bool done = body(&error);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!done || !after(&error)) return skip(state, name, error);
      state.SetIterationTime(seconds);
      samples.push_back(seconds);
    }
    record(name, samples);
  }

  // Marks name as not measured, with reason, and ends the benchmark run with that reason.
  void skip(benchmark::State& state, const std::string& name, const std::string& reason);
  void record(const std::string& name, std::vector<double> samples);
  void recordValue(const std::string& name, double value);

  // The median in seconds (or the recorded value); 0 when not measured.
  double median(const std::string& name) const;
  // Why name was not measured; empty when it was.
  std::string skipReason(const std::string& name) const;
  // Whether name was measured or skipped with a reason; false for what a filter left out.
  bool ran(const std::string& name) const { return median(name) > 0 || skipped.count(name) > 0; }

 private:
  std::map<std::string, double> medians;
  std::map<std::string, std::string> skipped;
};

#endif  // ZDV_BENCH_SAMPLE_BOOK_H_
