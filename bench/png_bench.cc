// PNG encoding of screens: the shipped encoder against libpng at zlib level 6 (its default,
// with its adaptive filters) for size, in the same run and on as many threads as the shipped
// encoder uses (run under taskset to limit the cores), and for time against the same encoder
// with every band deflated by ISA-L (isal_bands, as it was before bands of repeating content
// went to the lazy deflater). Beside them, on the same bands, each timed against isal_bands:
// every single filter at level 1, the per-row choice without unfiltered bands, the shipped
// choice at the slower ISA-L levels, and the bands deflated by zlib at level 6 (libpng's
// matcher on the launcher's bands). After the usual output, a table per screen shows each
// variant's time against isal_bands' and its size against libpng's. On a shared machine,
// --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true gives medians of
// interleaved runs, which drift alike.

#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/pixel_view.h"
#include "capture/png_band_set.h"
#include "capture/png_chunk.h"
#include "capture/png_row_filter.h"
#include "capture/png_stream.h"
#include "capture/png_writer.h"
#include "tests/support/screen_scenes.h"

namespace {

enum class Kind { kDesktop, kText, kPhoto, kFlat, kScene };

struct Screen {
  const char* name;
  uint64_t width;
  uint64_t height;
  Kind kind;
  ScreenScene scene = ScreenScene::kXterms;  // for Kind::kScene
};

const Screen kScreens[] = {
    {"desktop_1920x1080", 1920, 1080, Kind::kDesktop},
    {"text_1920x1080", 1920, 1080, Kind::kText},
    {"photo_1920x1080", 1920, 1080, Kind::kPhoto},
    {"flat_1920x1080", 1920, 1080, Kind::kFlat},
    {"desktop_3840x2160", 3840, 2160, Kind::kDesktop},
    {"text_3840x2160", 3840, 2160, Kind::kText},
    {"photo_3840x2160", 3840, 2160, Kind::kPhoto},
    {"flat_3840x2160", 3840, 2160, Kind::kFlat},
    // Screens as test machines show them, whose glyphs repeat pixel for pixel.
    {"editor_aa_1920x1080", 1920, 1080, Kind::kScene, ScreenScene::kEditorAntialiased},
    {"term_bitmap_1920x1080", 1920, 1080, Kind::kScene, ScreenScene::kTerminalBitmap},
    {"xterms_1920x1080", 1920, 1080, Kind::kScene, ScreenScene::kXterms},
    {"dashboard_1920x1080", 1920, 1080, Kind::kScene, ScreenScene::kDashboard},
    {"photograph_1920x1080", 1920, 1080, Kind::kScene, ScreenScene::kPhotograph},
    {"xterms_3840x2160", 3840, 2160, Kind::kScene, ScreenScene::kXterms},
};

struct Pixels {
  uint64_t width;
  uint64_t height;
  std::vector<uint8_t> rgb;

  void put(uint64_t x, uint64_t y, const uint8_t colour[3]) {
    std::memcpy(&rgb[(y * width + x) * 3], colour, 3);
  }
  void fill(uint64_t left, uint64_t top, uint64_t right, uint64_t bottom, const uint8_t colour[3]) {
    for (uint64_t y = top; y < bottom && y < height; ++y) {
      for (uint64_t x = left; x < right && x < width; ++x) put(x, y, colour);
    }
  }
};

// Lines of anti-aliased glyph-like cells in a few inks over the rectangle, on what is there.
void PaintGlyphLines(Pixels* pixels, uint64_t left, uint64_t top, uint64_t right, uint64_t bottom,
                     std::mt19937* random) {
  constexpr int kGlyphWidth = 8;
  constexpr int kGlyphHeight = 14;
  constexpr int kGlyphs = 64;
  static uint8_t glyphs[kGlyphs][kGlyphHeight][kGlyphWidth];
  for (auto& glyph : glyphs) {
    for (int gy = 0; gy < kGlyphHeight; ++gy) {
      for (int gx = 0; gx < kGlyphWidth; ++gx) {
        const bool inBody = gy >= 2 && gy < 12 && gx >= 1 && gx < 7;
        const uint32_t r = (*random)() % 8;
        glyph[gy][gx] = !inBody ? 0 : r < 3 ? 255 : r < 5 ? static_cast<uint8_t>((*random)()) : 0;
      }
    }
  }
  const uint8_t inks[4][3] = {
      {0x20, 0x20, 0x20}, {0x00, 0x33, 0xB3}, {0xA3, 0x15, 0x15}, {0x00, 0x80, 0x00}};
  const uint64_t span = right - left;
  for (uint64_t y = top + 8; y + kGlyphHeight < bottom; y += kGlyphHeight + 4) {
    const uint64_t lineEnd = left + 16 + (*random)() % (span * 3 / 4);
    uint64_t x = left + 16 + ((*random)() % 4) * 4 * kGlyphWidth;  // indentation
    while (x + kGlyphWidth < lineEnd) {
      const uint8_t* ink = inks[(*random)() % 4];
      const uint32_t letters = 2 + (*random)() % 9;
      for (uint32_t l = 0; l < letters && x + kGlyphWidth < right; ++l, x += kGlyphWidth) {
        const auto& glyph = glyphs[(*random)() % kGlyphs];
        for (int gy = 0; gy < kGlyphHeight; ++gy) {
          for (int gx = 0; gx < kGlyphWidth; ++gx) {
            const int cover = glyph[gy][gx];
            const uint8_t* under = &pixels->rgb[((y + gy) * pixels->width + x + gx) * 3];
            uint8_t rgb[3];
            for (int c = 0; c < 3; ++c) {
              rgb[c] = static_cast<uint8_t>(under[c] - (under[c] - ink[c]) * cover / 255);
            }
            pixels->put(x + gx, y + gy, rgb);
          }
        }
      }
      x += kGlyphWidth;  // space between words
    }
  }
}

// An editor over the whole screen: a title bar, a side panel, text on white. Rendered UI.
void PaintText(Pixels* pixels) {
  std::mt19937 random(42);
  const uint8_t panel[3] = {0xEC, 0xEC, 0xEC};
  const uint8_t title[3] = {0x30, 0x4A, 0x70};
  const uint8_t paper[3] = {0xFF, 0xFF, 0xFF};
  const uint64_t width = pixels->width;
  const uint64_t height = pixels->height;
  pixels->fill(0, 0, width, height, panel);
  pixels->fill(0, 0, width, 28, title);
  pixels->fill(width / 8, 40, width, height, paper);
  PaintGlyphLines(pixels, width / 8, 40, width, height, &random);
}

// A wallpaper of soft gradients with a taskbar, icons and two overlapping windows, one of text
// and one with a picture.
void PaintDesktop(Pixels* pixels) {
  std::mt19937 random(3);
  const uint64_t width = pixels->width;
  const uint64_t height = pixels->height;
  for (uint64_t y = 0; y < height; ++y) {
    for (uint64_t x = 0; x < width; ++x) {
      const uint8_t rgb[3] = {static_cast<uint8_t>(40 + 60 * y / height),
                              static_cast<uint8_t>(70 + 50 * x / width + 30 * y / height),
                              static_cast<uint8_t>(120 + 80 * (x + y) / (width + height))};
      pixels->put(x, y, rgb);
    }
  }
  const uint8_t bar[3] = {0x22, 0x24, 0x2A};
  pixels->fill(0, height - 40, width, height, bar);
  for (uint64_t i = 0; i < 8; ++i) {
    const uint8_t icon[3] = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                             static_cast<uint8_t>(random())};
    pixels->fill(24, 24 + i * 96, 88, 88 + i * 96, icon);
    pixels->fill(8 + i * 48, height - 36, 40 + i * 48, height - 4, icon);
  }
  const uint8_t frame[3] = {0xDD, 0xDD, 0xE2};
  const uint8_t title[3] = {0x35, 0x84, 0xE4};
  const uint8_t paper[3] = {0xFF, 0xFF, 0xFF};
  const uint64_t left = width / 6;
  const uint64_t top = height / 10;
  pixels->fill(left, top, left + width / 2, top + height * 6 / 10, frame);
  pixels->fill(left, top, left + width / 2, top + 30, title);
  pixels->fill(left + 4, top + 34, left + width / 2 - 4, top + height * 6 / 10 - 4, paper);
  PaintGlyphLines(pixels, left + 4, top + 34, left + width / 2 - 4, top + height * 6 / 10 - 4,
                  &random);
  const uint64_t pictureLeft = width / 2;
  const uint64_t pictureTop = height * 4 / 10;
  pixels->fill(pictureLeft, pictureTop, pictureLeft + width * 4 / 10, height - 80, frame);
  pixels->fill(pictureLeft, pictureTop, pictureLeft + width * 4 / 10, pictureTop + 30, title);
  std::uniform_int_distribution<int> noise(-4, 4);
  for (uint64_t y = pictureTop + 34; y < height - 84; ++y) {
    for (uint64_t x = pictureLeft + 4; x < pictureLeft + width * 4 / 10 - 4; ++x) {
      uint8_t rgb[3];
      for (int c = 0; c < 3; ++c) {
        const double v = 120 + 80 * std::sin(x / 41.0 + c) * std::cos(y / 57.0) + noise(random);
        rgb[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
      pixels->put(x, y, rgb);
    }
  }
}

// Smooth shading in every channel with sensor-like noise on top.
void PaintPhoto(Pixels* pixels) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (uint64_t y = 0; y < pixels->height; ++y) {
    for (uint64_t x = 0; x < pixels->width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double v = 128 + 60 * std::sin(x / 97.0 + y / 53.0 + c) +
                         40 * std::sin(x / 31.0 - y / 71.0 + 2 * c) + noise(random);
        pixels->rgb[(y * pixels->width + x) * 3 + c] = static_cast<uint8_t>(v < 0     ? 0
                                                                            : v > 255 ? 255
                                                                                      : v);
      }
    }
  }
}

PixelView ScreenView(const Screen& screen) {
  static std::map<std::string, std::unique_ptr<Pixels>> cache;
  std::unique_ptr<Pixels>& pixels = cache[screen.name];
  if (!pixels) {
    pixels.reset(new Pixels{screen.width, screen.height,
                            std::vector<uint8_t>(screen.width * screen.height * 3)});
    switch (screen.kind) {
      case Kind::kDesktop:
        PaintDesktop(pixels.get());
        break;
      case Kind::kText:
        PaintText(pixels.get());
        break;
      case Kind::kPhoto:
        PaintPhoto(pixels.get());
        break;
      case Kind::kScene:
        pixels->rgb = PaintScreenScene(screen.scene, static_cast<int>(screen.width),
                                       static_cast<int>(screen.height));
        break;
      case Kind::kFlat: {
        const uint8_t colour[3] = {0x3A, 0x6E, 0xA5};
        pixels->fill(0, 0, screen.width, screen.height, colour);
        break;
      }
    }
  }
  return PixelView(pixels->rgb.data(), pixels->width, pixels->height);
}

void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

// libpng's defaults: zlib level 6, default strategy, its own choice of filter per row.
bool EncodeWithLibpng(PixelView image, std::vector<uint8_t>* out) {
  out->clear();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
               static_cast<png_uint_32>(image.height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  png_set_write_fn(png, out, AppendToVector, FlushNothing);
  png_write_info(png, info);
  for (uint64_t y = 0; y < image.height(); ++y) {
    png_write_row(png, image.data() + y * image.width() * 3);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// One filter for every row, as the encoder did before it chose per row.
template <PngFilter kFilter>
void FilterFixed(const uint8_t* row, const uint8_t* prior, size_t length, uint8_t* out) {
  FilterPngRow(kFilter, row, prior, length, out);
}

// The bands of a variant the encoder does not ship, on the shipped machinery: as many bytes as
// the file would have (signature, IHDR, zlib trailer and IEND are a fixed 49).
uint64_t EncodeVariant(PixelView image, const std::vector<PngRowFilter>& filters, int level,
                       PngLazyBands lazyBands, int threads) {
  constexpr uint64_t kFileFrame = 8 + 25 + 4 + 12;
  std::string file;
  file.reserve(PngBandSet::Room(image.width(), image.height()));
  PngBandSet bands(image, filters, level, lazyBands, threads, &file);
  bands.rowsReady(image.height());
  if (!bands.finish()) return 0;
  benchmark::DoNotOptimize(file.data());
  return file.size() + kFileFrame;
}

// The shipped encoder's bands, each filtered by filterRow and deflated by zlib at level 6 on a
// stream of its own (ended by a sync flush, as the shipped bands are), on threads threads: what
// libpng's lazy, chained matcher makes of the same bands, and what it costs. As many bytes as
// the file would have.
uint64_t EncodeBandsWithZlib(PixelView image, PngRowFilter filterRow, int threads) {
  constexpr uint64_t kFileFrame = 8 + 25 + 2 + 4 + 12;
  const uint64_t rowBytes = image.width() * 3;
  const uint64_t lineBytes = rowBytes + 1;
  const uint64_t bandRows = PngBandSet::BandRows(image.width());
  const uint64_t bandCount = (image.height() + bandRows - 1) / bandRows;
  std::vector<uint64_t> sizes(bandCount);
  std::atomic<uint64_t> next{0};
  const auto work = [&] {
    std::vector<uint8_t> filtered(bandRows * lineBytes);
    std::vector<uint8_t> out(compressBound(static_cast<uLong>(filtered.size())) + 64);
    for (uint64_t band; (band = next++) < bandCount;) {
      const uint64_t first = band * bandRows;
      const uint64_t rows = std::min(bandRows, image.height() - first);
      for (uint64_t row = first; row < first + rows; ++row) {
        const uint8_t* current = image.data() + row * rowBytes;
        filterRow(current, row == 0 ? nullptr : current - rowBytes, rowBytes,
                  &filtered[(row - first) * lineBytes]);
      }
      z_stream z{};
      deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      z.next_in = filtered.data();
      z.avail_in = static_cast<uInt>(rows * lineBytes);
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, band + 1 == bandCount ? Z_FINISH : Z_SYNC_FLUSH);
      const uint64_t deflated = out.size() - z.avail_out;
      deflateEnd(&z);
      benchmark::DoNotOptimize(out.data());
      sizes[band] = deflated + (deflated / kPngIdatLimit + 1) * kPngChunkOverhead;
    }
  };
  std::vector<std::thread> workers;
  for (int i = 1; i < threads; ++i) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  uint64_t total = kFileFrame;
  for (uint64_t size : sizes) total += size;
  return total;
}

void RecordSize(benchmark::State& state, uint64_t bytes) {
  state.counters["png_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(state.range(0)));
}

void BM_Libpng(benchmark::State& state, const Screen* screen) {
  const PixelView image = ScreenView(*screen);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    if (!EncodeWithLibpng(image, &out)) state.SkipWithError("libpng failed");
    benchmark::DoNotOptimize(out.data());
  }
  RecordSize(state, out.size());
}

void BM_Shipped(benchmark::State& state, const Screen* screen) {
  const PixelView image = ScreenView(*screen);
  uint64_t size = 0;
  for (auto _ : state) {
    PngWriter writer(image);
    if (!writer.write()) state.SkipWithError("encode failed");
    size = writer.size();
    benchmark::DoNotOptimize(writer.buffer());
  }
  RecordSize(state, size);
}

// level 0 stands for zlib at level 6, on filters' first alone.
void BM_Variant(benchmark::State& state, const Screen* screen, std::vector<PngRowFilter> filters,
                int level, PngLazyBands lazyBands) {
  const PixelView image = ScreenView(*screen);
  uint64_t size = 0;
  for (auto _ : state) {
    size = level == 0
               ? EncodeBandsWithZlib(image, filters.front(), PngStream::defaultThreads())
               : EncodeVariant(image, filters, level, lazyBands, PngStream::defaultThreads());
    if (size == 0) state.SkipWithError("encode failed");
  }
  RecordSize(state, size);
}

// The variants in the order they were registered, which the table keeps whatever order the
// runs come in (--benchmark_enable_random_interleaving shuffles them).
std::vector<std::string>& RegisteredVariants() {
  static std::vector<std::string> variants;
  return variants;
}

struct Result {
  double ms;
  double bytes;
};

// Prints the usual console lines, then per screen each variant's time next to isal_bands' and
// its size next to libpng's.
class SideBySideReporter : public benchmark::ConsoleReporter {
 public:
  // With --benchmark_repetitions, the median of each variant's runs is shown.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const std::string name = run.run_name.function_name;
      const size_t screenStart = name.find('/') + 1;
      const size_t variantStart = name.find('/', screenStart) + 1;
      const std::string screen = name.substr(screenStart, variantStart - 1 - screenStart);
      const std::string variant = name.substr(variantStart);
      auto bytes = run.counters.find("png_bytes");
      const Result result{run.GetAdjustedRealTime(),
                          bytes == run.counters.end() ? 0 : bytes->second.value};
      Variants& variants = screens[screen];
      auto known = std::find_if(variants.begin(), variants.end(),
                                [&](const auto& entry) { return entry.first == variant; });
      if (known == variants.end()) {
        variants.emplace_back(variant, result);
      } else {
        known->second = result;
      }
    }
  }

  void Finalize() override {
    std::printf("\n\nPNG encoding on %d threads: time against %s, size against %s\n",
                PngStream::defaultThreads(), kTimeBase, kSizeBase);
    for (const auto& [screen, variants] : screens) {
      const Result* time = find(variants, kTimeBase);
      const Result* size = find(variants, kSizeBase);
      if (time == nullptr || size == nullptr) continue;
      std::printf("\n%s\n%-16s %10s %10s %12s %10s\n", screen.c_str(), "variant", "ms", "time x",
                  "KiB", "size x");
      for (const std::string& variant : RegisteredVariants()) {
        const Result* result = find(variants, variant);
        if (result == nullptr) continue;
        std::printf("%-16s %10.2f %10.3f %12.1f %10.3f\n", variant.c_str(), result->ms,
                    result->ms / time->ms, result->bytes / 1024, result->bytes / size->bytes);
      }
    }
  }

 private:
  using Variants = std::vector<std::pair<std::string, Result>>;
  static constexpr const char* kTimeBase = "isal_bands";
  static constexpr const char* kSizeBase = "libpng_l6";

  static const Result* find(const Variants& variants, const std::string& name) {
    for (const auto& [variant, result] : variants) {
      if (variant == name) return &result;
    }
    return nullptr;
  }

  std::map<std::string, Variants> screens;
};

// Notes a variant's name for the table's order.
void Note(const std::string& variant) {
  std::vector<std::string>& all = RegisteredVariants();
  if (std::find(all.begin(), all.end(), variant) == all.end()) all.push_back(variant);
}

void RegisterAll() {
  for (const Screen& screen : kScreens) {
    const std::string prefix = std::string("png/") + screen.name + "/";
    const int64_t rawBytes = static_cast<int64_t>(screen.width * screen.height * 3);
    Note("libpng_l6");
    benchmark::RegisterBenchmark((prefix + "libpng_l6").c_str(), BM_Libpng, &screen)
        ->Arg(rawBytes)
        ->Unit(benchmark::kMillisecond);
    const PngRowFilter shippedFilters[] = {&FilterPngRowAdaptively, &FilterFixed<PngFilter::kNone>};
    const struct {
      const char* name;
      std::vector<PngRowFilter> filters;
      int level;
    } variants[] = {
        {"sub_l1", {&FilterFixed<PngFilter::kSub>}, 1},
        {"none_l1", {&FilterFixed<PngFilter::kNone>}, 1},
        {"up_l1", {&FilterFixed<PngFilter::kUp>}, 1},
        {"avg_l1", {&FilterFixed<PngFilter::kAverage>}, 1},
        {"paeth_l1", {&FilterFixed<PngFilter::kPaeth>}, 1},
        // The per-row choice alone, without the unfiltered bands.
        {"per_row_l1", {&FilterPngRowAdaptively}, 1},
        // The shipped choice at the slower levels.
        {"shipped_l2", {std::begin(shippedFilters), std::end(shippedFilters)}, 2},
        {"shipped_l3", {std::begin(shippedFilters), std::end(shippedFilters)}, 3},
        // libpng's matcher on the bands, unfiltered and filtered per row.
        {"none_zlib6", {&FilterFixed<PngFilter::kNone>}, 0},
        {"per_row_zlib6", {&FilterPngRowAdaptively}, 0},
        // The shipped choice with ISA-L on every band: the time base.
        {"isal_bands", {std::begin(shippedFilters), std::end(shippedFilters)}, 1},
    };
    for (const auto& v : variants) {
      Note(v.name);
      benchmark::RegisterBenchmark((prefix + v.name).c_str(), BM_Variant, &screen, v.filters,
                                   v.level, PngLazyBands::kNone)
          ->Arg(rawBytes)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    // The shipped encoder: per-row filters or none, band by band, at level 1 or lazily.
    Note("shipped");
    benchmark::RegisterBenchmark((prefix + "shipped").c_str(), BM_Shipped, &screen)
        ->Arg(rawBytes)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterAll();
  SideBySideReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
