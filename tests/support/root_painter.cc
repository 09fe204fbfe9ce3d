/*
 * Builds RGB test pictures and puts them, or raw pixel values, on an X server's root window. Both
 * painters open their own connection, refuse a buffer whose length does not match the default
 * screen, fill an image in client memory and hand it to one shared step, which uploads it as the
 * window's background and waits for the server. The generated pictures draw on fixed seeds, so the
 * same content and size give the same bytes.
 */
#include "tests/support/root_painter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <random>

namespace {

// Places the top bits of an 8-bit channel value under mask; a wider channel gets the value in
// its top 8 bits and their top bits again below.
unsigned long PackChannel(uint8_t value, unsigned long mask) {
  // A visual without channel masks ends here: __builtin_ctzl is undefined for 0.
  if (mask == 0) return 0;
  const int shift = __builtin_ctzl(mask);
  const int bits = __builtin_popcountl(mask);
  const unsigned long v = value;
  // With 5 bits 0xff becomes 31; with 10 bits 0x80 becomes 512 | 2 = 514 and 0xff becomes 1023, so
  // full intensity stays full. The shifts hold for channels of 1 to 16 bits.
  const unsigned long packed = bits <= 8 ? v >> (8 - bits) : (v << (bits - 8)) | (v >> (16 - bits));
  return packed << shift;
}

// Shows image (of the screen's size and depth) as the root window's background.
void ShowAsBackground(Display* connection, Screen* screen, XImage* image) {
  Window root = RootWindowOfScreen(screen);
  const int width = WidthOfScreen(screen);
  const int height = HeightOfScreen(screen);
  // The pixmap must have the root window's depth, or the server refuses it as a background.
  Pixmap pixmap = XCreatePixmap(connection, root, width, height, DefaultDepthOfScreen(screen));
  GC gc = XCreateGC(connection, pixmap, 0, nullptr);
  XPutImage(connection, pixmap, gc, image, 0, 0, 0, 0, width, height);
  XSetWindowBackgroundPixmap(connection, root, pixmap);
  // Setting a background repaints nothing by itself; clearing the window draws it.
  XClearWindow(connection, root);
  XFreeGC(connection, gc);
  // The server keeps the background's contents after the client gives up its pixmap ID, so freeing
  // it here is allowed.
  XFreePixmap(connection, pixmap);
  // Xlib only queues the requests above; this sends them and waits until the server has handled
  // them.
  XSync(connection, False);
}

// An image of the screen's size and depth in client memory, to fill with XPutPixel.
XImage* ScreenImage(Display* connection, Screen* screen) {
  const int height = HeightOfScreen(screen);
  XImage* image =
      XCreateImage(connection, DefaultVisualOfScreen(screen), DefaultDepthOfScreen(screen), ZPixmap,
                   0, nullptr, WidthOfScreen(screen), height, 32, 0);
  // The buffer comes after the image because XCreateImage works out bytes_per_line, row padding
  // included. It must come from malloc, as XDestroyImage frees it.
  image->data =
      static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * height));
  return image;
}

}  // namespace

std::vector<uint8_t> SolidRgb(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = red;
    rgb[i + 1] = green;
    rgb[i + 2] = blue;
  }
  return rgb;
}

std::vector<uint8_t> MakeScreenContent(ScreenContent content, int width, int height) {
  switch (content) {
    case ScreenContent::kFlat:
      return SolidRgb(width, height, 0x3a, 0x6e, 0xa5);
    case ScreenContent::kText: {
      std::vector<uint8_t> rgb = SolidRgb(width, height, 0xff, 0xff, 0xff);
      std::mt19937 random(7);
      // 8 x 16 character cells, 2 blank pixel rows between text lines, a few strokes per glyph.
      for (int cellY = 0; cellY + 16 <= height; cellY += 18) {
        // A cell that does not fit whole is left white: a width of 20 has cells at 0 and 8 only.
        for (int cellX = 0; cellX + 8 <= width; cellX += 8) {
          if (random() % 5 == 0) continue;  // a space
          for (int stroke = 0; stroke < 4; ++stroke) {
            const bool vertical = random() % 2 == 0;
            const int x0 = cellX + 1 + static_cast<int>(random() % 5);
            const int y0 = cellY + 2 + static_cast<int>(random() % 10);
            for (int i = 0; i < (vertical ? 6 : 4); ++i) {
              const int x = vertical ? x0 : x0 + i;
              const int y = vertical ? y0 + i : y0;
              // A stroke can overrun its cell by one pixel: a bar from cellX + 5 reaches cellX +
              // 8.
              if (x >= cellX + 8 || y >= cellY + 16) continue;
              uint8_t* pixel = &rgb[(static_cast<size_t>(y) * width + x) * 3];
              pixel[0] = pixel[1] = pixel[2] = 0x20;
            }
          }
        }
      }
      return rgb;
    }
    case ScreenContent::kPhoto: {
      std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
      std::mt19937 random(11);
      size_t i = 0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const int noise = static_cast<int>(random() % 24);
          // Red and green wrap near the far edges, 250 + 10 giving 4; blue stays at or below 126 +
          // 46 = 172.
          rgb[i++] = static_cast<uint8_t>((x * 255 / width + noise) & 0xff);
          rgb[i++] = static_cast<uint8_t>((y * 255 / height + noise) & 0xff);
          rgb[i++] = static_cast<uint8_t>(((x + y) * 127 / (width + height) + 2 * noise) & 0xff);
        }
      }
      return rgb;
    }
  }
  return {};
}

bool PaintRoot(const std::string& display, const std::vector<uint8_t>& rgb) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return false;
  Screen* screen = DefaultScreenOfDisplay(connection);
  const int width = WidthOfScreen(screen);
  const int height = HeightOfScreen(screen);
  // The loop below reads three bytes for each screen pixel without further checks.
  if (rgb.size() != static_cast<size_t>(width) * height * 3) {
    XCloseDisplay(connection);
    return false;
  }
  Visual* visual = DefaultVisualOfScreen(screen);
  XImage* image = ScreenImage(connection, screen);
  const uint8_t* in = rgb.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, in += 3) {
      XPutPixel(image, x, y,
                PackChannel(in[0], visual->red_mask) | PackChannel(in[1], visual->green_mask) |
                    PackChannel(in[2], visual->blue_mask));
    }
  }
  ShowAsBackground(connection, screen, image);
  // Frees the malloc'ed pixels along with the image.
  XDestroyImage(image);
  XCloseDisplay(connection);
  return true;
}

bool PaintRootPixels(const std::string& display, const std::vector<unsigned long>& pixels) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return false;
  Screen* screen = DefaultScreenOfDisplay(connection);
  const int width = WidthOfScreen(screen);
  const int height = HeightOfScreen(screen);
  // One element per pixel here, not three.
  if (pixels.size() != static_cast<size_t>(width) * height) {
    XCloseDisplay(connection);
    return false;
  }
  XImage* image = ScreenImage(connection, screen);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      XPutPixel(image, x, y, pixels[static_cast<size_t>(y) * width + x]);
    }
  }
  ShowAsBackground(connection, screen, image);
  XDestroyImage(image);
  XCloseDisplay(connection);
  return true;
}
