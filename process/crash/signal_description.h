#ifndef ZDV_PROCESS_CRASH_SIGNAL_DESCRIPTION_H_
#define ZDV_PROCESS_CRASH_SIGNAL_DESCRIPTION_H_

#include <signal.h>

#include <string>

// The signal a target stopped on, in words: its name and number, its cause from si_code, and
// the address it carries where it has one, for example
//   SIGSEGV (11): address not mapped, fault address 0x0000000000000010
//   SIGSEGV (11): sent by kill from pid 4711
// info is null when the signal's details could not be read; the text then names the signal
// alone.
std::string DescribeSignal(int signal, const siginfo_t* info);

// "SIGSEGV" for 11; "signal 99" for a number without a name.
std::string SignalName(int signal);

#endif  // ZDV_PROCESS_CRASH_SIGNAL_DESCRIPTION_H_
