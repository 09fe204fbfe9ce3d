#ifndef ZDV_TESTS_SUPPORT_ROOT_PAINTER_H_
#define ZDV_TESTS_SUPPORT_ROOT_PAINTER_H_

#include <cstdint>
#include <string>
#include <vector>

// Content for a test screen, three bytes per pixel (red, green, blue), rows without gaps.
enum class ScreenContent {
  kFlat,   // one colour
  kText,   // dark glyph-like strokes on white, as a terminal or editor shows
  kPhoto,  // smooth gradients with noise, hardly compressible
};
std::vector<uint8_t> MakeScreenContent(ScreenContent content, int width, int height);

// One colour over width x height pixels.
std::vector<uint8_t> SolidRgb(int width, int height, uint8_t red, uint8_t green, uint8_t blue);

// Makes rgb (of the screen's size) the background of the root window of display and shows
// it. It stays after this connection closes when the server runs with -noreset. On a server of
// fewer than 8 bits per channel each channel keeps its top bits; one of more repeats them below
// the 8. Returns once the server has painted it, so that the next grab by any client sees it.
bool PaintRoot(const std::string& display, const std::vector<uint8_t>& rgb);

// As PaintRoot, with the screen's own pixel values (width * height of them, row by row) in
// place of colours: for indexed screens, and for values in every bit of a channel.
bool PaintRootPixels(const std::string& display, const std::vector<unsigned long>& pixels);

#endif  // ZDV_TESTS_SUPPORT_ROOT_PAINTER_H_
