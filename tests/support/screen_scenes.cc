/*
 * Paints synthetic screens (an editor, terminals, a dashboard, a landscape) into a packed RGB
 * buffer. The entry point makes a black canvas, lets one painter fill it from back to front and
 * moves the buffer out. The text scenes turn random draws into lines of coloured spans, whose
 * characters are blended onto the canvas from a font rasterised beforehand. The generators have
 * fixed seeds and are passed along by pointer, so adding or dropping a draw changes whatever the
 * same generator feeds later.
 */
#include "tests/support/screen_scenes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Only the generator's raw output is used (never a distribution, whose results the standard
// leaves to the library), so the scenes are the same with every compiler.
class Random {
 public:
  explicit Random(uint32_t seed) : engine(seed) {}
  // The remainder gives 0 to n - 1; n must not be 0.
  uint32_t below(uint32_t n) { return engine() % n; }
  // Uses up one draw whatever the answer; 0 is never true and 100 always is.
  bool chance(uint32_t percent) { return below(100) < percent; }
  template <size_t N>
  const char* pick(const char* const (&words)[N]) {
    // N comes from the array's type, so the index stays in range when words are added or removed.
    return words[below(N)];
  }

 private:
  std::mt19937 engine;
};

struct Rgb {
  uint8_t r, g, b;
};

// The pixels of a picture, three bytes each, rows without gaps, black at first. Rectangles,
// blended pixels and lines are clipped to the picture; put and at trust their coordinates, so
// their callers have to stay inside.
class Canvas {
 public:
  Canvas(int width, int height)
      : width(width), height(height), rgb(static_cast<size_t>(width) * height * 3) {}

  // right and bottom are exclusive. The part outside the canvas is dropped, so fill(-3, 0, 2, 1)
  // paints x 0 and 1, and a rectangle with right <= left paints nothing.
  void fill(int left, int top, int right, int bottom, Rgb colour) {
    for (int y = std::max(top, 0); y < std::min(bottom, height); ++y) {
      for (int x = std::max(left, 0); x < std::min(right, width); ++x) put(x, y, colour);
    }
  }
  // A one-pixel frame just inside the rectangle.
  void frame(int left, int top, int right, int bottom, Rgb colour) {
    fill(left, top, right, top + 1, colour);
    fill(left, bottom - 1, right, bottom, colour);
    fill(left, top, left + 1, bottom, colour);
    fill(right - 1, top, right, bottom, colour);
  }
  // Mixes ink into the pixel by cover (0 to 255).
  void blend(int x, int y, Rgb ink, int cover) {
    // Glyphs and lines may stick out over an edge; the pixels outside are dropped here, before
    // at() could index past the buffer.
    if (x < 0 || y < 0 || x >= width || y >= height || cover <= 0) return;
    uint8_t* p = at(x, y);
    const uint8_t in[3] = {ink.r, ink.g, ink.b};
    // The difference is a signed int, so ink darker than the pixel lowers it: 200 under ink 50
    // with cover 128 becomes 200 - 75 = 125. Cover 255 gives the ink exactly.
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(p[c] + (in[c] - p[c]) * cover / 255);
  }
  void put(int x, int y, Rgb colour) {
    uint8_t* p = at(x, y);
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
  }
  uint8_t* at(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }

  // An anti-aliased line halfWidth either side of its axis.
  void line(double x0, double y0, double x1, double y1, double halfWidth, Rgb ink) {
    // The box reaches one pixel beyond the half width, which takes in the soft edge computed
    // below.
    const int left = static_cast<int>(std::floor(std::min(x0, x1) - halfWidth - 1));
    const int right = static_cast<int>(std::ceil(std::max(x0, x1) + halfWidth + 1));
    const int top = static_cast<int>(std::floor(std::min(y0, y1) - halfWidth - 1));
    const int bottom = static_cast<int>(std::ceil(std::max(y0, y1) + halfWidth + 1));
    for (int y = top; y <= bottom; ++y) {
      for (int x = left; x <= right; ++x) {
        const double d = Distance(x + 0.5, y + 0.5, x0, y0, x1, y1);
        // Cover falls from 1 to 0 over one pixel around the edge: with a half width of 0.9, a
        // pixel centre up to 0.4 from the axis is full, one at 0.9 about half, and from 1.4 on
        // there is none.
        const double cover = std::clamp(halfWidth + 0.5 - d, 0.0, 1.0);
        blend(x, y, ink, static_cast<int>(std::lround(cover * 255)));
      }
    }
  }

  // Distance from a point to a segment, not to its infinite line: t is the foot of the
  // perpendicular as a fraction of the segment, held to 0 to 1. For (0,0)-(4,0) and the point
  // (6,0), t is 1.5, held to 1, and the distance is 2. Ends therefore come out round.
  static double Distance(double px, double py, double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const double length2 = dx * dx + dy * dy;
    // Both ends may be the same point; the test avoids dividing by zero, and the segment acts as a
    // dot.
    const double t =
        length2 == 0 ? 0 : std::clamp(((px - x0) * dx + (py - y0) * dy) / length2, 0.0, 1.0);
    return std::hypot(px - x0 - t * dx, py - y0 - t * dy);
  }

  const int width;
  const int height;
  std::vector<uint8_t> rgb;
};

// A monospaced font of printable ASCII. Each glyph is a few strokes between the points of a
// grid over its body (cap or x-height, with descenders), rasterised by 4x4 supersampling: a
// bitmap font keeps the pixels half covered, with its grid on pixel centres; an anti-aliased
// one keeps the coverage, with its grid where the scale puts it.
class CellFont {
 public:
  CellFont(int width, int height, bool smooth) : width(width), height(height) {
    // Holds 95 cells, for codes 32 to 126, one after another. The space's cell stays all zero,
    // since drawing starts at 33.
    cover.assign(95 * static_cast<size_t>(width) * height, 0);
    for (int c = 33; c < 127; ++c) drawGlyph(static_cast<char>(c), smooth);
  }

  const uint8_t* glyph(char c) const {
    // Codes outside printable ASCII, negative chars included, give the blank cell of the space.
    // The pointer is into the font's own buffer, so it must not outlive the font.
    const int index = c < 32 || c > 126 ? 0 : c - 32;
    return &cover[static_cast<size_t>(index) * width * height];
  }

  const int width;
  const int height;

 private:
  struct Segment {
    double x0, y0, x1, y1;
  };

  void drawGlyph(char c, bool smooth) {
    // Seeding by character makes a glyph independent of the others, and gives a character the same
    // choice of strokes at every cell size, smooth or not.
    Random random(static_cast<uint32_t>(c) * 2654435761u);
    const bool lower = c >= 'a' && c <= 'z';
    const bool ascender = std::string("bdfhklt").find(c) != std::string::npos;
    const bool descender = std::string("gjpqy,;").find(c) != std::string::npos;
    const bool alnum = std::isalnum(static_cast<unsigned char>(c)) != 0;
    const double left = width * 0.18;
    const double right = width * 0.78;
    const double capTop = height * 0.2;
    // In a cell 18 high, capitals and ascenders start at 3.6, other lowercase letters at 7.2; the
    // baseline is at 14.04 and descenders reach 16.74.
    const double top = lower && !ascender ? height * 0.4 : capTop;
    const double base = height * 0.78;
    const double bottom = descender ? height * 0.93 : base;
    // Grid points: three columns by three rows of the body, the descender row below them.
    double xs[3] = {left, (left + right) / 2, right};
    double ys[4] = {top, (top + base) / 2, base, bottom};
    // A bitmap stroke is one pixel wide, so its axis has to run through pixel centres to cover
    // whole pixels: in a cell 6 wide the left column moves from 1.08 to 1.5.
    auto snap = [&](double v) { return smooth ? v : std::floor(v) + 0.5; };
    for (double& x : xs) x = snap(x);
    for (double& y : ys) y = snap(y);
    // Without a descender the fourth row coincides with the baseline, so it is left out of the
    // draws.
    const int rows = descender ? 4 : 3;

    std::vector<Segment> strokes;
    // Letters and digits get 3 to 5 strokes, punctuation 1 or 2.
    const int count =
        alnum ? 3 + static_cast<int>(random.below(3)) : 1 + static_cast<int>(random.below(2));
    for (int s = 0; s < count; ++s) {
      // Punctuation draws from 0 to 2 and so never gets a bowl.
      const uint32_t kind = random.below(alnum ? 5 : 3);
      if (kind == 0) {  // a stem or a bar along the grid
        if (random.chance(50)) {
          const double x = xs[random.below(3)];
          strokes.push_back({x, ys[0], x, ys[rows - 1]});
        } else {
          const double y = ys[random.below(rows)];
          strokes.push_back({xs[0], y, xs[2], y});
        }
      } else if (kind <= 2) {  // a diagonal or a short stroke between grid points
        // Both ends can fall on the same grid point, which leaves a dot.
        strokes.push_back({xs[random.below(3)], ys[random.below(rows)], xs[random.below(3)],
                           ys[random.below(rows)]});
      } else {  // half a bowl, as in o, c, d, p
        const double cx = (xs[0] + xs[2]) / 2;
        // A lowercase bowl fills the lower half of the body. For capitals and digits it moves up
        // to the middle and grows: with a body from 0 to 8, the centre is 6 - 2 = 4 and the
        // vertical radius 2 + 1 = 3.
        const double cy = (ys[1] + ys[2]) / 2 - (lower ? 0 : (ys[2] - ys[0]) / 4);
        const double rx = (xs[2] - xs[0]) / 2;
        const double ry = (ys[2] - ys[1]) / 2 + (lower ? 0 : (ys[2] - ys[0]) / 8);
        // The half ellipse opens in one of four directions, a quarter turn apart, and is
        // approximated by eight chords.
        const double start = random.below(4) * kPi / 2;
        constexpr int kSteps = 8;
        for (int i = 0; i < kSteps; ++i) {
          const double a0 = start + kPi * i / kSteps;
          const double a1 = start + kPi * (i + 1) / kSteps;
          strokes.push_back({cx + rx * std::cos(a0), cy + ry * std::sin(a0), cx + rx * std::cos(a1),
                             cy + ry * std::sin(a1)});
        }
      }
    }
    // Stems as wide as the scale makes them; bitmap strokes one pixel.
    const double halfWidth = smooth ? std::max(0.55, width / 14.0) : 0.5;
    // The glyph's own cell; c must be 32 or more for the index to hold.
    uint8_t* out = &cover[static_cast<size_t>(c - 32) * width * height];
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        int hits = 0;
        for (int sy = 0; sy < 4; ++sy) {
          for (int sx = 0; sx < 4; ++sx) {
            // Samples sit at 1/8, 3/8, 5/8 and 7/8 of the pixel, in each direction.
            const double px = x + (sx + 0.5) / 4;
            const double py = y + (sy + 0.5) / 4;
            for (const Segment& s : strokes) {
              if (Canvas::Distance(px, py, s.x0, s.y0, s.x1, s.y1) <= halfWidth) {
                ++hits;
                // A sample counts once however many strokes cross it, which keeps hits at 16 or
                // less and the cover at 255 or less.
                break;
              }
            }
          }
        }
        // With 8 of 16 samples hit, a smooth glyph stores 127 and a bitmap glyph 255; with 7, the
        // bitmap pixel stays empty.
        out[y * width + x] = smooth ? static_cast<uint8_t>(hits * 255 / 16) : hits >= 8 ? 255 : 0;
      }
    }
  }

  std::vector<uint8_t> cover;
};

void DrawText(Canvas* canvas, const CellFont& font, int x, int y, const std::string& text, Rgb ink,
              int right) {
  for (char c : text) {
    // right is exclusive. A character that would cross it is dropped whole, and the rest of the
    // text with it.
    if (x + font.width > right) return;
    if (c != ' ') {
      const uint8_t* glyph = font.glyph(c);
      for (int gy = 0; gy < font.height; ++gy) {
        for (int gx = 0; gx < font.width; ++gx) {
          canvas->blend(x + gx, y + gy, ink, glyph[gy * font.width + gx]);
        }
      }
    }
    x += font.width;
  }
}

// A run of text in one colour; a line is a few of them.
struct Span {
  std::string text;
  int colour;  // an index into the palette the painter uses
};
using Line = std::vector<Span>;

// Colours of source code: 0 plain, 1 keyword, 2 type, 3 string, 4 comment, 5 number.
Line SourceLine(Random* random, int* depth) {
  static const char* const kKeywords[] = {"if", "for", "return", "while", "else", "switch", "case"};
  static const char* const kTypes[] = {"uint64_t", "int",         "bool",     "const auto",
                                       "size_t",   "std::string", "uint8_t*", "double"};
  static const char* const kNames[] = {"image",  "width",  "height", "row",    "band",   "stream",
                                       "count",  "offset", "size",   "bytes",  "filter", "level",
                                       "result", "index",  "buffer", "length", "data",   "first"};
  static const char* const kCalls[] = {"std::min", "encode", "deflate", "memcpy", "push_back",
                                       "size",     "find",   "append",  "reset"};
  static const char* const kWords[] = {"the", "band", "rows",     "of",    "is",
                                       "a",   "each", "filtered", "bytes", "when",
                                       "not", "to",   "for",      "that",  "its"};
  Line line;
  // The indent follows the depth on entry, two spaces a level; the closing brace below builds its
  // own after lowering the depth.
  const std::string indent(static_cast<size_t>(*depth) * 2, ' ');
  const uint32_t shape = random->below(10);
  // The conditions on depth keep it between 0 and 6. At depth 0 a shape of 0 falls through to
  // opening a block; at depth 6 shapes 2 and 3 fall through to the declaration.
  if (shape == 0 && *depth > 0) {
    --*depth;
    line.push_back({std::string(static_cast<size_t>(*depth) * 2, ' ') + "}", 0});
  } else if (shape == 1) {
    std::string comment = indent + "//";
    // Appends 3 to 11 words; the count is drawn once, before the loop runs.
    for (uint32_t i = 3 + random->below(9); i > 0; --i)
      comment += std::string(" ") + random->pick(kWords);
    line.push_back({comment, 4});
  } else if (shape <= 3 && *depth < 6) {
    line.push_back({indent, 0});
    line.push_back({random->pick(kKeywords), 1});
    line.push_back(
        {std::string(" (") + random->pick(kNames) + " < " + random->pick(kNames) + ") {", 0});
    // Takes effect from the next line on, which this block then indents.
    ++*depth;
  } else if (shape <= 6) {
    line.push_back({indent, 0});
    line.push_back({random->pick(kTypes), 2});
    line.push_back({std::string(" ") + random->pick(kNames) + " = " + random->pick(kCalls) + "(" +
                        random->pick(kNames) + ", ",
                    0});
    line.push_back({std::to_string(random->below(4096)), 5});
    line.push_back({");", 0});
  } else if (shape == 7) {
    line.push_back({indent + random->pick(kCalls) + "(", 0});
    line.push_back(
        {std::string("\"") + random->pick(kWords) + " " + random->pick(kNames) + "\"", 3});
    line.push_back({std::string(", ") + random->pick(kNames) + ");", 0});
  } else if (shape == 8) {
    // A blank line: one empty span, which draws nothing and still takes up its row.
    line.push_back({"", 0});
  } else {
    line.push_back({indent + random->pick(kNames) + " += " + random->pick(kNames) + " * " +
                        random->pick(kNames) + ";",
                    0});
  }
  return line;
}

// A hex dump of source text with binary stretches: offset, sixteen bytes, their characters.
Line HexLine(Random* random, uint32_t offset) {
  static const char kText[] = "static const uint64_t kBandBytes = 1024 * 1024; return band; ";
  char buffer[96];
  // at tracks the end of the text, so each later write appends. A full line is 9 characters for
  // the offset and 49 for the bytes, 58 in all, well within the buffer.
  int at = std::snprintf(buffer, sizeof buffer, "%08x ", offset);
  std::string ascii;
  // Decided once a line, so a row is either all binary or all text.
  const bool binary = random->chance(40);
  for (int i = 0; i < 16; ++i) {
    // Binary bytes are zero at least half the time. Text is read at the offset, modulo the
    // string's length without its terminator, so adjoining text rows read on from each other.
    const uint8_t byte = binary
                             ? (random->chance(50) ? 0 : static_cast<uint8_t>(random->below(256)))
                             : static_cast<uint8_t>(kText[(offset + i) % (sizeof kText - 1)]);
    at += std::snprintf(buffer + at, sizeof buffer - at, i == 8 ? "  %02x" : " %02x", byte);
    // Bytes outside 32 to 126 show as a dot, as hex dump tools print them.
    ascii += byte >= 32 && byte < 127 ? static_cast<char>(byte) : '.';
  }
  return {{buffer, 0}, {"  |" + ascii + "|", 4}};
}

// A process table: right-aligned numbers in columns.
Line ProcessLine(Random* random, int row) {
  static const char* const kUsers[] = {"root", "tester", "www-data", "daemon", "postgres"};
  static const char* const kCommands[] = {"Xvfb",   "java",    "python3",     "bash", "sshd",
                                          "chrome", "systemd", "kworker/3:1", "zsh",  "node"};
  // Row 0 is the heading; the caller counts rows and decides how often it comes back.
  if (row == 0) {
    return {{"    PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     TIME+ COMMAND", 1}};
  }
  char buffer[128];
  std::snprintf(buffer, sizeof buffer,
                "%7u %-8s  20   0 %7u %6u %6u %c %5.1f %5.1f %3u:%02u.%02u %s",
                1000 + random->below(60000), random->pick(kUsers), 10000 + random->below(4000000),
                random->below(900000), random->below(90000), random->chance(20) ? 'R' : 'S',
                random->below(1000) / 10.0, random->below(500) / 10.0, random->below(200),
                random->below(60), random->below(100), random->pick(kCommands));
  return {{buffer, 0}};
}

// A coloured file listing in columns: 0 plain, 1 directory, 2 executable, 3 link, 4 archive.
Line ListingLine(Random* random, int columns) {
  static const char* const kStems[] = {"build",    "capture", "png_stream", "README",
                                       "notes",    "screen",  "test",       "bench",
                                       "launcher", "config",  "data"};
  static const char* const kExtensions[] = {".cc", ".h", ".md", ".txt", ".json", ".png", ""};
  Line line;
  for (int i = 0; i < columns; ++i) {
    // 55 percent of the names are plain; the others share colours 1 to 4 evenly.
    const int colour = random->chance(55) ? 0 : 1 + static_cast<int>(random->below(4));
    std::string name = random->pick(kStems);
    if (random->chance(40)) name += std::string("_") + random->pick(kStems);
    if (colour == 0) name += random->pick(kExtensions);
    if (colour == 4) name += ".tar.gz";
    // Pads and never cuts: README.md gets 15 spaces, while a name longer than 24 characters keeps
    // its length and pushes the columns after it to the right.
    name.resize(std::max<size_t>(name.size(), 24), ' ');
    line.push_back({name, colour});
  }
  return line;
}

enum class Listing { kSource, kHex, kProcesses, kFiles, kMixed };

// Fills a rectangle with rows of one kind of listing, from one generator seeded here, so a
// window's text depends on its seed, its kind and its size, not on what was painted before.
void DrawLines(Canvas* canvas, const CellFont& font, int left, int top, int right, int bottom,
               const Rgb* palette, Listing listing, uint32_t seed, bool numbered) {
  Random random(seed);
  int depth = 0;
  int lineNumber = 1 + static_cast<int>(random.below(400));
  // Each column takes 24 characters; an area narrower than that still gets one.
  const int columns = std::max(1, (right - left) / font.width / 24);
  // A row that would cross bottom is not started.
  for (int row = 0, y = top; y + font.height <= bottom; ++row, y += font.height) {
    Listing kind = listing;
    if (listing == Listing::kMixed) {
      // A terminal's history: a few commands' output one after another.
      static const Listing kParts[] = {Listing::kSource, Listing::kFiles, Listing::kProcesses,
                                       Listing::kHex};
      // Blocks of 23 rows: source for rows 0 to 22, files to 45, processes to 68, hex to 91, then
      // source again at 92.
      kind = kParts[row / 23 % 4];
    }
    Line line;
    switch (kind) {
      case Listing::kSource:
        // depth lives outside the loop, so braces opened on one row indent the following ones,
        // even across other blocks of a mixed listing.
        line = SourceLine(&random, &depth);
        break;
      case Listing::kHex:
        line = HexLine(&random, static_cast<uint32_t>(row) * 16);
        break;
      case Listing::kProcesses:
        // Repeats the heading every 23 rows. In a mixed listing this matches the block length, so
        // each process block opens with its heading.
        line = ProcessLine(&random, row % 23);
        break;
      default:
        line = ListingLine(&random, columns);
        break;
    }
    int x = left;
    if (numbered) {
      char number[16];
      // Five digits and two spaces, the seven cells that x moves on by below; change both
      // together.
      std::snprintf(number, sizeof number, "%5d  ", lineNumber++);
      DrawText(canvas, font, x, y, number, palette[6], right);
      x += 7 * font.width;
    }
    for (const Span& span : line) {
      DrawText(canvas, font, x, y, span.text, palette[span.colour], right);
      // Moves by the full length even when the text was cut at right; x is then too far over for
      // later spans to draw anything.
      x += static_cast<int>(span.text.size()) * font.width;
    }
  }
}

// A terminal window as a window manager frames it: a title bar with the title, a border, a
// scroll bar at the left, then the text.
void DrawTerminal(Canvas* canvas, const CellFont& font, const CellFont& titleFont, int left,
                  int top, int right, int bottom, Rgb paper, const Rgb* palette, Listing listing,
                  uint32_t seed, const std::string& title) {
  const Rgb border = {0x4C, 0x56, 0x6A};
  const Rgb titleBar = {0x3B, 0x42, 0x52};
  const Rgb scroll = {0xC8, 0xC8, 0xC8};
  // The order matters, as each step paints over the one before: title bar, paper, border, scroll
  // bar with its slider, then the text.
  canvas->fill(left, top, right, top + 22, titleBar);
  DrawText(canvas, titleFont, left + 8, top + (22 - titleFont.height) / 2, title,
           {0xEC, 0xEF, 0xF4}, right);
  canvas->fill(left, top + 22, right, bottom, paper);
  canvas->frame(left, top, right, bottom, border);
  canvas->fill(left + 1, top + 22, left + 15, bottom - 1, scroll);
  canvas->fill(left + 3, bottom - 120, left + 13, bottom - 4, {0x80, 0x80, 0x80});
  // Starts right of the scroll bar, which ends at left + 15, and stops short of the border on the
  // other sides.
  DrawLines(canvas, font, left + 18, top + 24, right - 2, bottom - 2, palette, listing, seed,
            false);
}

// Indexed by Span::colour, 0 to 5 in the order SourceLine gives, with 6 for line numbers. The
// other listings use the same entries for their own meanings, so both palettes need all seven.
const Rgb kLightPalette[] = {{0x00, 0x00, 0x00}, {0x00, 0x00, 0xCD}, {0x00, 0x80, 0x00},
                             {0xA3, 0x15, 0x15}, {0x8B, 0x00, 0x8B}, {0x09, 0x86, 0x58},
                             {0x90, 0x90, 0x90}};
const Rgb kDarkPalette[] = {{0xD0, 0xD0, 0xD0}, {0x5C, 0x5C, 0xFF}, {0x00, 0xCD, 0x00},
                            {0x00, 0xCD, 0xCD}, {0xCD, 0x00, 0x00}, {0xCD, 0xCD, 0x00},
                            {0x70, 0x70, 0x70}};

void PaintEditor(Canvas* canvas) {
  const CellFont font(9, 18, true);
  const Rgb paper = {0xFF, 0xFF, 0xFF};
  canvas->fill(0, 0, canvas->width, canvas->height, paper);
  // The gutter ends where the source starts: the text begins at x 4 and the number takes seven
  // cells, 4 + 7 * 9 = 67.
  canvas->fill(0, 0, 7 * font.width + 4, canvas->height, {0xF5, 0xF5, 0xF5});
  DrawLines(canvas, font, 4, 2, canvas->width, canvas->height, kLightPalette, Listing::kSource, 11,
            true);
}

void PaintTerminal(Canvas* canvas) {
  const CellFont font(6, 13, false);
  canvas->fill(0, 0, canvas->width, canvas->height, {0x00, 0x00, 0x00});
  DrawLines(canvas, font, 2, 2, canvas->width - 2, canvas->height, kDarkPalette, Listing::kMixed,
            12, false);
}

void PaintXterms(Canvas* canvas) {
  const CellFont fixed(6, 13, false);
  const CellFont fixedLarge(9, 15, false);
  const CellFont mono(8, 17, true);
  const CellFont title(7, 14, true);
  const int w = canvas->width;
  const int h = canvas->height;
  canvas->fill(0, 0, w, h, {0x2E, 0x54, 0x6E});
  const Rgb white = {0xFF, 0xFF, 0xFF};
  const Rgb black = {0x00, 0x00, 0x00};
  // Positions are fractions of the screen, so the layout scales with it, while the cell sizes stay
  // fixed.
  DrawTerminal(canvas, fixed, title, w / 40, h / 30, w / 2 - w / 80, h / 2 - h / 60, white,
               kLightPalette, Listing::kSource, 21, "vim capture/png_band_encoder.cc");
  DrawTerminal(canvas, mono, title, w / 2 + w / 80, h / 30 + 10, w - w / 40, h / 2 + h / 20, white,
               kLightPalette, Listing::kHex, 22, "xxd build/bin/zoderuzedivev | less");
  // Painted after the hex window and over its lower left corner: at 1280 x 1024 this window starts
  // at y 537 and reaches x 704, where the other begins at x 656 and ends at y 563.
  DrawTerminal(canvas, fixedLarge, title, w / 20, h / 2 + h / 40, w / 2 + w / 20, h - h / 30, white,
               kLightPalette, Listing::kProcesses, 23, "top");
  DrawTerminal(canvas, mono, title, w / 2 + w / 10, h / 2 + h / 10, w - w / 60, h - h / 50, black,
               kDarkPalette, Listing::kFiles, 24, "ls --color");
}

// A random walk of count values between 0 and 1.
std::vector<double> Series(Random* random, int count) {
  std::vector<double> values(static_cast<size_t>(count));
  // Starts between 0.30 and 0.69; each step then moves by at most 0.1, and the limits keep the
  // curve off the plot's edges.
  double v = 0.3 + random->below(40) / 100.0;
  for (double& value : values) {
    v = std::clamp(v + (static_cast<double>(random->below(201)) - 100) / 1000, 0.05, 0.95);
    value = v;
  }
  return values;
}

void DrawChart(Canvas* canvas, const CellFont& small, Random* random, int left, int top, int right,
               int bottom, bool bars) {
  const Rgb grid = {0xEE, 0xEE, 0xEE};
  const Rgb axis = {0x9C, 0xA3, 0xAF};
  const Rgb label = {0x6B, 0x72, 0x80};
  const Rgb colours[] = {{0x3B, 0x82, 0xF6}, {0x10, 0xB9, 0x81}, {0xF5, 0x9E, 0x0B}};
  // Leaves six character cells for the scale's labels, of which 1000 is the longest.
  const int plotLeft = left + 6 * small.width;
  const int plotBottom = bottom - small.height - 4;
  for (int i = 0; i <= 4; ++i) {
    // Lines at quarters of the plot's height, from the axis up, drawn first so that the data
    // covers them.
    const int y = plotBottom - (plotBottom - top) * i / 4;
    canvas->fill(plotLeft, y, right, y + 1, i == 0 ? axis : grid);
    DrawText(canvas, small, left, y - small.height / 2, std::to_string(i * 250), label, plotLeft);
  }
  for (int i = 0; i < 6; ++i) {
    const int x = plotLeft + (right - plotLeft) * i / 6;
    DrawText(canvas, small, x, plotBottom + 3, std::to_string(9 + i * 2) + ":00", label, right);
  }
  if (bars) {
    const std::vector<double> values = Series(random, 24);
    // The bar takes the middle half of its slot: a slot of 20 has a quarter of 5 either side of a
    // bar of 10. What the division leaves over stays blank at the right.
    const int slot = (right - plotLeft) / 24;
    for (int i = 0; i < 24; ++i) {
      const int x = plotLeft + i * slot + slot / 4;
      canvas->fill(x, plotBottom - static_cast<int>((plotBottom - top) * values[i]), x + slot / 2,
                   plotBottom, colours[i % 2]);
    }
    return;
  }
  for (int s = 0; s < 3; ++s) {
    const std::vector<double> values = Series(random, 60);
    // 60 points have 59 gaps between them, so the last point lands on the right edge.
    const double step = static_cast<double>(right - plotLeft) / (values.size() - 1);
    for (size_t i = 0; i + 1 < values.size(); ++i) {
      canvas->line(plotLeft + i * step, plotBottom - (plotBottom - top) * values[i],
                   plotLeft + (i + 1) * step, plotBottom - (plotBottom - top) * values[i + 1], 0.9,
                   colours[s]);
    }
  }
}

void PaintDashboard(Canvas* canvas) {
  const CellFont small(6, 11, true);
  const CellFont text(7, 14, true);
  const CellFont big(14, 28, true);
  // The figures, both charts and the table share this generator, so an extra draw in one changes
  // those painted after it.
  Random random(31);
  const int w = canvas->width;
  const int h = canvas->height;
  const Rgb page = {0xF3, 0xF4, 0xF6};
  const Rgb card = {0xFF, 0xFF, 0xFF};
  const Rgb border = {0xE5, 0xE7, 0xEB};
  const Rgb ink = {0x11, 0x18, 0x27};
  const Rgb muted = {0x6B, 0x72, 0x80};
  canvas->fill(0, 0, w, h, page);
  canvas->fill(0, 0, w, 48, {0x1F, 0x29, 0x37});
  DrawText(canvas, text, 16, 17, "Farm overview   Machines   Runs   Screens   Alerts",
           {0xF9, 0xFA, 0xFB}, w);
  canvas->fill(0, 48, 220, h, card);
  // Lies over the last pixel column of the menu's card, so it has to follow it.
  canvas->fill(219, 48, 220, h, border);
  static const char* const kMenu[] = {"Dashboard",   "Test runs",  "Machines", "Failures",
                                      "Screenshots", "Crash logs", "Settings"};
  for (int i = 0; i < 7; ++i) {
    if (i == 0) canvas->fill(8, 64, 212, 92, {0xEF, 0xF6, 0xFF});
    DrawText(canvas, text, 24, 71 + i * 36, kMenu[i], i == 0 ? Rgb{0x1D, 0x4E, 0xD8} : ink, 212);
  }
  const int left = 240;
  const int gap = 20;
  // Four figures across the top.
  const int kpiWidth = (w - left - 5 * gap) / 4;
  static const char* const kKpis[] = {"Runs today", "Pass rate", "Median start", "Open crashes"};
  for (int i = 0; i < 4; ++i) {
    const int x = left + gap + i * (kpiWidth + gap);
    canvas->fill(x, 68, x + kpiWidth, 178, card);
    canvas->frame(x, 68, x + kpiWidth, 178, border);
    DrawText(canvas, small, x + 16, 84, kKpis[i], muted, x + kpiWidth);
    DrawText(canvas, big, x + 16, 104, std::to_string(100 + random.below(9900)), ink, x + kpiWidth);
    DrawText(canvas, small, x + 16, 150, "+" + std::to_string(random.below(30)) + "% on last week",
             {0x05, 0x96, 0x69}, x + kpiWidth);
  }
  // Two charts side by side, then a table.
  const int chartTop = 198;
  // The charts take half of the height below chartTop: on a screen 1024 high they end at 198 + 413
  // = 611 and the table starts at 631.
  const int chartBottom = std::min(h - gap, chartTop + (h - chartTop) / 2);
  const int half = (w - left - 3 * gap) / 2;
  for (int i = 0; i < 2; ++i) {
    const int x = left + gap + i * (half + gap);
    canvas->fill(x, chartTop, x + half, chartBottom, card);
    canvas->frame(x, chartTop, x + half, chartBottom, border);
    DrawText(canvas, text, x + 16, chartTop + 14, i == 0 ? "Requests per second" : "Runs per hour",
             ink, x + half);
    DrawChart(canvas, small, &random, x + 16, chartTop + 44, x + half - 16, chartBottom - 12,
              i == 1);
  }
  const int tableTop = chartBottom + gap;
  const int tableRight = w - gap;
  // Too little height is left for the table's heading, so the scene ends with the charts.
  if (tableTop + 40 >= h) return;
  canvas->fill(left + gap, tableTop, tableRight, h - gap, card);
  canvas->frame(left + gap, tableTop, tableRight, h - gap, border);
  DrawText(canvas, small, left + 36, tableTop + 12,
           "MACHINE        STATUS     RUNS    FAILED    MEDIAN MS    LAST SEEN", muted, tableRight);
  static const char* const kStates[] = {"running  ", "idle     ", "crashed  ", "offline  "};
  // A row is 28 high and is drawn only if it ends above the card's lower edge.
  for (int row = 0, y = tableTop + 32; y + 28 < h - gap; ++row, y += 28) {
    canvas->fill(left + gap + 1, y, tableRight - 1, y + 1, border);
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "farm-%03u       %s %6u    %6u    %9.1f    %2u:%02u:%02u",
                  random.below(1000), random.pick(kStates), random.below(90000), random.below(900),
                  random.below(100000) / 10.0, random.below(24), random.below(60),
                  random.below(60));
    DrawText(canvas, text, left + 36, y + 7, buffer, ink, tableRight);
  }
}

// Value noise: random values on a grid of the given spacing, smoothly interpolated.
class ValueNoise {
 public:
  // Two grid points more than whole cells in each direction, because at() also reads the points
  // right of and below its cell: a width of 100 with spacing 64 gives 3 columns, which serve x
  // from 0 to 127.
  ValueNoise(int width, int height, int spacing, uint32_t seed)
      : spacing(spacing), columns(width / spacing + 2) {
    Random random(seed);
    values.resize(static_cast<size_t>(columns) * (height / spacing + 2));
    // Values run from -0.5 to 0.5, so the noise lightens and darkens about equally.
    for (double& v : values) v = random.below(1001) / 1000.0 - 0.5;
  }
  double at(int x, int y) const {
    const int gx = x / spacing;
    const int gy = y / spacing;
    const double fx = Smooth(static_cast<double>(x % spacing) / spacing);
    const double fy = Smooth(static_cast<double>(y % spacing) / spacing);
    // Interpolates along x on the grid rows above and below, then between the two results along y.
    // On a grid point both fractions are 0 and the stored value comes out.
    const double top = value(gx, gy) + (value(gx + 1, gy) - value(gx, gy)) * fx;
    const double bottom = value(gx, gy + 1) + (value(gx + 1, gy + 1) - value(gx, gy + 1)) * fx;
    return top + (bottom - top) * fy;
  }

 private:
  // Its slope is 0 at both ends, so neighbouring cells join without a visible crease.
  static double Smooth(double t) { return t * t * (3 - 2 * t); }
  double value(int x, int y) const { return values[static_cast<size_t>(y) * columns + x]; }
  const int spacing;
  const int columns;
  std::vector<double> values;
};

void PaintPhotograph(Canvas* canvas) {
  const int w = canvas->width;
  const int h = canvas->height;
  std::vector<ValueNoise> octaves;
  // Eight layers, with spacings 256, 128 and so on down to 2, each with a seed of its own so that
  // their patterns differ.
  for (int spacing = 256, seed = 1; spacing >= 2; spacing /= 2, ++seed) {
    octaves.emplace_back(w, h, spacing, static_cast<uint32_t>(seed));
  }
  const int horizon = h * 2 / 5;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double rgb[3];
      if (y < horizon) {  // sky: a gradient with faint clouds
        // Cannot divide by zero: this branch needs y < horizon, so a picture too low for a sky
        // never gets here.
        const double t = static_cast<double>(y) / horizon;
        // Negative noise counts as clear sky; clouds add at most (0.5 + 0.25) * 120 = 90.
        const double cloud = std::max(0.0, octaves[0].at(x, y) + octaves[1].at(x, y) / 2) * 120;
        rgb[0] = 70 + 110 * t + cloud;
        rgb[1] = 120 + 80 * t + cloud;
        rgb[2] = 200 + 35 * t + cloud * 0.6;
      } else {  // ground: texture at every scale, stronger nearer the camera
        double texture = 0;
        double amplitude = 1;
        for (const ValueNoise& octave : octaves) {
          texture += octave.at(x, y) * amplitude;
          // Each finer layer counts 0.7 times the one before, so broad shapes dominate and fine
          // grain remains.
          amplitude *= 0.7;
        }
        // Grows from 0.5 at the horizon to nearly 1.5 in the bottom row.
        const double near = 0.5 + static_cast<double>(y - horizon) / (h - horizon);
        const double v = 90 + 150 * texture * near;
        rgb[0] = v * 0.75 + 20 * octaves[2].at(x + 7, y);
        rgb[1] = v * 0.95;
        rgb[2] = v * 0.45;
      }
      uint8_t* p = canvas->at(x, y);
      // The clamp has to come before the cast, as converting a double outside the byte's range is
      // undefined.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(rgb[c], 0.0, 255.0));
    }
  }
  // A building with rows of windows, shaded across its face.
  const int left = w * 3 / 5;
  const int right = w * 4 / 5;
  const int top = h / 6;
  // Reaches a tenth of the height below the horizon, so that the building stands on the ground
  // instead of ending at the skyline.
  for (int y = top; y < horizon + h / 10; ++y) {
    for (int x = left; x < right; ++x) {
      // Windows repeat every 40 by 48 pixels: 27 wide after 13 of wall, 31 high after 17.
      const bool window = (x - left) % 40 > 12 && (y - top) % 48 > 16;
      // Falls from 150 at the left edge towards 90 at the right, so subtracting up to 25 below
      // stays within a byte.
      const int shade = 150 - 60 * (x - left) / (right - left);
      canvas->put(x, y,
                  window ? Rgb{40, 60, static_cast<uint8_t>(90 + (x + y) % 7)}
                         : Rgb{static_cast<uint8_t>(shade), static_cast<uint8_t>(shade - 10),
                               static_cast<uint8_t>(shade - 25)});
    }
  }
  // The lens softens every edge; the sensor adds noise to every pixel.
  std::vector<uint8_t> sharp = canvas->rgb;
  Random random(5);
  const size_t row = static_cast<size_t>(w) * 3;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        const size_t i = y * row + static_cast<size_t>(x) * 3 + c;
        // Neighbours come from the copy, since the canvas already holds softened pixels to the
        // left and above. At an edge the pixel stands in for its missing neighbour.
        const int l = x > 0 ? sharp[i - 3] : sharp[i];
        const int r = x + 1 < w ? sharp[i + 3] : sharp[i];
        const int u = y > 0 ? sharp[i - row] : sharp[i];
        const int d = y + 1 < h ? sharp[i + row] : sharp[i];
        // Two draws of 0 to 4 give -4 to 4, with 0 the likeliest. The sum becomes an int before
        // the subtraction, as unsigned values would wrap below zero.
        const int noise = static_cast<int>(random.below(5) + random.below(5)) - 4;
        // The weights add up to 8, so flat areas keep their level: a pixel of 200 among neighbours
        // of 100 becomes 1200 / 8 = 150 before noise.
        canvas->rgb[i] =
            static_cast<uint8_t>(std::clamp((4 * sharp[i] + l + r + u + d) / 8 + noise, 0, 255));
      }
    }
  }
}

}  // namespace

std::vector<uint8_t> PaintScreenScene(ScreenScene scene, int width, int height) {
  Canvas canvas(width, height);
  switch (scene) {
    case ScreenScene::kEditorAntialiased:
      PaintEditor(&canvas);
      break;
    case ScreenScene::kTerminalBitmap:
      PaintTerminal(&canvas);
      break;
    case ScreenScene::kXterms:
      PaintXterms(&canvas);
      break;
    case ScreenScene::kDashboard:
      PaintDashboard(&canvas);
      break;
    case ScreenScene::kPhotograph:
      PaintPhotograph(&canvas);
      break;
  }
  // A member is not moved implicitly on return, so std::move spares a copy of the picture. A scene
  // outside the enumerators gives the black canvas.
  return std::move(canvas.rgb);
}
