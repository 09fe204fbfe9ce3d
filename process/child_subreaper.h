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

// In a process that adopts orphans, collects those that have ended since, so that none stays
// a zombie while the target runs. Costs a system call or two: cheap enough for every status.
// REQUIRES: called on the main thread, to which the system hands the orphans; the target is a
// child of its monitor thread, which this never waits for.
void CollectEndedOrphans();

#endif  // ZDV_PROCESS_CHILD_SUBREAPER_H_
