// Screen capture stages on private Xvfb screens of 1920x1080 and 3840x2160 showing text-like,
// photo-like and flat content: fetching the root window through the socket (XGetImage) and
// through MIT-SHM, the whole grab (fetch and conversion) both ways, the conversion to RGB by
// XGetPixel and by the direct loops (on screens of depth 16 and 30 as well), and the MD5 digest.
// Then a screen that changed since the last grab (its top text line inverted every other time): the
// grab session's grab and digest, and its grab, digest and PNG, against a grab plus one MD5 pass
// done one after the other (the serial work no design avoids). Last, learning the root
// window's size at a grab: an XGetGeometry round trip against the queued ConfigureNotify
// events. A ratio table follows the usual output.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/screen_variants.h"
#include "capture/grab_session.h"
#include "capture/md5_context.h"
#include "capture/screen_pixel_format.h"
#include "capture/shm_image.h"
#include "capture/x11_capture.h"
#include "capture/ximage_conversion.h"
#include "tests/support/root_painter.h"
#include "tests/support/xvfb_server.h"

namespace {

// Xlib's default handler ends the benchmark on a broken connection: no loss is ever marked.
const bool kNeverLost = false;

struct Resolution {
  int width;
  int height;
  std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

const Resolution kResolutions[] = {{1920, 1080}, {3840, 2160}};
const struct {
  ScreenContent content;
  const char* name;
} kContents[] = {{ScreenContent::kText, "text"},
                 {ScreenContent::kPhoto, "photo"},
                 {ScreenContent::kFlat, "flat"}};

// One server per resolution and depth, started on first use and repainted only when the
// content changes.
class Screens {
 public:
  // The display name, or null when the server could not be started.
  const char* show(const Resolution& resolution, ScreenContent content, int depth = 24) {
    const int key = resolution.width * 100 + depth;
    std::unique_ptr<XvfbServer>& server = servers[key];
    if (server == nullptr) {
      server = std::make_unique<XvfbServer>(resolution.name() + "x" + std::to_string(depth));
      shown[key] = -1;
    }
    if (!server->running()) return nullptr;
    if (shown[key] != static_cast<int>(content)) {
      if (!PaintRoot(server->displayName(),
                     MakeScreenContent(content, resolution.width, resolution.height))) {
        return nullptr;
      }
      shown[key] = static_cast<int>(content);
    }
    return server->displayName().c_str();
  }

 private:
  std::map<int, std::unique_ptr<XvfbServer>> servers;
  std::map<int, int> shown;
};

Screens screens;

int64_t ScreenBytes(const Resolution& resolution) {
  return int64_t{resolution.width} * resolution.height * 3;
}

void FetchSocket(benchmark::State& state, Resolution resolution, ScreenContent content) {
  const char* name = screens.show(resolution, content);
  Display* display = name != nullptr ? XOpenDisplay(name) : nullptr;
  if (display == nullptr) return state.SkipWithError("no X server");
  Window root = DefaultRootWindow(display);
  for (auto _ : state) {
    XImage* image =
        XGetImage(display, root, 0, 0, resolution.width, resolution.height, AllPlanes, ZPixmap);
    benchmark::DoNotOptimize(image->data);
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  state.SetBytesProcessed(state.iterations() * ScreenBytes(resolution));
}

void FetchShm(benchmark::State& state, Resolution resolution, ScreenContent content) {
  const char* name = screens.show(resolution, content);
  Display* display = name != nullptr ? XOpenDisplay(name) : nullptr;
  if (display == nullptr) return state.SkipWithError("no X server");
  {
    std::unique_ptr<ShmImage> shm = ShmImage::create(
        display, DefaultScreenOfDisplay(display), resolution.width, resolution.height, &kNeverLost);
    if (shm == nullptr) {
      state.SkipWithError("no MIT-SHM");
    } else {
      for (auto _ : state) benchmark::DoNotOptimize(shm->fetch(DefaultRootWindow(display)));
    }
  }
  XCloseDisplay(display);
  state.SetBytesProcessed(state.iterations() * ScreenBytes(resolution));
}

void Grab(benchmark::State& state, Resolution resolution, ScreenContent content, bool shm) {
  const char* name = screens.show(resolution, content);
  if (name == nullptr) return state.SkipWithError("no X server");
  std::unique_ptr<X11Capture> source = X11Capture::open(name, shm);
  if (source == nullptr) return state.SkipWithError("cannot open the display");
  if (source->usesSharedMemory() != shm) return state.SkipWithError("no MIT-SHM");
  GrabSession session(std::move(source));
  for (auto _ : state) benchmark::DoNotOptimize(session.grab(false));
  state.SetBytesProcessed(state.iterations() * ScreenBytes(resolution));
}

// What learning the root window's size costs a grab: asking the server (a round trip) against
// taking the ConfigureNotify events already queued, as the capture does before and after each
// fetch.
void RootSize(benchmark::State& state, bool roundTrip) {
  const char* name = screens.show(kResolutions[0], ScreenContent::kFlat);
  Display* display = name != nullptr ? XOpenDisplay(name) : nullptr;
  if (display == nullptr) return state.SkipWithError("no X server");
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, StructureNotifyMask);
  for (auto _ : state) {
    if (roundTrip) {
      Window rootOfRoot;
      int x, y;
      unsigned width, height, border, depth;
      benchmark::DoNotOptimize(
          XGetGeometry(display, root, &rootOfRoot, &x, &y, &width, &height, &border, &depth));
    } else {
      XEvent event;
      while (XCheckTypedWindowEvent(display, root, ConfigureNotify, &event)) {
      }
    }
  }
  XCloseDisplay(display);
}

void Convert(benchmark::State& state, Resolution resolution, ScreenContent content, bool direct,
             int depth) {
  const char* name = screens.show(resolution, content, depth);
  Display* display = name != nullptr ? XOpenDisplay(name) : nullptr;
  if (display == nullptr) return state.SkipWithError("no X server");
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, resolution.width,
                            resolution.height, AllPlanes, ZPixmap);
  const PixelFormat format = ReadScreenPixelFormat(display, DefaultScreenOfDisplay(display));
  std::vector<uint8_t> rgb(static_cast<size_t>(ScreenBytes(resolution)));
  for (auto _ : state) {
    if (direct) {
      ConvertXImage(*image, format, rgb.data());
    } else {
      ConvertXImagePerPixel(*image, format, rgb.data());
    }
    benchmark::DoNotOptimize(rgb.data());
  }
  XDestroyImage(image);
  XCloseDisplay(display);
  state.SetBytesProcessed(state.iterations() * ScreenBytes(resolution));
}

void Md5(benchmark::State& state, Resolution resolution, ScreenContent content) {
  const std::vector<uint8_t> rgb = MakeScreenContent(content, resolution.width, resolution.height);
  for (auto _ : state) {
    Md5Context context;
    context.md5Append(rgb.data(), static_cast<int32_t>(rgb.size()));
    uint8_t digest[16];
    context.md5Finish(digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * ScreenBytes(resolution));
}

// Shows the content and its top-changed variant in turn, untimed, before each timed grab.
class Alternation {
 public:
  Alternation(benchmark::State& state, Resolution resolution, ScreenContent content)
      : state(state), variants(content, resolution.width, resolution.height) {
    name = screens.show(resolution, content);
  }
  const char* display() const { return name; }
  // The display changed to the other variant; false when painting failed.
  bool next() {
    state.PauseTiming();
    shown = shown == 0 ? ScreenVariants::kTopLineInverted : 0;
    const bool painted = PaintRoot(name, variants.rgb(shown));
    state.ResumeTiming();
    return painted;
  }
  const std::string& digest() const { return variants.digest(shown); }

 private:
  benchmark::State& state;
  ScreenVariants variants;
  const char* name = nullptr;
  int shown = 0;
};

// Grab plus MD5, one after the other, of a changed screen: fetch through MIT-SHM, the direct
// conversion, one MD5 pass.
void ChangedFloor(benchmark::State& state, Resolution resolution, ScreenContent content) {
  Alternation screen(state, resolution, content);
  Display* display = screen.display() != nullptr ? XOpenDisplay(screen.display()) : nullptr;
  if (display == nullptr) return state.SkipWithError("no X server");
  {
    std::unique_ptr<ShmImage> shm = ShmImage::create(
        display, DefaultScreenOfDisplay(display), resolution.width, resolution.height, &kNeverLost);
    const PixelFormat format = ReadScreenPixelFormat(display, DefaultScreenOfDisplay(display));
    std::vector<uint8_t> rgb(static_cast<size_t>(ScreenBytes(resolution)));
    if (shm == nullptr) state.SkipWithError("no MIT-SHM");
    for (auto _ : state) {
      if (shm == nullptr || !screen.next()) break;
      const XImage* image = shm->fetch(DefaultRootWindow(display));
      if (image == nullptr) return state.SkipWithError("no image");
      ConvertXImage(*image, format, rgb.data());
      if (Md5DigestTextOf(rgb.data(), rgb.size()) != screen.digest()) {
        return state.SkipWithError("wrong digest");
      }
    }
  }
  XCloseDisplay(display);
}

// The session's grab of a changed screen with its digest, and with the PNG when withPng (as a
// screenshot without a time limit makes it).
void ChangedSession(benchmark::State& state, Resolution resolution, ScreenContent content,
                    bool withPng) {
  Alternation screen(state, resolution, content);
  std::unique_ptr<X11Capture> source =
      screen.display() != nullptr ? X11Capture::open(screen.display()) : nullptr;
  if (source == nullptr || !source->usesSharedMemory()) return state.SkipWithError("no MIT-SHM");
  GrabSession session(std::move(source));
  std::string png;
  for (auto _ : state) {
    if (!screen.next()) return state.SkipWithError("cannot paint");
    if (!session.grab(withPng) || session.digest() != screen.digest() ||
        (withPng && !session.encode(&png))) {
      return state.SkipWithError("a step failed");
    }
  }
}

// Prints as usual and keeps each benchmark's real time for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!run.error_occurred) times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }

  void printRatios() const {
    std::printf("\n%-16s %-6s %12s %12s %14s %12s %14s\n", "changed screen", "", "grab+md5",
                "session", "session/floor", "+png", "+png/floor");
    for (const Resolution& resolution : kResolutions) {
      for (const auto& content : kContents) {
        const std::string suffix = "/" + resolution.name() + "/" + content.name;
        const std::string floor = "changed/grab+md5" + suffix;
        std::printf("%-16s %-6s %10.2fms %10.2fms %13.2fx %10.2fms %13.2fx\n",
                    resolution.name().c_str(), content.name, time(floor),
                    time("changed/session" + suffix), ratio("changed/session" + suffix, floor),
                    time("changed/session+png" + suffix),
                    ratio("changed/session+png" + suffix, floor));
      }
    }
    std::printf("\n%-16s %-6s %12s %12s %14s %14s %16s %10s\n", "screen", "", "fetch sock",
                "fetch shm", "sock/shm", "grab sock/shm", "XGetPixel/direct", "md5 ms");
    for (const Resolution& resolution : kResolutions) {
      for (const auto& content : kContents) {
        const std::string suffix = "/" + resolution.name() + "/" + content.name;
        std::printf(
            "%-16s %-6s %10.2fms %10.2fms %13.1fx %13.1fx %15.1fx %10.2f\n",
            resolution.name().c_str(), content.name, time("fetch/socket" + suffix),
            time("fetch/shm" + suffix), ratio("fetch/socket" + suffix, "fetch/shm" + suffix),
            ratio("grab/socket" + suffix, "grab/shm" + suffix),
            ratio("convert/XGetPixel" + suffix, "convert/direct" + suffix), time("md5" + suffix));
      }
    }
    std::printf("\n%-16s %-6s %12s %12s %12s %16s %16s\n", "conversion", "", "direct 24",
                "direct 16", "direct 30", "XGetPixel/16", "XGetPixel/30");
    for (const Resolution& resolution : kResolutions) {
      for (const auto& content : kContents) {
        const std::string suffix = "/" + resolution.name() + "/" + content.name;
        std::printf("%-16s %-6s %10.2fms %10.2fms %10.2fms %15.1fx %15.1fx\n",
                    resolution.name().c_str(), content.name, time("convert/direct" + suffix),
                    time("convert/direct/depth16" + suffix),
                    time("convert/direct/depth30" + suffix),
                    ratio("convert/XGetPixel/depth16" + suffix, "convert/direct/depth16" + suffix),
                    ratio("convert/XGetPixel/depth30" + suffix, "convert/direct/depth30" + suffix));
      }
    }
    std::printf("\nroot size per grab: XGetGeometry %.2f us, queued events %.2f us (%.1fx)\n",
                time("size/XGetGeometry"), time("size/events"),
                ratio("size/XGetGeometry", "size/events"));
  }

 private:
  double time(const std::string& name) const {
    auto found = times.find(name);
    return found == times.end() ? 0 : found->second;
  }
  double ratio(const std::string& slow, const std::string& fast) const {
    return time(fast) > 0 ? time(slow) / time(fast) : 0;
  }

  std::map<std::string, double> times;
};

}  // namespace

template <typename... Arguments>
void Register(const std::string& name, Arguments... arguments) {
  benchmark::RegisterBenchmark(name.c_str(), arguments...)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.3)
      ->UseRealTime();
}

int main(int argc, char** argv) {
  for (const Resolution& resolution : kResolutions) {
    for (const auto& content : kContents) {
      const std::string suffix = "/" + resolution.name() + "/" + content.name;
      const ScreenContent shown = content.content;
      Register("fetch/socket" + suffix, FetchSocket, resolution, shown);
      Register("fetch/shm" + suffix, FetchShm, resolution, shown);
      Register("grab/socket" + suffix, Grab, resolution, shown, false);
      Register("grab/shm" + suffix, Grab, resolution, shown, true);
      Register("convert/XGetPixel" + suffix, Convert, resolution, shown, false, 24);
      Register("convert/direct" + suffix, Convert, resolution, shown, true, 24);
      // The 5-6-5 loop, and masks of 10 bits, which no byte copy serves.
      for (int depth : {16, 30}) {
        const std::string deep = "/depth" + std::to_string(depth) + suffix;
        Register("convert/XGetPixel" + deep, Convert, resolution, shown, false, depth);
        Register("convert/direct" + deep, Convert, resolution, shown, true, depth);
      }
      Register("md5" + suffix, Md5, resolution, shown);
      Register("changed/grab+md5" + suffix, ChangedFloor, resolution, shown);
      Register("changed/session" + suffix, ChangedSession, resolution, shown, false);
      Register("changed/session+png" + suffix, ChangedSession, resolution, shown, true);
    }
  }
  for (bool roundTrip : {true, false}) {
    benchmark::RegisterBenchmark(roundTrip ? "size/XGetGeometry" : "size/events", RootSize,
                                 roundTrip)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.3)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
