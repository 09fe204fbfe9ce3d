/*
 * Paints a synthetic desktop of four terminal windows into an RGB buffer, once for each background
 * colour, and keeps the bytes with their MD5 text. Draw lays out the panes and asks each pane's
 * generator for as many lines as fit; Canvas then turns text into glyphs, glyphs into pixel
 * coverage and coverage into blended colour. The generators start from fixed seeds on each call,
 * so the variants carry the same text.
 */
#include "bench/terminal_desktop.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "capture/md5_context.h"

namespace {

struct Colour {
  uint8_t red, green, blue;
};

// The backgrounds of the variants: the same desktop colour, its red one step apart.
const Colour kBackgrounds[TerminalDesktop::kCount] = {{0x3a, 0x6e, 0xa5}, {0x3b, 0x6e, 0xa5}};

// A character cell. A smooth font draws each glyph at twice the resolution and keeps the
// coverage of every pixel, so its strokes have grey edges as anti-aliased text does.
struct Font {
  int cellWidth;
  int cellHeight;
  bool smooth;
};
// Strokes start one column and two rows into the cell, so 5 grid columns just fit a width of 6.
// The smooth font's shift of half a pixel spills into one more column, hence 7.
constexpr Font kBitmapFont = {6, 13, false};
constexpr Font kSmoothFont = {7, 15, true};

// A glyph is a few strokes on a grid of 5 columns by 9 rows, the same for every use of a
// character, as a font's are: deflate finds the repeats it would find in real text.
struct Stroke {
  int column, row;
  int length;
  bool vertical;
};
std::vector<Stroke> GlyphStrokes(char c) {
  std::vector<Stroke> strokes;
  if (c == ' ') return strokes;
  // Seeded by the character alone, so a letter looks the same in each pane that uses the same
  // font. The cast keeps a char with its high bit set from turning negative.
  std::mt19937 random(std::mt19937::result_type{static_cast<unsigned char>(c)} * 2654435761u);
  const int count = 2 + static_cast<int>(random() % 3);
  for (int i = 0; i < count; ++i) {
    Stroke stroke;
    stroke.vertical = random() % 2 == 0;
    // A horizontal stroke is 3 long, so it starts in columns 0 to 2 to end by column 4; a vertical
    // one may stand in any of the 5.
    stroke.column = static_cast<int>(random() % (stroke.vertical ? 5 : 3));
    stroke.row = static_cast<int>(random() % (stroke.vertical ? 4 : 9));
    // Vertical lengths run from 3 to 9. On an odd row a draw of 0 makes the unsigned difference
    // wrap, and the cast brings it back to -1: 4 - 1 = 3.
    stroke.length = stroke.vertical ? 4 + static_cast<int>(random() % 6 - stroke.row % 2) : 3;
    strokes.push_back(stroke);
  }
  return strokes;
}

// Draws into a buffer it does not own: the vector must outlive the canvas and hold width * height
// * 3 bytes.
class Canvas {
 public:
  Canvas(std::vector<uint8_t>* rgb, int width, int height)
      : rgb(*rgb), width(width), height(height) {}

  void fill(int x, int y, int w, int h, Colour colour) {
    // The bounds are clamped to the canvas, so a rectangle partly outside is cut off and one with
    // no width or height draws nothing.
    for (int row = std::max(0, y); row < std::min(height, y + h); ++row) {
      for (int column = std::max(0, x); column < std::min(width, x + w); ++column) {
        blend(column, row, colour, 255);
      }
    }
  }

  // Mixes colour into the pixel by coverage out of 255.
  void blend(int x, int y, Colour colour, int coverage) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* pixel = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    const uint8_t channels[3] = {colour.red, colour.green, colour.blue};
    for (int i = 0; i < 3; ++i) {
      // Coverage 255 replaces the channel and 0 leaves it alone. Black over white at 127 gives (0
      // * 127 + 255 * 128) / 255 = 128. The sums are done in int, so they don't overflow a byte.
      pixel[i] = static_cast<uint8_t>((channels[i] * coverage + pixel[i] * (255 - coverage)) / 255);
    }
  }

  // Counts the stroke points that land in each pixel first and blends once per pixel afterwards. A
  // smooth vertical stroke in grid column 0 has points at px 3 and 4, which fall in pixel columns
  // 1 and 2; away from its ends each of those pixels gets 2 of 4 points, a coverage of 255 * 2 / 4
  // = 127.
  void glyph(int x, int y, const Font& font, char c, Colour colour) {
    const int scale = font.smooth ? 2 : 1;
    // Coverage per pixel of the cell, counted at scale x scale points per pixel.
    std::vector<int> hits(static_cast<size_t>(font.cellWidth) * font.cellHeight, 0);
    for (const Stroke& stroke : GlyphStrokes(c)) {
      for (int i = 0; i < stroke.length * scale; ++i) {
        for (int thickness = 0; thickness < scale; ++thickness) {
          // A smooth stroke sits half a pixel off the grid: its edges fall inside pixels.
          int px = (1 + stroke.column) * scale + (font.smooth ? 1 : 0);
          int py = (2 + stroke.row) * scale + (font.smooth ? 1 : 0);
          if (stroke.vertical) {
            px += thickness;
            py += i;
          } else {
            px += i;
            py += thickness;
          }
          if (px / scale < font.cellWidth && py / scale < font.cellHeight) {
            ++hits[static_cast<size_t>(py / scale) * font.cellWidth + px / scale];
          }
        }
      }
    }
    for (int row = 0; row < font.cellHeight; ++row) {
      for (int column = 0; column < font.cellWidth; ++column) {
        // Crossing strokes count a shared point twice. The cap keeps coverage at 255 or less;
        // above that, blend's weight for the old pixel would go negative.
        const int count =
            std::min(hits[static_cast<size_t>(row) * font.cellWidth + column], scale * scale);
        if (count > 0) blend(x + column, y + row, colour, 255 * count / (scale * scale));
      }
    }
  }

  // Stops before the first character whose whole cell would pass limit, so no glyph is cut in half
  // at a pane's edge.
  void text(int x, int y, const Font& font, const std::string& line, Colour colour, int limit) {
    for (size_t i = 0; i < line.size() && x + font.cellWidth <= limit; ++i, x += font.cellWidth) {
      glyph(x, y, font, line[i], colour);
    }
  }

 private:
  std::vector<uint8_t>& rgb;
  int width;
  int height;
};

// A line of a terminal and its colour.
struct Line {
  std::string text;
  Colour colour;
};

// Returns exactly count lines: about one in seven is a comment, the others are 2 to 9 random words
// after an indent of 0 to 6 spaces.
std::vector<Line> SourceCode(Colour plain, int count) {
  static const char* const kWords[] = {
      "const",  "auto", "return", "uint8_t*", "rows",  "=",     "+",      "if",  "(width",
      "count)", "{",    "}",      "for",      "int",   "i",     "<",      "++i", "buffer[i];",
      "std::",  "size", "offset", "->",       "data,", "false", "nullptr"};
  const Colour keyword = {0x8b, 0x00, 0x8b};
  const Colour comment = {0x1c, 0x7c, 0x1c};
  std::mt19937 random(3);
  std::vector<Line> lines;
  for (int i = 0; i < count; ++i) {
    std::string text(2 * (random() % 4), ' ');
    if (random() % 7 == 0) {
      lines.push_back({text + "// the rows that changed since the last grab", comment});
      continue;
    }
    const int words = 2 + static_cast<int>(random() % 8);
    // The 25 must match the number of entries in kWords.
    for (int w = 0; w < words; ++w) text += std::string(kWords[random() % 25]) + " ";
    lines.push_back({text, random() % 5 == 0 ? keyword : plain});
  }
  return lines;
}

std::vector<Line> HexDump(Colour plain, int count) {
  std::mt19937 random(5);
  std::vector<Line> lines;
  for (int i = 0; i < count; ++i) {
    char text[96];
    // The line takes 9 characters for the offset and 49 for the bytes, 58 in all, which fits the
    // 96. used marks where the next byte is appended.
    int used = std::snprintf(text, sizeof(text), "%08x ", i * 16);
    std::string ascii;
    for (int b = 0; b < 16; ++b) {
      // Over a third of the bytes come out as zero, which the text column shows as a dot like
      // other unprintable values.
      const unsigned value = random() % 3 == 0 ? 0 : random() % 256;
      used += std::snprintf(text + used, sizeof(text) - used, b == 8 ? "  %02x" : " %02x", value);
      ascii += value >= 0x20 && value < 0x7f ? static_cast<char>(value) : '.';
    }
    lines.push_back({std::string(text) + "  |" + ascii + "|", plain});
  }
  return lines;
}

std::vector<Line> NumberColumns(Colour plain, int count) {
  std::mt19937 random(9);
  std::vector<Line> lines;
  for (int i = 0; i < count; ++i) {
    char text[128];
    // The random results are cast because the generator's type may be wider than the unsigned that
    // %u reads from the argument list.
    std::snprintf(text, sizeof(text), "%6d %10u %12.3f %8u %9.2f%% %11u", i + 1,
                  static_cast<unsigned>(random() % 100000000), (random() % 1000000) / 7.0,
                  static_cast<unsigned>(random() % 65536), (random() % 10000) / 100.0,
                  static_cast<unsigned>(random()));
    lines.push_back({text, plain});
  }
  return lines;
}

std::vector<Line> DirectoryListing(Colour plain, int count) {
  static const char* const kNames[] = {"build",      "capture", "grab_session.cc", "README.md",
                                       "run_tests",  "lib",     "md5_context.h",   "Makefile",
                                       "config.log", "scripts", "launcher",        "docs"};
  const Colour kinds[] = {{0x1e, 0x50, 0xd2}, {0x1e, 0x9e, 0x28}, {0x14, 0x96, 0x96}, plain};
  std::mt19937 random(13);
  std::vector<Line> lines;
  for (int i = 0; i < count; ++i) {
    // Kind 0 is a directory, 1 an executable, and 2 and 3 ordinary files; it picks both the mode
    // string and the colour. The name is drawn separately, and the line number after it keeps
    // entries distinct.
    const int kind = static_cast<int>(random() % 4);
    char text[128];
    std::snprintf(text, sizeof(text), "%s %2u user user %7u Jan %2u %02u:%02u %s%u",
                  kind == 0   ? "drwxr-xr-x"
                  : kind == 1 ? "-rwxr-xr-x"
                              : "-rw-r--r--",
                  static_cast<unsigned>(1 + random() % 9), static_cast<unsigned>(random() % 900000),
                  static_cast<unsigned>(1 + random() % 28), static_cast<unsigned>(random() % 24),
                  static_cast<unsigned>(random() % 60), kNames[random() % 12],
                  static_cast<unsigned>(i));
    lines.push_back({text, kinds[kind]});
  }
  return lines;
}

struct Pane {
  const Font* font;
  Colour background;
  // Must return at least count lines, since Draw indexes the result up to that number.
  std::vector<Line> (*lines)(Colour plain, int count);
  Colour plain;
  const char* title;
};

std::vector<uint8_t> Draw(int width, int height, Colour background) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  Canvas canvas(&rgb, width, height);
  canvas.fill(0, 0, width, height, background);
  const Colour white = {0xff, 0xff, 0xff};
  const Colour black = {0x00, 0x00, 0x00};
  const Colour grey = {0xd8, 0xd8, 0xd8};
  const Pane panes[4] = {
      {&kBitmapFont, white, &SourceCode, black, "vi grab_session.cc"},
      {&kSmoothFont, black, &HexDump, {0xc8, 0xc8, 0xc8}, "xxd launcher | less"},
      {&kBitmapFont, black, &NumberColumns, {0x00, 0xcd, 0x00}, "watch ./stats"},
      {&kSmoothFont, white, &DirectoryListing, black, "ls -l --color"},
  };
  constexpr int kMargin = 16;
  constexpr int kTitleBar = 20;
  // Two panes and three margins share each direction. At a width of 1920 a pane is (1920 - 48) / 2
  // = 936 wide, and the second starts at 16 + 936 + 16 = 968.
  const int paneWidth = (width - 3 * kMargin) / 2;
  const int paneHeight = (height - 3 * kMargin) / 2;
  for (int i = 0; i < 4; ++i) {
    const Pane& pane = panes[i];
    const int x = kMargin + (i % 2) * (paneWidth + kMargin);
    const int y = kMargin + (i / 2) * (paneHeight + kMargin);
    canvas.fill(x, y, paneWidth, paneHeight, {0x50, 0x50, 0x50});  // the frame
    // This fill and the one for the text area stay one pixel inside the pane, which leaves the
    // frame colour visible as a border.
    canvas.fill(x + 1, y + 1, paneWidth - 2, kTitleBar, grey);
    canvas.text(x + 8, y + 4, kBitmapFont, pane.title, black, x + paneWidth - 8);
    const int top = y + 1 + kTitleBar;
    const int areaHeight = paneHeight - 2 - kTitleBar;
    canvas.fill(x + 1, top, paneWidth - 2, areaHeight, pane.background);
    // Whole rows only, with 2 pixels spare above and below. At a height of 1080 the area is 516 -
    // 22 = 494 high, giving 490 / 13 = 37 bitmap rows or 490 / 15 = 32 smooth ones.
    const int rows = (areaHeight - 4) / pane.font->cellHeight;
    const std::vector<Line> lines = pane.lines(pane.plain, rows);
    for (int row = 0; row < rows; ++row) {
      canvas.text(x + 3, top + 2 + row * pane.font->cellHeight, *pane.font, lines[row].text,
                  lines[row].colour, x + paneWidth - 3);
    }
  }
  return rgb;
}

}  // namespace

// The panes are painted opaquely over the background, so the variants differ only in the margins
// around them, starting with the very first pixel. Each digest is taken from the same bytes that
// are stored beside it.
TerminalDesktop::TerminalDesktop(int width, int height) {
  for (int i = 0; i < kCount; ++i) {
    variants[i].rgb = Draw(width, height, kBackgrounds[i]);
    variants[i].digest = Md5DigestTextOf(variants[i].rgb.data(), variants[i].rgb.size());
  }
}
