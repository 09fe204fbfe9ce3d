// PNG encoding of synthetic screens: every row filter at ISA-L levels 0 and 1 (and the two
// slower levels with the shipped filter), each on one thread, against libpng at zlib level 1
// with its own adaptive filters; then the shipped pair as one deflate stream, and in bands on
// one thread, two threads and the default number. After the usual output, a table per screen
// shows time and size relative to libpng, and one the banded rows relative to the single
// stream.

#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "capture/png_band_encoder.h"
#include "capture/png_row_filter.h"
#include "capture/png_writer.h"
#include "capture/rgb_image.h"

namespace {

enum class Kind { kText, kPhoto, kFlat };

struct Screen {
  const char* name;
  uint64_t width;
  uint64_t height;
  Kind kind;
};

const Screen kScreens[] = {
    {"text_1920x1080", 1920, 1080, Kind::kText},   {"photo_1920x1080", 1920, 1080, Kind::kPhoto},
    {"flat_1920x1080", 1920, 1080, Kind::kFlat},   {"text_3840x2160", 3840, 2160, Kind::kText},
    {"photo_3840x2160", 3840, 2160, Kind::kPhoto}, {"flat_3840x2160", 3840, 2160, Kind::kFlat},
};

void Put(uint8_t* pixels, uint64_t width, uint64_t x, uint64_t y, const uint8_t rgb[3]) {
  std::memcpy(pixels + (y * width + x) * 3, rgb, 3);
}

// A desktop with an editor: flat panels and title bars, then lines of anti-aliased glyphs in a
// few colours on white.
void PaintText(uint8_t* pixels, uint64_t width, uint64_t height) {
  std::mt19937 random(42);
  const uint8_t panel[3] = {0xEC, 0xEC, 0xEC};
  const uint8_t title[3] = {0x30, 0x4A, 0x70};
  const uint8_t paper[3] = {0xFF, 0xFF, 0xFF};
  for (uint64_t y = 0; y < height; ++y) {
    for (uint64_t x = 0; x < width; ++x) {
      const bool inEditor = x > width / 8 && y > 40;
      Put(pixels, width, x, y, y < 28 ? title : inEditor ? paper : panel);
    }
  }
  constexpr int kGlyphWidth = 8;
  constexpr int kGlyphHeight = 14;
  constexpr int kGlyphs = 64;
  static uint8_t glyphs[kGlyphs][kGlyphHeight][kGlyphWidth];
  for (auto& glyph : glyphs) {
    for (int gy = 0; gy < kGlyphHeight; ++gy) {
      for (int gx = 0; gx < kGlyphWidth; ++gx) {
        const bool inBody = gy >= 2 && gy < 12 && gx >= 1 && gx < 7;
        const uint32_t r = random() % 8;
        glyph[gy][gx] = !inBody ? 0 : r < 3 ? 255 : r < 5 ? static_cast<uint8_t>(random()) : 0;
      }
    }
  }
  const uint8_t inks[4][3] = {
      {0x20, 0x20, 0x20}, {0x00, 0x33, 0xB3}, {0xA3, 0x15, 0x15}, {0x00, 0x80, 0x00}};
  for (uint64_t top = 48; top + kGlyphHeight < height; top += kGlyphHeight + 4) {
    const uint64_t lineEnd = width / 8 + 16 + random() % (width * 3 / 4);
    uint64_t x = width / 8 + 16 + (random() % 4) * 4 * kGlyphWidth;  // indentation
    while (x + kGlyphWidth < lineEnd) {
      const uint8_t* ink = inks[random() % 4];
      const uint32_t letters = 2 + random() % 9;
      for (uint32_t l = 0; l < letters && x + kGlyphWidth < width; ++l, x += kGlyphWidth) {
        const auto& glyph = glyphs[random() % kGlyphs];
        for (int gy = 0; gy < kGlyphHeight; ++gy) {
          for (int gx = 0; gx < kGlyphWidth; ++gx) {
            const int cover = glyph[gy][gx];
            uint8_t rgb[3];
            for (int c = 0; c < 3; ++c)
              rgb[c] = static_cast<uint8_t>(255 - (255 - ink[c]) * cover / 255);
            Put(pixels, width, x + gx, top + gy, rgb);
          }
        }
      }
      x += kGlyphWidth;  // space between words
    }
  }
}

// Smooth shading in every channel with sensor-like noise on top.
void PaintPhoto(uint8_t* pixels, uint64_t width, uint64_t height) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (uint64_t y = 0; y < height; ++y) {
    for (uint64_t x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double v = 128 + 60 * std::sin(x / 97.0 + y / 53.0 + c) +
                         40 * std::sin(x / 31.0 - y / 71.0 + 2 * c) + noise(random);
        pixels[(y * width + x) * 3 + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
}

const RgbImage& ScreenImage(const Screen& screen) {
  static std::map<std::string, std::unique_ptr<RgbImage>> cache;
  std::unique_ptr<RgbImage>& image = cache[screen.name];
  if (!image) {
    const uint64_t count = screen.width * screen.height * 3;
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[count]);
    switch (screen.kind) {
      case Kind::kText:
        PaintText(pixels.get(), screen.width, screen.height);
        break;
      case Kind::kPhoto:
        PaintPhoto(pixels.get(), screen.width, screen.height);
        break;
      case Kind::kFlat:
        for (uint64_t i = 0; i < count; i += 3) {
          pixels[i] = 0x3A;
          pixels[i + 1] = 0x6E;
          pixels[i + 2] = 0xA5;
        }
        break;
    }
    image = std::make_unique<RgbImage>(screen.width, screen.height, std::move(pixels));
  }
  return *image;
}

void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

// The previous encoder's settings: zlib level 1, default strategy, libpng's filter choice.
bool EncodeWithLibpng(const RgbImage& image, std::vector<uint8_t>* out) {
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
  png_set_compression_level(png, 1);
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

void RecordSize(benchmark::State& state, uint64_t bytes) {
  state.counters["png_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(state.range(0)));
}

void BM_Libpng(benchmark::State& state, const Screen* screen) {
  const RgbImage& image = ScreenImage(*screen);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    if (!EncodeWithLibpng(image, &out)) state.SkipWithError("libpng failed");
    benchmark::DoNotOptimize(out.data());
  }
  RecordSize(state, out.size());
}

void BM_Isal(benchmark::State& state, const Screen* screen, PngFilter filter, int level) {
  const RgbImage& image = ScreenImage(*screen);
  uint64_t size = 0;
  for (auto _ : state) {
    PngWriter writer(image.view());
    if (!writer.encode(filter, level, 1)) state.SkipWithError("encode failed");
    size = writer.size();
    benchmark::DoNotOptimize(writer.buffer());
  }
  RecordSize(state, size);
}

// The shipped filter and level on threads threads.
void BM_Bands(benchmark::State& state, const Screen* screen, int threads) {
  const RgbImage& image = ScreenImage(*screen);
  uint64_t size = 0;
  for (auto _ : state) {
    PngWriter writer(image.view());
    if (!writer.encode(PngFilter::kSub, 1, threads)) state.SkipWithError("encode failed");
    size = writer.size();
    benchmark::DoNotOptimize(writer.buffer());
  }
  RecordSize(state, size);
}

// The whole image as one band: one deflate stream, as the encoder made it before it cut the
// rows into bands. The size counted is the file's, with signature, IHDR, zlib trailer and IEND.
void BM_SingleStream(benchmark::State& state, const Screen* screen) {
  constexpr uint64_t kFileFrame = 8 + 25 + 4 + 12;
  const RgbImage& image = ScreenImage(*screen);
  uint64_t size = 0;
  for (auto _ : state) {
    PngBand band;
    band.endRow = image.height();
    PngBandEncoder encoder(image.view(), PngFilter::kSub, 1);
    if (!encoder.encode(&band, true, true)) state.SkipWithError("encode failed");
    size = band.size + kFileFrame;
    benchmark::DoNotOptimize(band.chunks.data());
  }
  RecordSize(state, size);
}

struct Result {
  double ms;
  double bytes;
};

// Prints the usual console lines, then per screen each variant's time and size next to
// libpng's.
class SideBySideReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.benchmark_name();
      const size_t screenStart = name.find('/') + 1;
      const size_t variantStart = name.find('/', screenStart) + 1;
      const std::string screen = name.substr(screenStart, variantStart - 1 - screenStart);
      const std::string variant =
          name.substr(variantStart, name.find('/', variantStart) - variantStart);
      auto bytes = run.counters.find("png_bytes");
      results[screen].push_back(
          {variant,
           {run.GetAdjustedRealTime(), bytes == run.counters.end() ? 0 : bytes->second.value}});
    }
  }

  void Finalize() override {
    printAgainst("libpng_l1", [](const std::string&) { return true; });
    printAgainst("single_stream", [](const std::string& variant) {
      return variant == "single_stream" || variant.rfind("bands_", 0) == 0;
    });
  }

 private:
  template <typename Shown>
  void printAgainst(const std::string& baseline, Shown shown) {
    std::printf("\n\nAgainst %s\n", baseline.c_str());
    for (const auto& [screen, variants] : results) {
      const Result* base = nullptr;
      for (const auto& [variant, result] : variants) {
        if (variant == baseline) base = &result;
      }
      if (base == nullptr) continue;
      std::printf("\n%s\n%-16s %10s %12s %12s %12s\n", screen.c_str(), "variant", "ms", "speed x",
                  "KiB", "size ratio");
      for (const auto& [variant, result] : variants) {
        if (!shown(variant)) continue;
        std::printf("%-16s %10.2f %12.1f %12.1f %12.3f\n", variant.c_str(), result.ms,
                    base->ms / result.ms, result.bytes / 1024,
                    base->bytes > 0 ? result.bytes / base->bytes : 0);
      }
    }
  }

  std::map<std::string, std::vector<std::pair<std::string, Result>>> results;
};

void RegisterAll() {
  const struct {
    PngFilter filter;
    const char* name;
  } filters[] = {{PngFilter::kNone, "none"},
                 {PngFilter::kSub, "sub"},
                 {PngFilter::kUp, "up"},
                 {PngFilter::kAverage, "avg"},
                 {PngFilter::kPaeth, "paeth"}};
  for (const Screen& screen : kScreens) {
    const std::string prefix = std::string("png/") + screen.name + "/";
    const int64_t rawBytes = static_cast<int64_t>(screen.width * screen.height * 3);
    benchmark::RegisterBenchmark((prefix + "libpng_l1").c_str(), BM_Libpng, &screen)
        ->Arg(rawBytes)
        ->Unit(benchmark::kMillisecond);
    for (int level = 0; level <= 3; ++level) {
      for (const auto& f : filters) {
        // The slower levels only with the filters worth shipping.
        if (level >= 2 && f.filter != PngFilter::kSub && f.filter != PngFilter::kUp) continue;
        const std::string variant = "isal_l" + std::to_string(level) + "_" + f.name;
        benchmark::RegisterBenchmark((prefix + variant).c_str(), BM_Isal, &screen, f.filter, level)
            ->Arg(rawBytes)
            ->Unit(benchmark::kMillisecond);
      }
    }
    benchmark::RegisterBenchmark((prefix + "single_stream").c_str(), BM_SingleStream, &screen)
        ->Arg(rawBytes)
        ->Unit(benchmark::kMillisecond);
    const int defaultThreads = PngWriter::defaultThreads();
    std::vector<int> threadCounts = {1, 2};
    if (defaultThreads > 2) threadCounts.push_back(defaultThreads);
    for (int threads : threadCounts) {
      std::string variant = "bands_" + std::to_string(threads) + "t";
      if (threads == defaultThreads) variant += "_default";
      benchmark::RegisterBenchmark((prefix + variant).c_str(), BM_Bands, &screen, threads)
          ->Arg(rawBytes)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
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
