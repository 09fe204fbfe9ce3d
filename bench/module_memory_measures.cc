#include "bench/module_memory_measures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/register_timed.h"
#include "bench/sample_book.h"
#include "generated/launcher.pb.h"
#include "link/tls_context.h"
#include "tests/support/launcher_session.h"
#include "tests/support/proc_probe.h"
#include "tests/support/target_path.h"
#include "tests/support/test_certificates.h"
#include "tests/support/xvfb_server.h"

namespace {

struct Variant {
  const char* name;  // of the option, or "plain"
  bool tls;
};
const Variant kVariants[] = {{"plain", false}, {"-backtrace", false}, {"-tls", true}};

std::string Key(const Variant& variant) { return std::string("modules/") + variant.name; }

// The launcher's VmRSS once it has started its target under variant; 0, with *error, when a
// step failed.
double ResidentAfterStart(const std::string& display, const Variant& variant,
                          const TestCertificates& certificates, const TlsContext* driverTls,
                          std::string* error) {
  LauncherSession session(display, variant.tls ? driverTls : nullptr);
  std::vector<std::string> options;
  if (variant.tls) {
    options = {"-tlsca", certificates.ca()};
  } else if (std::string(variant.name) != "plain") {
    options = {variant.name};
  }
  if (session.launchAndStart({TargetPath("process_exit_on_sigterm")}, options) <= 0) {
    *error = std::string("the launcher ") + variant.name + " did not start its target";
    return 0;
  }
  return static_cast<double>(StatusBytes(session.launcherPid(), "VmRSS"));
}

void ModuleMemory(benchmark::State& state) {
  SampleBook& book = SampleBook::instance();
  const std::string first = Key(kVariants[0]);
  XvfbServer server("320x240x24");
  if (!server.running()) return book.skip(state, first, "no Xvfb");
  TestCertificates certificates;
  if (!certificates.made()) return book.skip(state, first, "no certificates");
  std::string error;
  std::unique_ptr<TlsContext> driverTls = TlsContext::ForServer(certificates.driver(), &error);
  if (driverTls == nullptr) return book.skip(state, first, error);
  std::map<std::string, std::vector<double>> samples;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    for (const Variant& variant : kVariants) {
      const double bytes =
          ResidentAfterStart(server.displayName(), variant, certificates, driverTls.get(), &error);
      if (bytes <= 0) return book.skip(state, Key(variant), error);
      samples[Key(variant)].push_back(bytes);
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  for (const auto& [key, values] : samples) book.record(key, values);
}

}  // namespace

void RegisterModuleMemoryMeasures() { Register("modules/memory", 7, ModuleMemory); }

void AddModuleMemoryRows(ResultsTable* table) {
  const SampleBook& book = SampleBook::instance();
  const std::string plain = Key(kVariants[0]);
  if (!book.ran(plain)) return;
  ResultsTable::Row row;
  row.measure = "memory (VmRSS) of a launcher once its target runs, plain";
  row.unit = ResultsTable::Unit::kBytes;
  row.launcher = book.median(plain);
  row.skipped = row.launcher > 0 ? "" : book.skipReason(plain);
  for (const Variant& variant : kVariants) {
    if (&variant == &kVariants[0]) continue;
    ResultsTable::Alternative alternative;
    alternative.name = std::string("with ") + variant.name;
    alternative.value = book.median(Key(variant));
    alternative.skipped = alternative.value > 0 ? "" : book.skipReason(Key(variant));
    char ratio[40];
    std::snprintf(ratio, sizeof(ratio), "%.2fx of it",
                  alternative.value > 0 ? row.launcher / alternative.value : 0);
    alternative.ratio = ratio;
    row.alternatives.push_back(alternative);
  }
  table->add(row);
}
