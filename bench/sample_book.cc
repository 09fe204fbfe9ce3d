/*
 * Results sit in two maps keyed by variant name, one for values and one for skip reasons. Storing
 * a value erases the reason and skipping erases the value, so a name is in at most one map and the
 * latest outcome wins.
 */
#include "bench/sample_book.h"

#include <algorithm>

SampleBook& SampleBook::instance() {
  static SampleBook book;
  return book;
}

void SampleBook::skip(benchmark::State& state, const std::string& name, const std::string& reason) {
  skipped[name] = reason;
  medians.erase(name);
  state.SkipWithError(reason.c_str());
}

double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  // For 4, 1, 3, 2 the sorted middle index is 2, and the result is (2 + 3) / 2 = 2.5.
  std::sort(samples.begin(), samples.end());
  const size_t middle = samples.size() / 2;
  return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

void SampleBook::record(const std::string& name, std::vector<double> samples) {
  // A run without samples leaves an earlier value or skip reason in place.
  if (samples.empty()) return;
  medians[name] = Median(std::move(samples));
  skipped.erase(name);
}

void SampleBook::recordValue(const std::string& name, double value) {
  medians[name] = value;
  skipped.erase(name);
}

double SampleBook::median(const std::string& name) const {
  auto found = medians.find(name);
  return found == medians.end() ? 0 : found->second;
}

std::string SampleBook::skipReason(const std::string& name) const {
  auto found = skipped.find(name);
  return found == skipped.end() ? std::string() : found->second;
}
