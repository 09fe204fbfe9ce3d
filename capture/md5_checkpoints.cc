#include "capture/md5_checkpoints.h"

#include <algorithm>

void Md5Checkpoints::keepWithin(uint64_t bytes) {
  states.resize(std::min<uint64_t>(states.size(), bytes / kSpacing));
}
