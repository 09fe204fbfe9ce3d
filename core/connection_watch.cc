#include "core/connection_watch.h"

#include <algorithm>

#include "link/socket_base.h"

bool ConnectionWatch::waitWhileLinked(int32_t ms) {
  if (found != Communicator::Watch::kStands) return false;
  found = link->watchUntil(SteadyNowMs() + std::max<int32_t>(ms, 0));
  return found == Communicator::Watch::kStands;
}
