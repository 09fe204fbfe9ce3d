/*
 * Turns a session into indented text on one borrowed stream and saves crash logs, images and
 * backtraces to files. Each call writes at once and nothing is buffered between calls, so the
 * order of calls is the order on the page: the step line first, at the left margin, then its
 * details under it. Methods that save a file report a failure twice, in the text and as a false
 * result the caller can count against the step.
 */
#include "driver/response_printer.h"

#include <fstream>

#include "driver/frame_names.h"
#include "log/logger.h"

namespace {

constexpr char kIndent[] = "    ";

// Replaces an existing file. The stream is checked only after close(), because buffered bytes may
// reach the disk as late as that and fail there. A failed open ends here too, since the fail bit
// stays set. Binary mode keeps NUL bytes and line ends as they came.
bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  return !file.fail();
}

}  // namespace

ResponsePrinter::ResponsePrinter(std::ostream* out, bool printLogLines)
    : out(*out), printLogLines(printLogLines) {}

void ResponsePrinter::step(int number, const DriverStep& step) {
  out << "[" << number << "] " << step.name << "\n";
}

void ResponsePrinter::frame(int type, MessageKind kind) {
  out << kIndent << "response: " << MessageTypeName(type) << " " << MessageKindName(kind) << "\n";
}

void ResponsePrinter::handshake(const LauncherHandshakeResponse& response) {
  out << kIndent << "identifier: " << response.identifier() << "\n";
  if (response.has_platform()) out << kIndent << "platform: " << response.platform() << "\n";
  if (response.has_device()) out << kIndent << "device: " << response.device() << "\n";
  if (response.has_configuration()) {
    out << kIndent << "configuration: " << response.configuration() << "\n";
  }
}

bool ResponsePrinter::status(const LauncherStatusResponse& response,
                             const std::string& crashlogFile) {
  out << kIndent << "status: " << LauncherStatusResponse::StatusType_Name(response.status())
      << "\n";
  if (response.has_exitcode()) out << kIndent << "exit code: " << response.exitcode() << "\n";
  // A missing crash log is no failure here; StatusMismatches judges whether one was expected.
  if (!response.has_crashlog()) return true;
  const std::string& crashlog = response.crashlog();
  out << kIndent << "crash log: " << crashlog.size() << " bytes";
  if (crashlogFile.empty()) {
    out << " (crashlog=FILE or crashlog=- shows it)\n";
    return true;
  }
  if (crashlogFile == "-") {
    out << ":\n" << crashlog;
    // Ends the crash log's last line if it has no line end, so the next output starts on its own
    // line.
    if (!crashlog.empty() && crashlog.back() != '\n') out << "\n";
    return true;
  }
  if (!WriteFile(crashlogFile, crashlog)) {
    out << ", NOT written to " << crashlogFile << "\n";
    return false;
  }
  out << " -> " << crashlogFile << "\n";
  return true;
}

bool ResponsePrinter::screenshot(const LauncherScreenshotResponse& response,
                                 const std::string& pngFile) {
  if (response.has_md5()) out << kIndent << "md5: " << response.md5() << "\n";
  // Printed only when present, so an unset field is not shown as "no".
  if (response.has_blank())
    out << kIndent << "blank: " << (response.blank() ? "yes" : "no") << "\n";
  if (!response.has_imagedata()) {
    out << kIndent << "image: none sent\n";
    return true;
  }
  out << kIndent << "image: " << response.format() << " " << response.width() << "x"
      << response.height() << ", " << response.imagedata().size() << " bytes";
  if (pngFile.empty()) {
    out << "\n";
    return true;
  }
  if (!WriteFile(pngFile, response.imagedata())) {
    out << ", NOT written to " << pngFile << "\n";
    return false;
  }
  out << " -> " << pngFile << "\n";
  return true;
}

void ResponsePrinter::logLines(const google::protobuf::RepeatedPtrField<std::string>& lines) {
  if (!printLogLines) return;
  for (const std::string& line : lines) {
    out << kIndent << "log: ";
    // An entry may span lines (the launcher's warning about unknown arguments does).
    size_t end = line.find_last_not_of('\n');
    // From here end is the number of characters to print. Trailing line ends are dropped: "a\n\n"
    // gives 1, and a line that is empty or only line ends gives 0.
    end = end == std::string::npos ? 0 : end + 1;
    for (size_t i = 0; i < end; ++i) {
      out << line[i];
      // Five spaces are the width of "log: ", which lines continuations up with the first line's
      // text.
      if (line[i] == '\n') out << kIndent << "     ";
    }
    out << "\n";
  }
}

bool ResponsePrinter::backtrace(const google::protobuf::RepeatedPtrField<std::string>& lines,
                                const std::string& file) {
  // The launcher logs the report last, at INFO, beginning with the signal.
  static const std::string kInfoTag = Logger::tag(INFO);
  static const std::string kFirst = kInfoTag + "Signal ";
  std::string text;
  int count = 0;
  for (const std::string& line : lines) {
    // Skips what comes before the signal line. Once count is above 0 every line is kept, tagged or
    // not.
    if (count == 0 && line.rfind(kFirst, 0) != 0) continue;
    text += line.substr(line.rfind(kInfoTag, 0) == 0 ? kInfoTag.size() : 0) + "\n";
    ++count;
  }
  out << kIndent << "backtrace: ";
  if (count == 0) {
    out << "none in the response\n";
    return false;
  }
  out << count << " lines";
  // Reached only with at least one line, so a response without a backtrace leaves an existing file
  // as it was.
  if (!WriteFile(file, text)) {
    out << ", NOT written to " << file << "\n";
    return false;
  }
  out << " -> " << file << "\n";
  return true;
}

void ResponsePrinter::verdict(const std::vector<std::string>& mismatches) {
  if (mismatches.empty()) {
    out << kIndent << "as expected\n";
    return;
  }
  for (const std::string& mismatch : mismatches) {
    out << kIndent << "NOT AS EXPECTED: " << mismatch << "\n";
  }
}

void ResponsePrinter::note(const std::string& text) { out << kIndent << text << "\n"; }
