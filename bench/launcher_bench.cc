// The launcher side by side with what a user would use instead, in one run: screenshots of
// unknown and known screens (at the driver, request to response), each of a screen unchanged
// since the launcher's previous grab and of one changed since it, against scrot, ImageMagick's
// import, xwd | md5sum and the floor of the same work without protocol; START and STOP against
// a bare traced fork and exec; the STATUS round trip against a bare echo; crash-log writing
// with page reads against word reads; the launcher's memory against one RGB frame; and
// screenshots and STATUS at an ordinary driver against one that asks for quick
// acknowledgements (bench/delayed_ack_measures.h). Prints the usual benchmark output, then
// one table of medians and ratios, and writes it as JSON (--results=FILE) and as a Markdown
// table (--markdown=FILE).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bare_echo.h"
#include "bench/bare_traced_target.h"
#include "bench/copy_digest_floor.h"
#include "bench/delayed_ack_measures.h"
#include "bench/module_memory_measures.h"
#include "bench/peer_command.h"
#include "bench/register_timed.h"
#include "bench/results_table.h"
#include "bench/sample_book.h"
#include "bench/screen_floor.h"
#include "bench/screen_variants.h"
#include "bench/terminal_desktop.h"
#include "log/shared_helpers.h"
#include "process/crash/ptrace_memory_reader.h"
#include "process/crash/write_crashlog.h"
#include "tests/support/crashed_target.h"
#include "tests/support/launcher_session.h"
#include "tests/support/proc_probe.h"
#include "tests/support/root_painter.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace {

struct Resolution {
  int width;
  int height;
  std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
  double rgbBytes() const { return 3.0 * width * height; }
  bool large() const { return width > 1920; }
};

const Resolution kSmall = {1920, 1080};
const Resolution kLarge = {3840, 2160};
const Resolution kResolutions[] = {kSmall, kLarge};

struct Content {
  ScreenContent content;
  const char* name;
};
const Content kContents[] = {{ScreenContent::kText, "text"},
                             {ScreenContent::kPhoto, "photo"},
                             {ScreenContent::kFlat, "flat"}};

// A screenshot measure. Unknown: no known digests, so the response carries the PNG. Known: the
// screen's digests are known to the driver, so only the digest comes back. Unchanged: every
// grab sees the screen of the launcher's previous grab, which a launcher may recognise without
// digesting it again. Changed: before each request (untimed) the screen switches between the
// content and a variant of it (bench/screen_variants.h), so that no grab equals the one
// before: with the bottom text line changed, a launcher that digests only from the first
// changed row has little to do; with the top line changed it digests the whole screen.
struct Screenshot {
  bool known;
  int change;  // 0: unchanged, else the variant shown every other time
  bool changed() const { return change != 0; }
  std::string name() const {
    const char* changes[] = {"", "_changed_bottom", "_changed_top"};
    return std::string(known ? "known" : "unknown") + changes[change];
  }
  std::string label() const {
    const char* changes[] = {", unchanged", ", changed at the bottom", ", changed at the top"};
    return changes[change];
  }
};
const Screenshot kScreenshots[] = {
    {false, ScreenVariants::kUnchanged},         {false, ScreenVariants::kBottomLineInverted},
    {false, ScreenVariants::kTopLineInverted},   {true, ScreenVariants::kUnchanged},
    {true, ScreenVariants::kBottomLineInverted}, {true, ScreenVariants::kTopLineInverted}};

struct Peer {
  const char* name;
  const char* program;  // looked for on PATH
  const char* command;  // %s: the output file
};
const Peer kScreenshotPeers[] = {
    {"scrot", "scrot", "scrot -o -z %s.png"},
    {"import -window root", "import", "import -window root %s.png"},
    {"xwd -root | md5sum", "xwd", "xwd -root -silent | md5sum"},
};
const Peer kDigestPeer = kScreenshotPeers[2];
constexpr int kPeerTimeoutMs = 60000;

// Connects session's launcher with the target that exits on SIGTERM and starts that; empty
// when all of it went well, else why not.
std::string StartSession(LauncherSession* session) {
  if (!session->launchAndHandshake({TargetPath("process_exit_on_sigterm")})) {
    return "the launcher did not connect and shake hands";
  }
  LauncherStatusResponse started;
  MessageKind kind = RESPONSE_ERROR;
  if (!session->call(START, LauncherStartRequest(), &started, &kind) || kind != RESPONSE_OK ||
      started.status() != LauncherStatusResponse::RUNNING) {
    return "the target did not start";
  }
  return "";
}

// One X server and one launcher per resolution, made on first use and kept for the run; the
// root window shows one variant of one content at a time and is repainted only when that
// changes.
class Stage {
 public:
  // The display name, or empty (with *error) when the server or the painting failed. When it
  // returns, the server has painted the variant (bench/screen_variants.h) of content.
  std::string show(const Resolution& resolution, ScreenContent content, int variant,
                   std::string* error) {
    Screen& screen = screens[resolution.width];
    if (screen.server == nullptr) {
      screen.server = std::make_unique<XvfbServer>(resolution.name() + "x24");
    }
    if (!screen.server->running()) {
      *error = "no Xvfb";
      return "";
    }
    if (screen.variants == nullptr || screen.variants->content() != content) {
      screen.variants =
          std::make_unique<ScreenVariants>(content, resolution.width, resolution.height);
      screen.shown = -1;
    }
    if (screen.shown != variant) {
      screen.shown = -1;
      screen.desktopShown = -1;
      if (!PaintRoot(screen.server->displayName(), screen.variants->rgb(variant))) {
        *error = "cannot paint the root window";
        return "";
      }
      screen.shown = variant;
    }
    return screen.server->displayName();
  }
  // As show, for a variant of the terminal desktop (bench/terminal_desktop.h).
  std::string showDesktop(const Resolution& resolution, int variant, std::string* error) {
    Screen& screen = screens[resolution.width];
    if (screen.server == nullptr) {
      screen.server = std::make_unique<XvfbServer>(resolution.name() + "x24");
    }
    if (!screen.server->running()) {
      *error = "no Xvfb";
      return "";
    }
    if (screen.desktop == nullptr) {
      screen.desktop = std::make_unique<TerminalDesktop>(resolution.width, resolution.height);
    }
    if (screen.desktopShown != variant) {
      screen.shown = -1;
      screen.desktopShown = -1;
      if (!PaintRoot(screen.server->displayName(), screen.desktop->rgb(variant))) {
        *error = "cannot paint the root window";
        return "";
      }
      screen.desktopShown = variant;
    }
    return screen.server->displayName();
  }
  // REQUIRES: a successful showDesktop().
  const TerminalDesktop& desktop(const Resolution& resolution) {
    return *screens[resolution.width].desktop;
  }
  std::string show(const Resolution& resolution, ScreenContent content, std::string* error) {
    return show(resolution, content, 0, error);
  }
  // The variants of the content last shown at resolution. REQUIRES: a successful show().
  const ScreenVariants& variants(const Resolution& resolution) {
    return *screens[resolution.width].variants;
  }

  // The launcher on that resolution's display; null (with *error) when it is not ready.
  LauncherSession* launcher(const Resolution& resolution, std::string* error) {
    Screen& screen = screens[resolution.width];
    if (screen.server == nullptr || !screen.server->running()) {
      *error = "no Xvfb";
      return nullptr;
    }
    if (screen.launcher == nullptr) {
      screen.launcher = std::make_unique<LauncherSession>(screen.server->displayName());
      screen.launcherError = StartSession(screen.launcher.get());
      if (screen.launcherError.empty()) {
        SampleBook::instance().recordValue(
            "memory/" + resolution.name() + "/idle",
            static_cast<double>(StatusBytes(screen.launcher->launcherPid(), "VmRSS")));
      }
    }
    if (!screen.launcherError.empty()) {
      *error = screen.launcherError;
      return nullptr;
    }
    return screen.launcher.get();
  }

  void stop() { screens.clear(); }

 private:
  struct Screen {
    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<ScreenVariants> variants;
    int shown = -1;  // the variant on the screen; -1 when none is known to be
    std::unique_ptr<TerminalDesktop> desktop;
    int desktopShown = -1;  // the desktop's variant on the screen, as shown is the content's
    std::unique_ptr<LauncherSession> launcher;
    std::string launcherError;  // why the launcher is not ready; empty when it is
  };
  std::map<int, Screen> screens;
};

Stage stage;
std::string scratchDir;
CrashedTarget* crashed = nullptr;

std::string Key(const std::string& measure, const Resolution& resolution, const Content& content,
                const std::string& who) {
  return measure + "/" + resolution.name() + "/" + content.name + "/" + who;
}

// Runs before each timed iteration of a screenshot measure: for a changed screen, shows the
// content and its variant in turn and leaves the number shown in *variant; an unchanged screen
// stays as it is.
auto ChangeScreen(const Resolution& resolution, const Content& content, Screenshot kind,
                  int* variant) {
  return [=](std::string* error) {
    if (!kind.changed()) return true;
    *variant = *variant == 0 ? kind.change : 0;
    return !stage.show(resolution, content.content, *variant, error).empty();
  };
}

// The launcher's screenshot, timed at the driver from the request sent to the response frame
// received.
void LauncherScreenshot(benchmark::State& state, Resolution resolution, Content content,
                        Screenshot kind) {
  SampleBook& book = SampleBook::instance();
  const std::string key = Key(kind.name(), resolution, content, "launcher");
  std::string error;
  LauncherSession* launcher = nullptr;
  int variant = 0;
  if (stage.show(resolution, content.content, variant, &error).empty() ||
      (launcher = stage.launcher(resolution, &error)) == nullptr) {
    return book.skip(state, key, error);
  }
  const ScreenVariants& screens = stage.variants(resolution);
  // Check once (untimed) that the launcher sees the painted screen and sends it.
  LauncherScreenshotRequest request;
  LauncherScreenshotResponse response;
  if (!launcher->call(SCREENSHOT, request, &response) || response.imagedata().empty()) {
    return book.skip(state, key, "no PNG in the screenshot response");
  }
  if (response.md5() != screens.digest(variant)) {
    return book.skip(state, key, "the launcher's digest is not the painted screen's");
  }
  state.counters["png_bytes"] = static_cast<double>(response.imagedata().size());
  if (kind.known) {
    for (int i = 0; i < ScreenVariants::kCount; ++i) request.add_knownmd5s(screens.digest(i));
    request.set_knownmd5stimeoutms(0);
  }
  std::unique_ptr<Message::Parser> frame;
  book.time(
      state, key, ChangeScreen(resolution, content, kind, &variant),
      [&](std::string* error) {
        frame = launcher->exchange(SCREENSHOT, &request);
        if (frame != nullptr && frame->kind() == RESPONSE_OK) return true;
        *error = "no screenshot response";
        return false;
      },
      [&](std::string* error) {
        // Each answer must be about the screen just shown: a digest left from the previous
        // grab would mean the timed request skipped the work it claims to measure.
        response.Clear();
        if (!response.ParseFromArray(frame->payload(), static_cast<int>(frame->payloadLength())) ||
            response.md5() != screens.digest(variant)) {
          *error = "the response's digest is not the shown screen's";
          return false;
        }
        if (response.imagedata().empty() != kind.known) {
          *error = kind.known ? "the known screen was not recognised" : "no PNG in the response";
          return false;
        }
        return true;
      });
}

// The same work without the protocol (bench/screen_floor.h), in full on every iteration; the
// changed-screen floor switches the screen between iterations as the launcher's measure does.
void Floor(benchmark::State& state, Resolution resolution, Content content, Screenshot kind) {
  SampleBook& book = SampleBook::instance();
  const std::string key = Key(kind.name(), resolution, content, "floor");
  std::string error;
  int variant = 0;
  const std::string name = stage.show(resolution, content.content, variant, &error);
  if (name.empty()) return book.skip(state, key, error);
  ScreenFloor floor(name);
  if (!floor.error().empty()) return book.skip(state, key, floor.error());
  book.time(
      state, key, ChangeScreen(resolution, content, kind, &variant),
      [&](std::string* error) {
        if (floor.run(!kind.known)) return true;
        *error = "a stage failed";
        return false;
      },
      [](std::string*) { return true; });
}

// The terminal desktop (bench/terminal_desktop.h) with its whole background repainted before
// each request (untimed), so that every grab differs from the one before from its first row
// on: a known screenshot is the grab and the digest of the whole frame, an unknown one adds
// the PNG. Taking turns with them, the machine's floor in parts: one memory copy of the frame
// and the MD5 of its RGB bytes by the launcher's code and by the crypto library's assembly
// (bench/copy_digest_floor.h).
constexpr const char* kDesktopKeys[] = {"desktop/known", "desktop/unknown", "desktop/copy",
                                        "desktop/md5", "desktop/crypto_md5"};
void Desktop(benchmark::State& state) {
  SampleBook& book = SampleBook::instance();
  std::string error;
  LauncherSession* launcher = nullptr;
  int variant = 0;
  if (stage.showDesktop(kSmall, variant, &error).empty() ||
      (launcher = stage.launcher(kSmall, &error)) == nullptr) {
    return book.skip(state, kDesktopKeys[0], error);
  }
  const TerminalDesktop& desktop = stage.desktop(kSmall);
  CopyDigestFloor floor(desktop.rgb(0), kSmall.width, kSmall.height);
  LauncherScreenshotRequest unknown;
  LauncherScreenshotRequest known;
  for (int i = 0; i < TerminalDesktop::kCount; ++i) known.add_knownmd5s(desktop.digest(i));
  known.set_knownmd5stimeoutms(0);
  std::vector<double> samples[5];
  const auto timed = [&samples](int measure, auto body) {
    const auto begin = std::chrono::steady_clock::now();
    auto result = body();
    samples[measure].push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    return result;
  };
  LauncherScreenshotResponse response;
  for (auto _ : state) {
    for (int measure = 0; measure < 2; ++measure) {
      const bool isKnown = measure == 0;
      variant = (variant + 1) % TerminalDesktop::kCount;
      if (stage.showDesktop(kSmall, variant, &error).empty()) {
        return book.skip(state, kDesktopKeys[0], error);
      }
      const std::unique_ptr<Message::Parser> frame = timed(
          measure, [&] { return launcher->exchange(SCREENSHOT, isKnown ? &known : &unknown); });
      response.Clear();
      if (frame == nullptr || frame->kind() != RESPONSE_OK ||
          !response.ParseFromArray(frame->payload(), static_cast<int>(frame->payloadLength())) ||
          response.md5() != desktop.digest(variant) || response.imagedata().empty() != isKnown) {
        return book.skip(state, kDesktopKeys[0], "not the screenshot of the shown desktop");
      }
    }
    timed(2, [&] {
      floor.copyFrame();
      return true;
    });
    if (timed(3, [&] { return floor.launcherMd5(); }) != desktop.digest(0) ||
        timed(4, [&] { return floor.cryptoMd5(); }) != desktop.digest(0)) {
      return book.skip(state, kDesktopKeys[0], "an MD5 that is not the desktop's");
    }
    state.SetIterationTime(samples[0].back());
  }
  for (int i = 0; i < 5; ++i) book.record(kDesktopKeys[i], samples[i]);
  book.recordValue("desktop/floor",
                   book.median("desktop/copy") +
                       std::min(book.median("desktop/md5"), book.median("desktop/crypto_md5")));
}

void PeerScreenshot(benchmark::State& state, Resolution resolution, Content content, Peer peer,
                    const char* measure) {
  SampleBook& book = SampleBook::instance();
  const std::string key = Key(measure, resolution, content, peer.name);
  if (!OnPath(peer.program)) {
    return book.skip(state, key, std::string(peer.program) + " not on PATH");
  }
  std::string error;
  const std::string display = stage.show(resolution, content.content, &error);
  if (display.empty()) return book.skip(state, key, error);
  char command[512];
  std::snprintf(command, sizeof(command), peer.command, (scratchDir + "/" + peer.program).c_str());
  book.time(state, key,
            [&](std::string* error) { return RunShell(command, display, kPeerTimeoutMs, error); });
}

// START to RUNNING, then STOP, of a target that exits on SIGTERM, each timed on its own.
constexpr int kExitOnSigterm = 3;  // the target's exit status from its handler

// Waits (untimed, for at most a second) until pid catches SIGTERM: stopped sooner, the target
// would die of the signal's default action during its start-up instead.
bool WaitForSigtermHandler(pid_t pid) {
  return pid > 0 && WaitUntil([pid] { return HandlesSignal(pid, SIGTERM); }, 1000, 1);
}
void StartStop(benchmark::State& state, bool bare) {
  SampleBook& book = SampleBook::instance();
  const std::string who = bare ? "bare" : "launcher";
  std::vector<double> starts, stops, both;
  std::string error;
  LauncherSession* launcher = nullptr;
  std::unique_ptr<BareTracedTarget> target;
  if (bare) {
    target = std::make_unique<BareTracedTarget>(TargetPath("process_exit_on_sigterm"));
  } else if (stage.show(kSmall, ScreenContent::kText, &error).empty() ||
             (launcher = stage.launcher(kSmall, &error)) == nullptr) {
    return book.skip(state, "start/" + who, error);
  }
  LauncherStartRequest startRequest;
  LauncherStopRequest stopRequest;
  LauncherStatusResponse status;
  MessageKind kind = RESPONSE_ERROR;
  // The session's target runs: stop it first, so that every START below starts one.
  if (launcher != nullptr && !launcher->call(STOP, stopRequest, &status)) {
    return book.skip(state, "start/" + who, "no STOP response");
  }
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const bool started = bare ? target->start()
                              : launcher->call(START, startRequest, &status, &kind) &&
                                    kind == RESPONSE_OK &&
                                    status.status() == LauncherStatusResponse::RUNNING;
    const auto running = std::chrono::steady_clock::now();
    if (started && !WaitForSigtermHandler(bare ? target->pid() : launcher->targetPid())) {
      book.skip(state, "start/" + who, "the target did not reach its SIGTERM handler");
      return;
    }
    const auto stopping = std::chrono::steady_clock::now();
    int exitCode = -1;
    bool stopped = false;
    if (bare) {
      stopped = target->stop(&exitCode);
    } else {
      stopped = launcher->call(STOP, stopRequest, &status, &kind) &&
                status.status() == LauncherStatusResponse::STOPPED;
      exitCode = status.exitcode();
    }
    const auto end = std::chrono::steady_clock::now();
    if (!started || !stopped || exitCode != kExitOnSigterm) {
      book.skip(state, "start/" + who,
                !started   ? "the start failed"
                : !stopped ? "the stop failed"
                           : "the target did not exit through its SIGTERM handler");
      return;
    }
    starts.push_back(std::chrono::duration<double>(running - begin).count());
    stops.push_back(std::chrono::duration<double>(end - stopping).count());
    both.push_back(starts.back() + stops.back());
    state.SetIterationTime(both.back());
  }
  book.record("start/" + who, starts);
  book.record("stop/" + who, stops);
  book.record("startstop/" + who, both);
  // Later measures expect the session's target to run.
  if (launcher != nullptr) launcher->call(START, startRequest, &status);
}

// A STATUS round trip, at the driver, against the same frames echoed by a bare socket loop.
void StatusRoundTrip(benchmark::State& state, bool bare) {
  SampleBook& book = SampleBook::instance();
  const std::string key = std::string("status/") + (bare ? "echo" : "launcher");
  std::string error;
  if (stage.show(kSmall, ScreenContent::kText, &error).empty()) return book.skip(state, key, error);
  LauncherSession* launcher = stage.launcher(kSmall, &error);
  if (launcher == nullptr) return book.skip(state, key, error);
  LauncherStatusRequest request;
  LauncherStatusResponse response;
  if (!launcher->call(STATUS, request, &response)) {
    return book.skip(state, key, "no STATUS response");
  }
  if (!bare) {
    book.time(state, key, [&](std::string* error) {
      if (launcher->exchange(STATUS, &request) != nullptr) return true;
      *error = "no STATUS response";
      return false;
    });
    return;
  }
  // The very bytes the launcher answers with. Where the scheduler puts a fresh echo process
  // changes its round trip by up to three times, so the run is split over a few of them and
  // the fastest median counts: the strictest yardstick.
  const Message::Parser reply(STATUS, RESPONSE_OK, &response);
  const std::string replyBytes(reinterpret_cast<const char*>(reply.bytes()), reply.size());
  constexpr int kEchoes = 3;
  const int64_t perEcho = std::max<int64_t>(1, state.max_iterations / kEchoes);
  std::unique_ptr<BareEcho> echo;
  std::vector<double> samples;
  double fastest = 0;
  for (auto _ : state) {
    if (echo == nullptr || static_cast<int64_t>(samples.size()) == perEcho) {
      if (!samples.empty()) {
        book.record(key, samples);
        const double median = book.median(key);
        if (fastest == 0 || median < fastest) fastest = median;
        samples.clear();
      }
      echo.reset();  // before the next fork, which would otherwise inherit its driver end
      echo = std::make_unique<BareEcho>(replyBytes);
      if (echo->connection() == nullptr) return book.skip(state, key, "no loopback connection");
    }
    const auto begin = std::chrono::steady_clock::now();
    if (!echo->connection()->sendRequest(STATUS, &request) ||
        echo->connection()->receive() == nullptr) {
      return book.skip(state, key, "no echo");
    }
    samples.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    state.SetIterationTime(samples.back());
  }
  book.record(key, samples);
  if (fastest > 0 && fastest < book.median(key)) book.recordValue(key, fastest);
}

void Crashlog(benchmark::State& state, bool pageReads) {
  SampleBook& book = SampleBook::instance();
  const std::string key = std::string("crashlog/") + (pageReads ? "pages" : "words");
  if (crashed == nullptr) return book.skip(state, key, "the crashing target did not run");
  book.time(state, key, [&](std::string*) {
    CrashlogBuffer buffer;
    if (pageReads) {
      WriteCrashlog(crashed->tid(), &buffer, crashed->signal());
    } else {
      PtraceMemoryReader memory(crashed->tid());
      WriteCrashlogUsing(crashed->tid(), &memory, &buffer, crashed->signal());
    }
    benchmark::DoNotOptimize(buffer.data());
    return true;
  });
}

// The launcher's resident memory once it has been idle for a while after an unknown screenshot
// of a text screen, and right after one, on an X server and a launcher of its own; each
// iteration times the screenshot that ends an idle spell.
constexpr int kIdleSpellMs = 2000;
const Resolution kHuge = {7680, 4320};

std::string IdleKey(const Resolution& resolution, const char* what) {
  return "memory/" + resolution.name() + "/" + what;
}

void IdleMemory(benchmark::State& state, Resolution resolution) {
  SampleBook& book = SampleBook::instance();
  const std::string key = IdleKey(resolution, "idle_after_screenshot");
  XvfbServer server(resolution.name() + "x24");
  if (!server.running()) return book.skip(state, key, "no Xvfb");
  if (!PaintRoot(server.displayName(),
                 MakeScreenContent(ScreenContent::kText, resolution.width, resolution.height))) {
    return book.skip(state, key, "cannot paint the root window");
  }
  LauncherSession launcher(server.displayName());
  const std::string error = StartSession(&launcher);
  if (!error.empty()) return book.skip(state, key, error);
  const pid_t pid = launcher.launcherPid();
  LauncherScreenshotRequest request;
  LauncherScreenshotResponse response;
  const auto screenshot = [&] {
    return launcher.call(SCREENSHOT, request, &response) && !response.imagedata().empty();
  };
  // The first screenshot also opens the display: untimed.
  if (!screenshot()) return book.skip(state, key, "no PNG in the screenshot response");
  std::vector<double> idle, atOnce, times;
  for (auto _ : state) {
    SleepMs(kIdleSpellMs);
    idle.push_back(static_cast<double>(StatusBytes(pid, "VmRSS")));
    const auto begin = std::chrono::steady_clock::now();
    if (!screenshot()) return book.skip(state, key, "no PNG in the screenshot response");
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    state.SetIterationTime(times.back());
    atOnce.push_back(static_cast<double>(StatusBytes(pid, "VmRSS")));
  }
  book.record(key, idle);
  book.record(IdleKey(resolution, "after_screenshot"), atOnce);
  book.record(IdleKey(resolution, "screenshot_after_idle"), times);
}

void RegisterAll() {
  // First, while this process and the launcher are small: a fork copies the parent's page
  // tables, and the screens painted below take a hundred megabytes. The bare code goes first
  // of all, before the launcher's measure paints a screen.
  Register("start_stop/bare", 41, StartStop, true);
  Register("start_stop/launcher", 41, StartStop, false);
  Register("status/launcher", 3001, StatusRoundTrip, false);
  Register("status/echo", 3001, StatusRoundTrip, true);
  Register("crashlog/pages", 51, Crashlog, true);
  Register("crashlog/words", 11, Crashlog, false);
  RegisterModuleMemoryMeasures();
  for (const Resolution& resolution : kResolutions) {
    const int launcherRuns = resolution.large() ? 9 : 15;
    const int peerRuns = resolution.large() ? 5 : 7;
    for (const Content& content : kContents) {
      const std::string suffix = resolution.name() + "/" + content.name;
      for (const Screenshot& kind : kScreenshots) {
        const int runs = kind.known ? 2 * launcherRuns : launcherRuns;
        const std::string prefix = kind.name() + "/" + suffix + "/";
        Register(prefix + "launcher", runs, LauncherScreenshot, resolution, content, kind);
        Register(prefix + "floor", runs, Floor, resolution, content, kind);
      }
      for (const Peer& peer : kScreenshotPeers) {
        Register("unknown/" + suffix + "/" + peer.program, peerRuns, PeerScreenshot, resolution,
                 content, peer, "unknown");
      }
    }
  }
  RegisterDelayedAckMeasures();
  for (const Resolution& resolution : {kLarge, kHuge}) {
    Register("memory_idle/" + resolution.name(), 3, IdleMemory, resolution);
  }
  Register("desktop/" + kSmall.name(), 31, Desktop);
}

// "12.3x ahead" when the launcher is faster, "0.8x ahead" when not.
std::string Ahead(double alternative, double launcher) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1fx ahead", launcher > 0 ? alternative / launcher : 0);
  return text;
}

std::string Of(double launcher, double yardstick, const char* what) {
  char text[40];
  std::snprintf(text, sizeof(text), "%.2fx %s", yardstick > 0 ? launcher / yardstick : 0, what);
  return text;
}

ResultsTable::Alternative Alternative(const std::string& name, const std::string& key,
                                      double launcher, bool yardstick) {
  const SampleBook& book = SampleBook::instance();
  ResultsTable::Alternative alternative;
  alternative.name = name;
  alternative.value = book.median(key);
  alternative.skipped = alternative.value > 0 ? "" : book.skipReason(key);
  if (alternative.value <= 0 && alternative.skipped.empty()) alternative.skipped = "not run";
  alternative.ratio =
      yardstick ? Of(launcher, alternative.value, "of it") : Ahead(alternative.value, launcher);
  return alternative;
}

ResultsTable::Row LauncherRow(const std::string& measure, const std::string& key) {
  const SampleBook& book = SampleBook::instance();
  ResultsTable::Row row;
  row.measure = measure;
  row.launcher = book.median(key);
  if (row.launcher <= 0) {
    row.skipped = book.skipReason(key);
    if (row.skipped.empty()) row.skipped = "not run";
  }
  return row;
}

ResultsTable::Goal WithinGoal(const ResultsTable::Row& row, const ResultsTable::Alternative& of,
                              double factor, const char* what) {
  char text[64];
  std::snprintf(text, sizeof(text), "<= %gx %s", factor, what);
  return {text, row.skipped.empty() && of.skipped.empty() && row.launcher <= factor * of.value};
}

// A screenshot row. The peers do not care whether the screen changed, so the unchanged and the
// changed rows of a size and content compare with the same peer medians; each row's floor was
// measured as its launcher figure was.
ResultsTable::Row ScreenshotRow(const Resolution& resolution, const Content& content,
                                Screenshot kind) {
  ResultsTable::Row row =
      LauncherRow(std::string("screenshot ") + (kind.known ? "known " : "unknown ") +
                      resolution.name() + " " + content.name + kind.label(),
                  Key(kind.name(), resolution, content, "launcher"));
  const SampleBook& book = SampleBook::instance();
  double fastestPeer = 0;
  bool anyPeer = false;
  for (const Peer& peer : kScreenshotPeers) {
    // xwd | md5sum is the whole-command way to learn whether a screen is a known one.
    if (kind.known && std::string(peer.name) != kDigestPeer.name) continue;
    const std::string key = Key("unknown", resolution, content, peer.name);
    if (!book.ran(key)) continue;
    anyPeer = true;
    row.alternatives.push_back(Alternative(peer.name, key, row.launcher, false));
    const double value = row.alternatives.back().value;
    if (value > 0 && (fastestPeer == 0 || value < fastestPeer)) fastestPeer = value;
  }
  // Every screenshot, the known-screen check included, has to be well ahead of every whole
  // command.
  if (anyPeer) {
    row.goals.push_back({">= 3x ahead of the fastest peer",
                         row.skipped.empty() && fastestPeer >= 3 * row.launcher});
  }
  const std::string floorKey = Key(kind.name(), resolution, content, "floor");
  if (book.ran(floorKey)) {
    row.alternatives.push_back(Alternative("floor", floorKey, row.launcher, true));
    row.goals.push_back(
        WithinGoal(row, row.alternatives.back(), kind.known ? 1.2 : 1.3, "of the floor"));
  }
  if (kind.changed()) {
    // A changed screen has to be digested whole from the first changed row on: grab plus one
    // MD5 pass, one after the other, is the serial work any design does (the known floor of
    // the same change, measured in this run).
    const Screenshot digestOnly = {true, kind.change};
    row.alternatives.push_back(Alternative(
        "grab + MD5", Key(digestOnly.name(), resolution, content, "floor"), row.launcher, true));
    row.goals.push_back(
        WithinGoal(row, row.alternatives.back(), kind.known ? 1.15 : 1.25, "of grab + MD5"));
  }
  return row;
}

// The table of what ran: a measure that --benchmark_filter left out has no row, and a row has
// only the alternatives that ran with it (a skipped one stays, with its reason).
ResultsTable BuildTable() {
  const SampleBook& book = SampleBook::instance();
  ResultsTable table;
  for (bool known : {false, true}) {
    for (const Resolution& resolution : kResolutions) {
      for (const Content& content : kContents) {
        for (const Screenshot& kind : kScreenshots) {
          if (kind.known != known || !book.ran(Key(kind.name(), resolution, content, "launcher"))) {
            continue;
          }
          table.add(ScreenshotRow(resolution, content, kind));
        }
      }
    }
  }
  table.note(
      "unchanged: every grab sees the screen of the launcher's previous grab; changed: before "
      "each request the screen switches between the content and a variant of it with the "
      "bottom (or the top) text line inverted, so every grab differs from the one before. The "
      "peers are measured once for all three. grab + MD5: the fetch, the conversion and one MD5 "
      "pass over the frame, one after the other, with no PNG.");
  if (book.ran("desktop/known")) {
    for (bool known : {true, false}) {
      ResultsTable::Row row =
          LauncherRow(std::string("screenshot ") + (known ? "known " : "unknown ") + kSmall.name() +
                          " terminal desktop, background repainted",
                      known ? "desktop/known" : "desktop/unknown");
      row.alternatives.push_back(
          Alternative("copy + fastest MD5", "desktop/floor", row.launcher, true));
      if (known) row.goals.push_back(WithinGoal(row, row.alternatives.back(), 1.15, "of it"));
      table.add(row);
    }
    ResultsTable::Row md5 = LauncherRow("MD5 of a " + kSmall.name() + " RGB frame", "desktop/md5");
    md5.alternatives.push_back(
        Alternative("crypto library's MD5", "desktop/crypto_md5", md5.launcher, true));
    md5.goals.push_back(WithinGoal(md5, md5.alternatives.back(), 1.05, "of it"));
    table.add(md5);
    table.note(
        "terminal desktop: four terminal windows on a flat background whose colour changes "
        "before each request, so every grab differs from the one before from its first row on. "
        "copy + fastest MD5: one memory copy of the frame (4 bytes a pixel) and the faster of "
        "the launcher's MD5 and the crypto library's over its RGB bytes, taking turns with the "
        "launcher's requests.");
  }
  // START alone, STOP alone, and the whole cycle, each against the bare code doing the same
  // on one thread of its own.
  const struct {
    const char* key;
    const char* measure;
    const char* bare;
  } kPhases[] = {{"start", "START to RUNNING", "bare fork+trace+exec"},
                 {"stop", "STOP of a running target", "bare SIGTERM+reap"},
                 {"startstop", "START and STOP, one cycle", "bare fork+trace+exec+SIGTERM+reap"}};
  for (const auto& phase : kPhases) {
    if (!book.ran(std::string(phase.key) + "/launcher")) continue;
    ResultsTable::Row row = LauncherRow(phase.measure, std::string(phase.key) + "/launcher");
    row.alternatives.push_back(
        Alternative(phase.bare, std::string(phase.key) + "/bare", row.launcher, true));
    row.goals.push_back(WithinGoal(row, row.alternatives.back(), 1.5, "of bare"));
    table.add(row);
  }
  if (book.ran("status/launcher")) {
    ResultsTable::Row row = LauncherRow("STATUS round trip", "status/launcher");
    row.alternatives.push_back(Alternative("bare echo loop", "status/echo", row.launcher, true));
    row.goals.push_back(WithinGoal(row, row.alternatives.back(), 1.5, "of the echo"));
    table.add(row);
  }
  if (book.ran("crashlog/pages")) {
    ResultsTable::Row row = LauncherRow("crash log, 1000 heap pointers", "crashlog/pages");
    row.alternatives.push_back(Alternative("word reads", "crashlog/words", row.launcher, false));
    const ResultsTable::Alternative& words = row.alternatives.back();
    row.goals.push_back({">= 10x ahead of word reads", row.skipped.empty() &&
                                                           words.skipped.empty() &&
                                                           words.value >= 10 * row.launcher});
    row.goals.push_back({"identical text", book.median("crashlog/identical") > 0});
    table.add(row);
  }
  if (book.ran("memory/" + kLarge.name() + "/peak")) {
    ResultsTable::Row row;
    row.measure = "memory, peak (VmHWM) at " + kLarge.name();
    row.unit = ResultsTable::Unit::kBytes;
    row.launcher = book.median("memory/" + kLarge.name() + "/peak");
    ResultsTable::Alternative frame;
    frame.name = "one RGB frame";
    frame.value = kLarge.rgbBytes();
    frame.ratio = Of(row.launcher, frame.value, "frames");
    row.alternatives.push_back(frame);
    const double idle = book.median("memory/" + kLarge.name() + "/idle");
    ResultsTable::Alternative idleAlternative;
    idleAlternative.name = "launcher idle (VmRSS)";
    idleAlternative.value = idle;
    idleAlternative.skipped = idle > 0 ? "" : "not measured";
    idleAlternative.ratio = Of(idle, frame.value, "frames");
    row.alternatives.push_back(idleAlternative);
    row.goals.push_back({"< 3 RGB frames", row.skipped.empty() && row.launcher < 3 * frame.value});
    table.add(row);
  }
  AddDelayedAckRows(&table);
  AddModuleMemoryRows(&table);
  for (const Resolution& resolution : {kLarge, kHuge}) {
    const std::string key = IdleKey(resolution, "idle_after_screenshot");
    if (!book.ran(key)) continue;
    const std::string after =
        std::to_string(kIdleSpellMs / 1000) + " s idle after an unknown " + resolution.name();
    ResultsTable::Row memory = LauncherRow("memory (VmRSS) " + after + " text screenshot", key);
    memory.unit = ResultsTable::Unit::kBytes;
    memory.alternatives.push_back(Alternative(
        "right after one", IdleKey(resolution, "after_screenshot"), memory.launcher, true));
    ResultsTable::Alternative frame;
    frame.name = "one RGB frame";
    frame.value = resolution.rgbBytes();
    frame.ratio = Of(memory.launcher, frame.value, "frames");
    memory.alternatives.push_back(frame);
    // The last grab's pixels stay for the next comparison; the shared segment does not.
    memory.goals.push_back(
        {"< 1.5 RGB frames", memory.skipped.empty() && memory.launcher < 1.5 * frame.value});
    table.add(memory);
    // What giving the segment back costs the screenshot that ends the idle spell.
    ResultsTable::Row first =
        LauncherRow("screenshot unknown " + resolution.name() + " text, after " +
                        std::to_string(kIdleSpellMs / 1000) + " s idle",
                    IdleKey(resolution, "screenshot_after_idle"));
    const std::string backToBack = Key("unknown", resolution, kContents[0], "launcher");
    if (book.ran(backToBack)) {
      first.alternatives.push_back(Alternative("back to back", backToBack, first.launcher, true));
    }
    table.add(first);
  }
  return table;
}

std::string Today() {
  char text[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(text, sizeof(text), "%Y-%m-%d", std::localtime(&now));
  return text;
}

// Takes --results=FILE and --markdown=FILE out of argv, leaving the benchmark's own flags.
std::string TakeFlag(int* argc, char** argv, const std::string& flag) {
  std::string value;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string argument = argv[i];
    if (argument.compare(0, flag.size() + 3, "--" + flag + "=") == 0) {
      value = argument.substr(flag.size() + 3);
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string resultsPath = TakeFlag(&argc, argv, "results");
  const std::string markdownPath = TakeFlag(&argc, argv, "markdown");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  char scratch[] = "/tmp/zdv-bench-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  scratchDir = scratch;

  // The crash-log target must be traced by this thread, which runs the benchmarks.
  CrashedTarget target;
  if (target.start(TargetPath("crashlog_heap_pointers_target"))) {
    crashed = &target;
    PtraceMemoryReader words(target.tid());
    if (target.crashlog() == target.crashlog(&words)) {
      SampleBook::instance().recordValue("crashlog/identical", 1);
    }
  }

  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  // The large screen's launcher took only screenshots: its high-water mark is their peak.
  std::string error;
  if (LauncherSession* large = stage.launcher(kLarge, &error)) {
    SampleBook::instance().recordValue(
        "memory/" + kLarge.name() + "/peak",
        static_cast<double>(StatusBytes(large->launcherPid(), "VmHWM")));
  }
  stage.stop();
  StopDelayedAckMeasures();
  benchmark::Shutdown();
  if (std::system(("rm -rf " + scratchDir).c_str()) != 0) {
    std::fprintf(stderr, "cannot remove %s\n", scratchDir.c_str());
  }

  const ResultsTable table = BuildTable();
  table.print(stdout);
  const int cores = UsableCores();
  if (!resultsPath.empty() && !table.writeJson(resultsPath, cores, Today())) {
    std::fprintf(stderr, "cannot write %s\n", resultsPath.c_str());
    return 1;
  }
  if (!markdownPath.empty()) {
    std::ofstream markdown(markdownPath);
    markdown << table.markdown(cores, Today());
  }
  return 0;
}
