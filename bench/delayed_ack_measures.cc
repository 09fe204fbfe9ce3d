#include "bench/delayed_ack_measures.h"

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/register_timed.h"
#include "bench/sample_book.h"
#include "bench/screen_variants.h"
#include "generated/launcher.pb.h"
#include "link/message_parser.h"
#include "link/socket_base.h"
#include "log/retry_on_eintr.h"
#include "tests/support/launcher_session.h"
#include "tests/support/root_painter.h"
#include "tests/support/target_path.h"
#include "tests/support/xvfb_server.h"

namespace {

struct Size {
  int width;
  int height;
  std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};
const Size kSizes[] = {{1920, 1080}, {3840, 2160}};
const Size& kStatusSize = kSizes[0];

constexpr double kGoal = 1.1;
// What one receive of a driver asks for at most.
constexpr size_t kReadBytes = size_t{256} * 1024;

const char* DriverName(bool quickAck) { return quickAck ? "quickack" : "ordinary"; }

// One private X server of a size, showing an unchanged text screen, and a launcher on it;
// made on first use and kept until StopDelayedAckMeasures().
struct Screen {
  std::unique_ptr<XvfbServer> server;
  std::unique_ptr<ScreenVariants> variants;
  std::unique_ptr<LauncherSession> launcher;
  std::string error;  // why it is not ready; empty when it is
};
std::map<int, Screen> screens;

Screen& Ready(const Size& size) {
  Screen& screen = screens[size.width];
  if (screen.server != nullptr) return screen;
  screen.server = std::make_unique<XvfbServer>(size.name() + "x24");
  if (!screen.server->running()) {
    screen.error = "no Xvfb";
    return screen;
  }
  screen.variants = std::make_unique<ScreenVariants>(ScreenContent::kText, size.width, size.height);
  if (!PaintRoot(screen.server->displayName(), screen.variants->rgb(ScreenVariants::kUnchanged))) {
    screen.error = "cannot paint the root window";
    return screen;
  }
  screen.launcher = std::make_unique<LauncherSession>(screen.server->displayName());
  // A screenshot is taken only while the target runs.
  LauncherStatusResponse started;
  MessageKind kind = RESPONSE_ERROR;
  if (!screen.launcher->launchAndHandshake({TargetPath("process_exit_on_sigterm")}) ||
      !screen.launcher->call(START, LauncherStartRequest(), &started, &kind) ||
      kind != RESPONSE_OK) {
    screen.error = "the launcher did not connect and start its target";
  }
  return screen;
}

// Reads one whole response frame from fd into the front of *bytes, its size into *length, as
// a driver does: a wait for input and one receive of all the room there is, until the frame is
// whole. With quickAck, TCP_QUICKACK is set before every receive, so that the system
// acknowledges what arrives at once (the system drops the setting again by itself). False on
// timeout, end or error. *bytes only grows, so that no run pays for filling it.
bool ReadFrame(int fd, bool quickAck, std::vector<uint8_t>* bytes, size_t* length) {
  const int64_t deadline = SteadyNowMs() + TestDriver::kResponseMs;
  size_t fill = 0;
  size_t need = Message::kHeaderLength;
  while (fill < need) {
    if (bytes->size() < std::max(need, kReadBytes)) bytes->resize(std::max(need, kReadBytes));
    if (PollUntil(fd, POLLIN, deadline) <= 0) return false;
    if (quickAck) {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on));
    }
    const ssize_t count =
        RetryOnEintr([&] { return ::recv(fd, bytes->data() + fill, bytes->size() - fill, 0); });
    if (count <= 0) return false;
    fill += static_cast<size_t>(count);
    if (fill >= Message::kHeaderLength) {
      const uint8_t* header = bytes->data();
      need = Message::kHeaderLength + (static_cast<size_t>(header[4]) << 24 |
                                       static_cast<size_t>(header[5]) << 16 |
                                       static_cast<size_t>(header[6]) << 8 | header[7]);
    }
  }
  *length = fill;
  return fill == need;
}

// The sample at fraction of the way through the sorted samples (nearest rank); 0 for none.
double Percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const size_t rank = static_cast<size_t>(std::ceil(fraction * samples.size()));
  return samples[std::clamp<size_t>(rank, 1, samples.size()) - 1];
}

// Sends request of type twice in every iteration, once for each driver, the one that goes
// first changing each time, timing each at the driver from the request sent to the response
// read whole; check (untimed) returns why a response is wrong, or empty. Records key/<driver>
// (the median) and key/<driver>/p95. The two drivers take turns on one connection to one
// launcher, so that where the system runs the launcher weighs on both alike: a STATUS round
// trip differs by more than the goal between two launchers on different processors. The
// turns do not carry over: a quick-ack driver sets the option before each of its reads, and
// an ordinary driver's first request after such a turn brings its system back to delaying
// acknowledgements, as on any connection where both ends speak in turn.
template <class Check>
void TakeTurns(benchmark::State& state, const std::string& key, const Size& size, int type,
               const google::protobuf::Message& request, Check check) {
  SampleBook& book = SampleBook::instance();
  const Screen& screen = Ready(size);
  if (!screen.error.empty()) return book.skip(state, key + "/quickack", screen.error);
  std::vector<double> samples[2];
  std::vector<uint8_t> bytes;
  bool quickFirst = false;
  for (auto _ : state) {
    double both = 0;
    quickFirst = !quickFirst;
    for (bool quickAck : {quickFirst, !quickFirst}) {
      DriverConnection& driver = screen.launcher->connection();
      size_t length = 0;
      const auto begin = std::chrono::steady_clock::now();
      const bool answered = driver.sendRequest(type, &request, TestDriver::kResponseMs) &&
                            ReadFrame(driver.descriptor(), quickAck, &bytes, &length);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      const Message::Parser frame(bytes.data(), length, true);
      std::string error = "no response";
      if (answered) {
        error = frame.isValid() && frame.type() == type && frame.kind() == RESPONSE_OK
                    ? check(frame, screen)
                    : "not a RESPONSE_OK of the request's type";
      }
      if (!error.empty()) return book.skip(state, key + "/" + DriverName(quickAck), error);
      samples[quickAck].push_back(seconds);
      both += seconds;
    }
    state.SetIterationTime(both);
  }
  for (bool quickAck : {false, true}) {
    const std::string name = key + "/" + DriverName(quickAck);
    book.recordValue(name + "/p95", Percentile(samples[quickAck], 0.95));
    book.record(name, samples[quickAck]);
  }
}

std::string ScreenshotKey(const Size& size) { return "acks/unknown/" + size.name() + "/text"; }

void UnknownScreenshot(benchmark::State& state, Size size) {
  TakeTurns(
      state, ScreenshotKey(size), size, SCREENSHOT, LauncherScreenshotRequest(),
      [](const Message::Parser& frame, const Screen& screen) -> std::string {
        LauncherScreenshotResponse response;
        if (!response.ParseFromArray(frame.payload(), static_cast<int>(frame.payloadLength())) ||
            response.md5() != screen.variants->digest(ScreenVariants::kUnchanged) ||
            response.imagedata().empty()) {
          return "the response is not the shown screen's PNG";
        }
        return "";
      });
}

void StatusRoundTrip(benchmark::State& state) {
  TakeTurns(state, "acks/status", kStatusSize, STATUS, LauncherStatusRequest(),
            [](const Message::Parser&, const Screen&) { return std::string(); });
}

// The row of one measure at one percentile: the quick-ack driver's figure against the
// ordinary driver's, and whether the two agree within the goal either way.
ResultsTable::Row TurnsRow(const std::string& measure, const std::string& key, bool p95) {
  const SampleBook& book = SampleBook::instance();
  const std::string suffix = p95 ? "/p95" : "";
  ResultsTable::Row row;
  row.measure = measure + (p95 ? ", p95" : ", p50") + ", TCP_QUICKACK driver";
  row.launcher = book.median(key + "/quickack" + suffix);
  if (row.launcher <= 0) row.skipped = book.skipReason(key + "/quickack");
  ResultsTable::Alternative ordinary;
  ordinary.name = "ordinary driver";
  ordinary.value = book.median(key + "/ordinary" + suffix);
  if (ordinary.value <= 0) ordinary.skipped = book.skipReason(key + "/ordinary");
  if (ordinary.value <= 0 && ordinary.skipped.empty()) ordinary.skipped = "not run";
  char text[64];
  std::snprintf(text, sizeof(text), "%.2fx of it",
                ordinary.value > 0 ? row.launcher / ordinary.value : 0);
  ordinary.ratio = text;
  std::snprintf(text, sizeof(text), "agree within %gx", kGoal);
  const double larger = std::max(row.launcher, ordinary.value);
  const double smaller = std::min(row.launcher, ordinary.value);
  row.goals.push_back(
      {text, row.skipped.empty() && ordinary.skipped.empty() && larger <= kGoal * smaller});
  row.alternatives.push_back(ordinary);
  return row;
}

}  // namespace

void RegisterDelayedAckMeasures() {
  for (const Size& size : kSizes) {
    Register(ScreenshotKey(size), size.width > 1920 ? 201 : 301, UnknownScreenshot, size);
  }
  Register("acks/status", 4001, StatusRoundTrip);
}

void AddDelayedAckRows(ResultsTable* table) {
  const SampleBook& book = SampleBook::instance();
  bool any = false;
  for (const Size& size : kSizes) {
    const std::string key = ScreenshotKey(size);
    if (!book.ran(key + "/quickack") && !book.ran(key + "/ordinary")) continue;
    any = true;
    for (bool p95 : {false, true}) {
      table->add(TurnsRow("screenshot unknown " + size.name() + " text, unchanged", key, p95));
    }
  }
  if (book.ran("acks/status/quickack") || book.ran("acks/status/ordinary")) {
    any = true;
    for (bool p95 : {false, true}) table->add(TurnsRow("STATUS round trip", "acks/status", p95));
  }
  if (any) {
    table->note(
        "TCP_QUICKACK driver: a driver that asks its system before every read to acknowledge at "
        "once, taking turns request by request with an ordinary driver on one launcher's "
        "connection; the ratio is the quick-ack driver's time over the ordinary driver's, at the "
        "median (p50) and at the 95th percentile (p95).");
  }
}

void StopDelayedAckMeasures() { screens.clear(); }
