#ifndef ZDV_CORE_LINK_WATCH_INTERFACE_H_
#define ZDV_CORE_LINK_WATCH_INTERFACE_H_

#include <cstdint>

// What a request that takes long looks at between its steps: whether the driver's link still
// stands, judged without taking anything from it (a request the driver sent early waits for
// its turn). Called from the runner's thread only.
class LinkWatchInterface {
 public:
  // Waits ms (0 or less: not at all), or less once the link is lost (the driver closed or
  // reset it, or the peer timeout found it gone) or the run is to end (a stop request). True
  // when the time passed with the link standing; false from then on otherwise, and the
  // request is abandoned: nobody is left to answer, or the run ends.
  virtual bool waitWhileLinked(int32_t ms) = 0;

 protected:
  ~LinkWatchInterface() = default;
};

#endif  // ZDV_CORE_LINK_WATCH_INTERFACE_H_
