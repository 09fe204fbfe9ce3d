#ifndef ZDV_PROCESS_CHILD_SUBREAPER_H_
#define ZDV_PROCESS_CHILD_SUBREAPER_H_

// Makes this process the one that adopts the orphans of its descendants, so that a process
// the target started stays below this one after its parent has ended, even in a group or
// session of its own (a double-forked daemon), and the target's stop can find and end it.
// REQUIRES: every child this process has, or will have, is the target or came from it: while
// this holds, stopping the target ends everything below this process. Returns whether the
// system agreed.
bool BecomeChildSubreaper();

// Whether BecomeChildSubreaper made this process adopt its descendants' orphans.
bool IsChildSubreaper();

#endif  // ZDV_PROCESS_CHILD_SUBREAPER_H_
