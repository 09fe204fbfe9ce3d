#include "process/crash/format_backtrace.h"

#include <cinttypes>
#include <cstdio>

#include "log/shared_helpers.h"
#include "process/crash/hex_address.h"

namespace {

// Long enough for any real symbol or path, short enough that a hostile target cannot make a
// response huge through them.
constexpr size_t kMaxNameLength = 256;
constexpr size_t kMaxPathLength = 512;

std::string Printable(const std::string& text, size_t limit) {
  std::string shown;
  const size_t length = text.size() < limit ? text.size() : limit;
  shown.reserve(length + 3);
  for (size_t i = 0; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    shown += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '?';
  }
  if (text.size() > limit) shown += "...";
  return shown;
}

// An offset: as many digits as it needs.
std::string HexOffset(uint64_t value) {
  char text[24];
  snprintf(text, sizeof(text), "0x%" PRIx64, value);
  return text;
}

// 4242 "worker": the id and the name.
std::string IdAndName(const ThreadBacktrace& thread) {
  return IntToString(thread.tid) + " \"" + Printable(thread.name, kMaxNameLength) + "\"";
}

std::string SourceText(const BacktraceFrame& frame) {
  if (frame.sourceFile.empty()) return std::string();
  return " " + Printable(frame.sourceFile, kMaxPathLength) + ":" + IntToString(frame.sourceLine);
}

// "#5", or "#1-#32754" for a run of the same frame.
std::string FrameNumbers(size_t number, const BacktraceFrame& frame) {
  std::string numbers = "#" + std::to_string(number);
  if (frame.repeats > 1) numbers += "-#" + std::to_string(number + frame.repeats - 1);
  return numbers;
}

std::string FrameLine(size_t number, const BacktraceFrame& frame) {
  const std::string start = "  " + FrameNumbers(number, frame) + "  ";
  const std::string repeated =
      frame.repeats > 1 ? " (repeated " + std::to_string(frame.repeats) + " times)" : "";
  if (frame.inlined) {
    return start + "(inlined) " + Printable(frame.function, kMaxNameLength) + SourceText(frame) +
           repeated;
  }
  std::string line = start + HexAddress(frame.address);
  if (!frame.function.empty()) {
    line += " " + Printable(frame.function, kMaxNameLength) + "+" + HexOffset(frame.functionOffset);
  }
  if (!frame.module.empty()) {
    line +=
        " (" + Printable(frame.module, kMaxNameLength) + "+" + HexOffset(frame.moduleOffset) + ")";
  } else if (!frame.mapped) {
    line += " (in no module)";
  } else if (frame.mappingName.empty()) {
    line += " (anonymous memory)";
  } else {
    line += " (" + Printable(frame.mappingName, kMaxPathLength) + ")";
  }
  return line + SourceText(frame) + repeated;
}

// sourceText: that of frame #0's line, shown under it; empty for none.
void AddThread(const ThreadBacktrace& thread, bool first, size_t frameLimit,
               const std::string& sourceText, std::vector<std::string>* lines) {
  const std::string header = "Thread " + IdAndName(thread);
  if (!thread.stopped) {
    lines->push_back(header + ": could not be stopped, not walked");
    return;
  }
  lines->push_back(header + (first ? " (got the signal):" : ":"));
  size_t number = 0;
  bool folded = false;
  for (const BacktraceFrame& frame : thread.frames) {
    if (frame.notShownBefore > 0) {
      lines->push_back("  (frames #" + std::to_string(number) + "-#" +
                       std::to_string(number + frame.notShownBefore - 1) + " not shown (limit " +
                       std::to_string(frameLimit) + "))");
      number += frame.notShownBefore;
      folded = true;
    }
    lines->push_back(FrameLine(number, frame));
    if (number == 0 && !sourceText.empty()) {
      lines->push_back("        " + IntToString(frame.sourceLine) + " | " +
                       Printable(sourceText, kMaxPathLength));
    }
    number += frame.repeats;
    folded = folded || frame.repeats > 1;
  }
  if (!thread.endNote.empty()) lines->push_back("  (" + thread.endNote + ")");
  if (folded) lines->push_back("  (depth " + std::to_string(thread.depth) + " frames)");
  if (thread.sameStack > 0) {
    lines->push_back(std::to_string(thread.sameStack) +
                     (thread.sameStack == 1 ? " thread" : " threads") +
                     " with the same stack as thread " + IdAndName(thread));
  }
}

std::string ModuleLine(const LoadedModule& module) {
  return "Module " + HexAddress(module.start) + "-" + HexAddress(module.end) +
         (module.buildId.empty() ? " no build-id " : " build-id " + module.buildId + " ") +
         Printable(module.path, kMaxPathLength) +
         (module.noDebugInformation ? " (no debug information)" : "");
}

}  // namespace

std::vector<std::string> FormatBacktrace(const BacktraceReport& report) {
  std::vector<std::string> lines;
  std::string signalLine = "Signal " + report.signalText;
  if (!report.threads.empty()) signalLine += ", thread " + IdAndName(report.threads.front());
  lines.push_back(signalLine);
  if (!report.failure.empty()) {
    lines.push_back("Backtrace not available: " + report.failure);
    return lines;
  }
  for (size_t i = 0; i < report.threads.size(); ++i) {
    AddThread(report.threads[i], i == 0, report.frameLimit, i == 0 ? report.sourceText : "",
              &lines);
  }
  if (report.threadsNotShown > 0) {
    lines.push_back("Threads: " + std::to_string(report.threadsNotShown) +
                    " more not shown (limit " + std::to_string(report.threadLimit) + ")");
  }
  for (const LoadedModule& module : report.modules) lines.push_back(ModuleLine(module));
  if (report.modulesNotShown > 0) {
    lines.push_back("Modules: " + std::to_string(report.modulesNotShown) + " more not shown");
  }
  return lines;
}
