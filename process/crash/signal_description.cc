/*
 * Turns a signal number and the details that came with it into one line of text for a crash
 * report. DescribeSignal starts from the name and number, then uses si_code to choose between a
 * sending process, a fault raised by the kernel without an address, and a cause looked up in the
 * table for that signal. Each test returns early, so their order decides which fields of siginfo_t
 * are read. The functions share only constant tables.
 */
#include "process/crash/signal_description.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "log/shared_helpers.h"
#include "process/crash/hex_address.h"

namespace {

struct CodeText {
  int code;
  const char* text;
};

// The causes the kernel gives the synchronous crash signals.
const CodeText kSegvCodes[] = {{SEGV_MAPERR, "address not mapped"},
                               {SEGV_ACCERR, "invalid permissions"},
                               {SEGV_BNDERR, "failed address bound checks"},
                               {SEGV_PKUERR, "protection key check failed"}};
const CodeText kBusCodes[] = {{BUS_ADRALN, "misaligned address"},
                              {BUS_ADRERR, "nonexistent physical address"},
                              {BUS_OBJERR, "object-specific hardware error"},
                              {BUS_MCEERR_AR, "hardware memory error, action required"},
                              {BUS_MCEERR_AO, "hardware memory error, action optional"}};
const CodeText kFpeCodes[] = {
    {FPE_INTDIV, "integer divide by zero"},           {FPE_INTOVF, "integer overflow"},
    {FPE_FLTDIV, "floating-point divide by zero"},    {FPE_FLTOVF, "floating-point overflow"},
    {FPE_FLTUND, "floating-point underflow"},         {FPE_FLTRES, "floating-point inexact result"},
    {FPE_FLTINV, "invalid floating-point operation"}, {FPE_FLTSUB, "subscript out of range"}};
const CodeText kIllCodes[] = {
    {ILL_ILLOPC, "illegal opcode"},          {ILL_ILLOPN, "illegal operand"},
    {ILL_ILLADR, "illegal addressing mode"}, {ILL_ILLTRP, "illegal trap"},
    {ILL_PRVOPC, "privileged opcode"},       {ILL_PRVREG, "privileged register"},
    {ILL_COPROC, "coprocessor error"},       {ILL_BADSTK, "internal stack error"}};
const CodeText kTrapCodes[] = {{TRAP_BRKPT, "process breakpoint"},
                               {TRAP_TRACE, "process trace trap"},
                               {TRAP_BRANCH, "process taken branch trap"},
                               {TRAP_HWBKPT, "hardware breakpoint or watchpoint"}};

// N is deduced from the table passed in, so a row added to a table is searched without a length to
// update. The result points at a string literal and stays valid for the whole run.
template <size_t N>
const char* Find(const CodeText (&codes)[N], int code) {
  for (const CodeText& entry : codes) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

// The cause of a fault the kernel raised (si_code > 0), or null when the code is unknown.
const char* FaultCause(int signal, int code) {
  // The signal has to pick the table because the codes overlap: 1 is SEGV_MAPERR for SIGSEGV but
  // FPE_INTDIV for SIGFPE.
  switch (signal) {
    case SIGSEGV:
      return Find(kSegvCodes, code);
    case SIGBUS:
      return Find(kBusCodes, code);
    case SIGFPE:
      return Find(kFpeCodes, code);
    case SIGILL:
      return Find(kIllCodes, code);
    case SIGTRAP:
      return Find(kTrapCodes, code);
    default:
      return nullptr;
  }
}

// The name of the call that sent a signal from user space, or null when none did.
const char* SenderCall(int code) {
  switch (code) {
    case SI_USER:
      return "kill";
    case SI_TKILL:
      return "tgkill";
    case SI_QUEUE:
      return "sigqueue";
    default:
      return nullptr;
  }
}

}  // namespace

std::string SignalName(int signal) {
  // The abbreviation comes without its prefix, "SEGV" for 11, and is null for a number that has
  // none.
  const char* abbreviation = sigabbrev_np(signal);
  if (abbreviation == nullptr) return "signal " + IntToString(signal);
  return std::string("SIG") + abbreviation;
}

std::string DescribeSignal(int signal, const siginfo_t* info) {
  std::string text = SignalName(signal) + " (" + IntToString(signal) + ")";
  if (info == nullptr) return text;
  const int code = info->si_code;
  // Comes before any use of si_addr: si_pid and si_uid share storage with it in siginfo_t, so the
  // code must settle which of them is valid.
  if (const char* call = SenderCall(code)) {
    return text + ": sent by " + call + " from pid " + IntToString(info->si_pid) + " (uid " +
           std::to_string(info->si_uid) + ")";
  }
  // SI_KERNEL is positive too and stands in none of the tables, so without this branch it would be
  // printed as a bare si_code number.
  if (code == SI_KERNEL) {
    // A general protection fault, for one: the kernel does not say which address.
    return text + ": raised by the kernel, no address given";
  }
  const char* cause = code > 0 ? FaultCause(signal, code) : nullptr;
  text += ": ";
  text += cause != nullptr ? cause : "si_code " + IntToString(code);
  // Without a known cause nothing shows that si_addr was filled in, so the text ends with the
  // number. A SIGCHLD with code 1, for example, gives "SIGCHLD (17): si_code 1".
  if (cause == nullptr) return text;
  const uint64_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  // SIGILL, SIGFPE and SIGTRAP carry the instruction, SIGSEGV and SIGBUS the data address.
  const bool instruction = signal == SIGILL || signal == SIGFPE || signal == SIGTRAP;
  return text + (instruction ? ", instruction address " : ", fault address ") + HexAddress(address);
}
