// The secure driver link beside the plain one, in one run on one X server: a 3840x2160 unknown
// screenshot (PNG sent) of a photo-like screen, unchanged since the launcher's previous grab
// and changed before every request, and the STATUS round trip, each timed at the driver over
// plain TCP and over mutual TLS with certificates made for the run, the two links taking turns
// request by request. Prints the usual benchmark output, then the table of medians and ratios.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/register_timed.h"
#include "bench/results_table.h"
#include "bench/sample_book.h"
#include "bench/screen_variants.h"
#include "link/tls_context.h"
#include "tests/support/launcher_session.h"
#include "tests/support/root_painter.h"
#include "tests/support/target_path.h"
#include "tests/support/test_certificates.h"
#include "tests/support/xvfb_server.h"

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr double kGoal = 1.15;

// The X server, its screens and the two launchers, made before the first measure and kept for
// the run.
struct Stage {
  std::unique_ptr<XvfbServer> server;
  std::unique_ptr<ScreenVariants> screens;
  int shown = -1;
  TestCertificates certificates;
  std::unique_ptr<TlsContext> driverTls;
  std::unique_ptr<LauncherSession> plain;
  std::unique_ptr<LauncherSession> secure;
  std::string error;  // why the stage is not ready; empty when it is

  void build() {
    server = std::make_unique<XvfbServer>(std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                          "x24");
    if (!server->running()) return fail("no Xvfb");
    screens = std::make_unique<ScreenVariants>(ScreenContent::kPhoto, kWidth, kHeight);
    if (!show(0)) return fail("cannot paint the root window");
    if (!certificates.made()) return fail("cannot make the certificates");
    TlsFiles driverFiles = certificates.driver();
    driverFiles.ca = certificates.ca();
    driverTls = TlsContext::ForServer(driverFiles, &error);
    if (driverTls == nullptr) return;
    const TlsFiles client = certificates.launcher();
    plain = Launch(nullptr, {});
    secure = Launch(driverTls.get(), {"-tlsca", certificates.ca(), "-tlscert", client.certificate,
                                      "-tlskey", client.key});
    if (plain == nullptr || secure == nullptr) return fail("a launcher did not connect");
  }
  void fail(const std::string& why) { error = why; }

  bool show(int variant) {
    if (shown == variant) return true;
    shown = -1;
    if (!PaintRoot(server->displayName(), screens->rgb(variant))) return false;
    shown = variant;
    return true;
  }

  std::unique_ptr<LauncherSession> Launch(const TlsContext* tls,
                                          const std::vector<std::string>& options) {
    auto session = std::make_unique<LauncherSession>(server->displayName(), tls);
    // A screenshot is taken only while the target runs.
    LauncherStatusResponse started;
    MessageKind kind = RESPONSE_ERROR;
    if (!session->launchAndHandshake({TargetPath("process_exit_on_sigterm")}, options) ||
        !session->call(START, LauncherStartRequest(), &started, &kind) || kind != RESPONSE_OK) {
      return nullptr;
    }
    return session;
  }
};

Stage* stage = nullptr;

const char* LinkName(bool secure) { return secure ? "tls" : "plain"; }

// Runs one request on each link in every iteration, so that both see the same moment of a
// busy machine, and records the medians as key/plain and key/tls. before
// (untimed) readies the screen for a link; body sends the timed request; after checks the
// answer. Each returns false with *error to stop the measure.
template <class Before, class Body, class After>
void SideBySide(benchmark::State& state, const std::string& key, Before before, Body body,
                After after) {
  SampleBook& book = SampleBook::instance();
  if (!stage->error.empty()) return book.skip(state, key + "/tls", stage->error);
  std::vector<double> samples[2];
  std::string error;
  bool tlsFirst = false;
  for (auto _ : state) {
    double both = 0;
    // The links swap places every iteration, so that neither always goes first.
    tlsFirst = !tlsFirst;
    for (bool secure : {tlsFirst, !tlsFirst}) {
      LauncherSession* session = secure ? stage->secure.get() : stage->plain.get();
      if (!before(&error)) return book.skip(state, key + "/tls", error);
      const auto begin = std::chrono::steady_clock::now();
      const bool done = body(session, &error);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      if (!done || !after(&error)) return book.skip(state, key + "/" + LinkName(secure), error);
      samples[secure].push_back(seconds);
      both += seconds;
    }
    state.SetIterationTime(both);
  }
  book.record(key + "/plain", samples[0]);
  book.record(key + "/tls", samples[1]);
}

// An unknown screenshot at the driver, request to response; changed: the screen switches
// (untimed) between the photo and a variant with its top line inverted before each request.
void Screenshot(benchmark::State& state, bool changed) {
  int variant = 0;
  LauncherScreenshotRequest request;
  LauncherScreenshotResponse response;
  std::unique_ptr<Message::Parser> frame;
  SideBySide(
      state, changed ? "changed" : "unchanged",
      [&](std::string* error) {
        if (changed) variant = variant == 0 ? ScreenVariants::kTopLineInverted : 0;
        if (stage->show(variant)) return true;
        *error = "cannot paint the root window";
        return false;
      },
      [&](LauncherSession* session, std::string* error) {
        frame = session->exchange(SCREENSHOT, &request);
        if (frame != nullptr && frame->kind() == RESPONSE_OK) return true;
        *error = "no screenshot response";
        return false;
      },
      [&](std::string* error) {
        response.Clear();
        if (!response.ParseFromArray(frame->payload(), static_cast<int>(frame->payloadLength())) ||
            response.md5() != stage->screens->digest(variant) || response.imagedata().empty()) {
          *error = "the response is not the shown screen's PNG";
          return false;
        }
        state.counters["png_bytes"] = static_cast<double>(response.imagedata().size());
        return true;
      });
}

void StatusRoundTrip(benchmark::State& state) {
  LauncherStatusRequest request;
  const auto nothing = [](std::string*) { return true; };
  SideBySide(
      state, "status", nothing,
      [&](LauncherSession* session, std::string* error) {
        if (session->exchange(STATUS, &request) != nullptr) return true;
        *error = "no STATUS response";
        return false;
      },
      nothing);
}

ResultsTable::Row TlsRow(const std::string& measure, const std::string& key) {
  const SampleBook& book = SampleBook::instance();
  ResultsTable::Row row;
  row.measure = measure + " over TLS";
  row.launcher = book.median(key + "/tls");
  if (row.launcher <= 0) row.skipped = book.skipReason(key + "/tls");
  ResultsTable::Alternative plain;
  plain.name = "plain link";
  plain.value = book.median(key + "/plain");
  if (plain.value <= 0) plain.skipped = book.skipReason(key + "/plain");
  char text[64];
  std::snprintf(text, sizeof(text), "%.2fx of it",
                plain.value > 0 ? row.launcher / plain.value : 0);
  plain.ratio = text;
  std::snprintf(text, sizeof(text), "<= %gx of the plain link", kGoal);
  row.goals.push_back(
      {text, row.skipped.empty() && plain.skipped.empty() && row.launcher <= kGoal * plain.value});
  row.alternatives.push_back(plain);
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Stage built;
  built.build();
  stage = &built;
  Register("unchanged", 15, Screenshot, false);
  Register("changed", 15, Screenshot, true);
  Register("status", 3001, StatusRoundTrip);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  ResultsTable table;
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  table.add(TlsRow("screenshot unknown " + size + " photo, unchanged", "unchanged"));
  table.add(TlsRow("screenshot unknown " + size + " photo, changed at the top", "changed"));
  table.add(TlsRow("STATUS round trip", "status"));
  table.note(
      "TLS: mutual, the library's default protocol (TLS 1.3) and cipher, certificates on P-256 "
      "keys; both launchers run on the same X server, timed at the driver from request to "
      "response.");
  table.print(stdout);
  stage = nullptr;
  return 0;
}
