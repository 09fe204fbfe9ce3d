#ifndef ZDV_CORE_CONNECTION_WATCH_H_
#define ZDV_CORE_CONNECTION_WATCH_H_

#include <cstdint>

#include "core/link_watch_interface.h"
#include "link/communicator.h"

// The runner's watch over the connection one request came on, handed to that request's
// handler; afterwards it tells the runner why the handler's waits ended early, if they did.
// Single-threaded, like the runner.
class ConnectionWatch : public LinkWatchInterface {
 public:
  // link is borrowed and must outlive this object.
  explicit ConnectionWatch(Communicator* link) : link(link) {}
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

  bool waitWhileLinked(int32_t ms) override;

  // The driver's link was found lost (the connection is no longer open).
  bool linkLost() const { return found == Communicator::Watch::kLost; }
  // A stop request ended a wait.
  bool stopped() const { return found == Communicator::Watch::kStopped; }

 private:
  Communicator* link;
  Communicator::Watch found = Communicator::Watch::kStands;
};

#endif  // ZDV_CORE_CONNECTION_WATCH_H_
