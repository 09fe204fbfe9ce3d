#include "capture/screen_pixel_format.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "capture/x_error_trap.h"

namespace {

const char* ClassName(int visualClass) {
  switch (visualClass) {
    case StaticGray:
      return "StaticGray";
    case GrayScale:
      return "GrayScale";
    case StaticColor:
      return "StaticColor";
    case PseudoColor:
      return "PseudoColor";
    case TrueColor:
      return "TrueColor";
    case DirectColor:
      return "DirectColor";
    default:
      return "of an unknown class";
  }
}

std::string Describe(const Visual& visual, int depth, int bitsPerPixel) {
  char text[160];
  std::snprintf(text, sizeof(text),
                "visual 0x%lx, %s, depth %d, %d bits per pixel, masks 0x%lx 0x%lx 0x%lx",
                visual.visualid, ClassName(visual.c_class), depth, bitsPerPixel, visual.red_mask,
                visual.green_mask, visual.blue_mask);
  return text;
}

int BitsPerPixel(Display* display, int depth) {
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  int bits = 0;
  for (int i = 0; i < count; ++i) {
    if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
  }
  if (formats != nullptr) XFree(formats);
  return bits;
}

// The colormap the screen shows: the first installed one, else the default.
Colormap ShownColormap(Display* display, Screen* screen) {
  int count = 0;
  Colormap* installed = XListInstalledColormaps(display, RootWindowOfScreen(screen), &count);
  const Colormap shown = count > 0 ? installed[0] : DefaultColormapOfScreen(screen);
  if (installed != nullptr) XFree(installed);
  return shown;
}

PixelFormat ReadColors(Display* display, Screen* screen, const Visual& visual, int depth,
                       std::string description) {
  if (depth < 1 || depth > PixelFormat::kMaxIndexedDepth) return PixelFormat(description);
  const int entries = std::min(visual.map_entries, 1 << depth);
  std::vector<XColor> cells(static_cast<size_t>(entries));
  for (int i = 0; i < entries; ++i) cells[i].pixel = static_cast<unsigned long>(i);
  {
    XErrorTrap trap;
    XQueryColors(display, ShownColormap(display, screen), cells.data(), entries);
    XSync(display, False);
    if (trap.caught()) return PixelFormat(description + " (its colormap cannot be read)");
  }
  // Pixel values beyond the colormap's cells show black.
  std::vector<uint32_t> colors(size_t{1} << depth, 0);
  for (int i = 0; i < entries; ++i) {
    colors[i] = (uint32_t{cells[i].red} >> 8 << 16) | (uint32_t{cells[i].green} >> 8 << 8) |
                (uint32_t{cells[i].blue} >> 8);
  }
  return PixelFormat::FromColors(depth, std::move(colors), std::move(description));
}

}  // namespace

PixelFormat ReadScreenPixelFormat(Display* display, Screen* screen) {
  const Visual& visual = *DefaultVisualOfScreen(screen);
  const int depth = DefaultDepthOfScreen(screen);
  std::string description = Describe(visual, depth, BitsPerPixel(display, depth));
  switch (visual.c_class) {
    case TrueColor:
    case DirectColor:
      return PixelFormat::FromMasks(visual.red_mask, visual.green_mask, visual.blue_mask,
                                    std::move(description));
    case StaticGray:
    case GrayScale:
    case StaticColor:
    case PseudoColor:
      return ReadColors(display, screen, visual, depth, std::move(description));
    default:
      return PixelFormat(std::move(description));
  }
}

bool ScreenColorsChange(Screen* screen) {
  const int visualClass = DefaultVisualOfScreen(screen)->c_class;
  return visualClass == PseudoColor || visualClass == GrayScale;
}
