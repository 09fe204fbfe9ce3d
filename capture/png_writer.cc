/*
 * Runs a whole image through a short-lived PngStream and keeps only the bytes it produced.
 */
#include "capture/png_writer.h"

#include "capture/png_stream.h"
#include "log/logger.h"

PngWriter::PngWriter(PixelView image) : image(image) {}

PngWriter::~PngWriter() = default;

bool PngWriter::write() {
  PngStream stream(image);
  stream.rowsReady(image.height());
  if (stream.finish(&bytes)) return true;
  Logger::instance().log(WARNING, kPngFailure);
  return false;
}

std::string PngWriter::releaseBytes() {
  std::string released = std::move(bytes);
  // A moved-from string has an unspecified value; clearing it makes size() 0.
  bytes.clear();
  return released;
}
