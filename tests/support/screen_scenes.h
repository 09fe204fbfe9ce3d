#ifndef ZDV_TESTS_SUPPORT_SCREEN_SCENES_H_
#define ZDV_TESTS_SUPPORT_SCREEN_SCENES_H_

#include <cstdint>
#include <vector>

// Screens that look like the ones a test machine shows, drawn in code from seeded generators, so
// that they need no fonts or programs and their pixels are the same on every run: text in
// monospaced fonts whose glyphs repeat pixel for pixel (bitmap fonts, and anti-aliased ones with
// grey edges), terminal windows on a flat desktop, a dashboard of flat panels, thin lines, charts
// and small text, and a photograph of smooth sky over textured ground with sensor noise. What
// deflate finds in them (repeated glyphs and words, long flat runs, noisy shading) is what it finds
// on real screens.
enum class ScreenScene {
  kEditorAntialiased,  // syntax-coloured source code with line numbers, anti-aliased, on white
  kTerminalBitmap,     // a full-screen terminal in a bitmap font: code, listings, process table
  kXterms,             // four terminal windows on a flat background: code, a hex dump,
                       // number columns and a coloured file listing, in bitmap and
                       // anti-aliased fonts
  kDashboard,          // flat cards, grid lines, line and bar charts, a table, small text
  kPhotograph,         // sky, textured ground and a building, softened and noisy
};

// Every scene with a name a test's trace shows.
struct NamedScreenScene {
  const char* name;
  ScreenScene scene;
};
inline constexpr NamedScreenScene kScreenScenes[] = {
    {"anti-aliased editor", ScreenScene::kEditorAntialiased},
    {"bitmap terminal", ScreenScene::kTerminalBitmap},
    {"terminals on a desktop", ScreenScene::kXterms},
    {"dashboard", ScreenScene::kDashboard},
    {"photograph", ScreenScene::kPhotograph},
};

// Three bytes per pixel (red, green, blue), rows without gaps.
// REQUIRES: width and height at least 1.
std::vector<uint8_t> PaintScreenScene(ScreenScene scene, int width, int height);

#endif  // ZDV_TESTS_SUPPORT_SCREEN_SCENES_H_
