#ifndef ZDV_DRIVER_RESPONSE_PRINTER_H_
#define ZDV_DRIVER_RESPONSE_PRINTER_H_

#include <google/protobuf/repeated_field.h>

#include <ostream>
#include <string>
#include <vector>

#include "driver/driver_step.h"
#include "generated/launcher.pb.h"
#include "link/message_parser.h"

// Prints a session for people: each step, the frame that answered it, the response's fields,
// the launcher's log lines and the verdict; saves the PNG and the crash log where the step
// asked. out is borrowed and must outlive the printer. Not thread safe.
class ResponsePrinter {
 public:
  ResponsePrinter(std::ostream* out, bool printLogLines);
  ResponsePrinter(const ResponsePrinter&) = delete;
  ResponsePrinter& operator=(const ResponsePrinter&) = delete;

  void step(int number, const DriverStep& step);
  void frame(int type, MessageKind kind);
  void handshake(const LauncherHandshakeResponse& response);
  // False when the crash log had to be saved and could not be.
  bool status(const LauncherStatusResponse& response, const std::string& crashlogFile);
  // False when the image had to be saved and could not be.
  bool screenshot(const LauncherScreenshotResponse& response, const std::string& pngFile);
  void logLines(const google::protobuf::RepeatedPtrField<std::string>& lines);
  // Writes the backtrace lines among lines (from the "Signal" line on, without level tags) to
  // file. False when there are none, or they could not be written.
  bool backtrace(const google::protobuf::RepeatedPtrField<std::string>& lines,
                 const std::string& file);
  // "as expected", or every difference.
  void verdict(const std::vector<std::string>& mismatches);
  // One indented line of the current step.
  void note(const std::string& text);

 private:
  std::ostream& out;
  bool printLogLines;
};

#endif  // ZDV_DRIVER_RESPONSE_PRINTER_H_
