#include "process/unix_launcher.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "core/launcher_identifier.h"
#include "log/logger.h"
#include "process/unix_process.h"

UnixLauncher::UnixLauncher(LauncherSettings settings, std::shared_ptr<const CrashReporter> reporter)
    : settings(std::move(settings)), reporter(std::move(reporter)) {
  if (!this->settings.display.empty()) setenv("DISPLAY", this->settings.display.c_str(), 1);
}

UnixLauncher::~UnixLauncher() = default;

bool UnixLauncher::handshake(const LauncherHandshakeRequest&, LauncherHandshakeResponse& response) {
  struct utsname system;
  // A failed uname leaves the struct unset; the zeroed one yields empty strings.
  if (uname(&system) != 0) system = utsname();
  response.set_platform(system.sysname);
  response.set_identifier(LauncherIdentifier(settings.id, settings.port));
  response.set_device(system.machine);
  return true;
}

bool UnixLauncher::start(const LauncherStartRequest&, LauncherStatusResponse& response) {
  if (!process) {
    process = createProcess();
    refused = !process;
    if (refused) {
      // Nothing is kept, so a later start tries again (the binary may have been fixed).
      reportRefused(response);
      return false;
    }
  }
  // One that outlived its stop still runs, but is no start's to keep: the reset below warns
  // of it, and the start fails while it has not ended. Asked first, as the question collects a
  // target that has ended since.
  if (!process->outlivedStop() && process->isRunning()) {
    Logger::instance().log(INFO, "Quarn is already running.");
    response.set_status(LauncherStatusResponse::RUNNING);
    return true;
  }
  process->reset();
  if (process->start()) {
    response.set_status(LauncherStatusResponse::RUNNING);
    return true;
  }
  fillStatus(response);
  return false;
}

bool UnixLauncher::stop(const LauncherStopRequest&, LauncherStatusResponse& response) {
  response.set_status(LauncherStatusResponse::STOPPED);
  if (refused) {
    reportRefused(response);
    return true;
  }
  if (!process) {
    Logger::instance().log(INFO, "Quarn is already stopped.");
    return true;
  }
  process->stop();
  // A target that outlived the stop stays as it is reported, and the stop warned of it once.
  const bool outlived = process->outlivedStop();
  fillStatus(response);
  if (!outlived) process->reset();
  return true;
}

bool UnixLauncher::status(const LauncherStatusRequest& request, LauncherStatusResponse& response) {
  if (request.has_processid() && request.processid() > 0) {
    response.set_status(processExists(request.processid()) ? LauncherStatusResponse::RUNNING
                                                           : LauncherStatusResponse::STOPPED);
    return true;
  }
  if (refused) {
    reportRefused(response);
    return true;
  }
  if (process) {
    fillStatus(response);
    return true;
  }
  Logger::instance().log(INFO, "Status: Quarn is not running.");
  response.set_status(LauncherStatusResponse::STOPPED);
  return true;
}

void UnixLauncher::quit() {
  if (process) process->stop();
}

std::unique_ptr<Process> UnixLauncher::createProcess() {
  std::vector<const char*> arguments;
  for (const std::string& argument : settings.binaryArguments)
    arguments.push_back(argument.c_str());
  std::unique_ptr<UnixProcess> created =
      UnixProcess::create(settings.binaryPath.c_str(), arguments.data(),
                          static_cast<int32_t>(arguments.size()), reporter);
  if (created) created->setKeepRunning(settings.noquit);
  return created;
}

void UnixLauncher::reportRefused(LauncherStatusResponse& response) {
  Logger::instance().log(WARNING, "Unable to start.");
  response.set_status(LauncherStatusResponse::STOPPED);
}

void UnixLauncher::fillStatus(LauncherStatusResponse& response) {
  Logger& logger = Logger::instance();
  std::shared_ptr<const CrashReport> report;
  switch (process->state()) {
    case NotStarted:
      logger.log(INFO, "Not started.");
      response.set_status(LauncherStatusResponse::STOPPED);
      return;
    case UnableToStart:
      logger.log(WARNING, "Unable to start.");
      response.set_status(LauncherStatusResponse::STOPPED);
      return;
    case Running:
      response.set_status(LauncherStatusResponse::RUNNING);
      return;
    case Exited:
      logger.log(INFO, "Exited.");
      response.set_status(LauncherStatusResponse::STOPPED);
      response.set_exitcode(process->exitCode());
      return;
    case Crashed:
      logger.log(INFO, "Crashed.");
      report = process->crashReport();
      logger.log(INFO, report != nullptr && report->crashlog != nullptr ? "Crashlog found."
                                                                        : "Crashlog not found.");
      response.set_status(LauncherStatusResponse::CRASHED);
      break;
    case Frozen:
      logger.log(INFO, "Frozen.");
      report = process->crashReport();
      response.set_status(LauncherStatusResponse::FROZEN);
      break;
  }
  if (report == nullptr) return;
  // Said with every crash report, as its lines are: the driver that reads the log learns why
  // it holds registers only.
  if (!report->refusal.empty()) logger.log(WARNING, report->refusal);
  const CrashlogBuffer* log = report->crashlog.get();
  if (log != nullptr) {
    response.set_crashlog(log->data(), log->length());
    // Every response that reports the crash repeats its backtrace, as it repeats the crash
    // log: each status, and each screenshot, whose capturer asks for the status first.
    for (const std::string& line : report->backtrace) logger.log(INFO, line);
  }
  // Last, as it was written: the core comes after the crash log and the backtrace.
  if (!report->coreDump.empty()) {
    logger.log(report->coreDumpWritten ? INFO : WARNING, report->coreDump);
  }
}

// Signal 0 delivers nothing and only checks the pid: EPERM still means that it exists, ESRCH that
// it does not.
bool UnixLauncher::processExists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }
