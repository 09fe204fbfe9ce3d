#ifndef ZDV_CAPTURE_MD5_CHECKPOINTS_H_
#define ZDV_CAPTURE_MD5_CHECKPOINTS_H_

#include <cstdint>
#include <vector>

#include "capture/md5_context.h"

// The MD5 states of a buffer's digest at every kSpacing bytes. MD5 takes its input strictly in
// order, so a buffer whose first n bytes did not change since its digest was taken can resume
// from the last state within those n bytes instead of digesting them again: a screen that
// changed only below its top rows costs only the rows from there on.
class Md5Checkpoints {
 public:
  static constexpr uint64_t kSpacing = uint64_t{16} * 1024;

  // The number of leading bytes the states cover.
  uint64_t coveredBytes() const { return states.size() * kSpacing; }
  // Keeps the states that lie within the first bytes bytes.
  void keepWithin(uint64_t bytes);
  // The state after coveredBytes() bytes. REQUIRES: coveredBytes() > 0.
  const Md5Context& last() const { return states.back(); }
  // Records the state after coveredBytes() + kSpacing bytes.
  void add(const Md5Context& state) { states.push_back(state); }
  void reserveFor(uint64_t bytes) { states.reserve(bytes / kSpacing); }

 private:
  std::vector<Md5Context> states;
};

#endif  // ZDV_CAPTURE_MD5_CHECKPOINTS_H_
