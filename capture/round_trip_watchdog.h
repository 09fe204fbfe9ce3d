#ifndef ZDV_CAPTURE_ROUND_TRIP_WATCHDOG_H_
#define ZDV_CAPTURE_ROUND_TRIP_WATCHDOG_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "capture/idle_clock.h"
#include "capture/idle_timer.h"

// Bounds calls that wait for a peer which may never answer: armed around them, it runs cut on a
// thread of its own once the bound passes before it is disarmed, so that the calls' wait fails
// and they return. A cut is run at most once per arming. Thread-safe.
class RoundTripWatchdog {
 public:
  using Cut = std::function<void()>;

  // While armed it waits on clock. cut must stay valid for the watchdog's life.
  RoundTripWatchdog(int32_t boundMs, Cut cut,
                    std::unique_ptr<IdleClock> clock = std::make_unique<IdleClock>());
  virtual ~RoundTripWatchdog();
  RoundTripWatchdog(const RoundTripWatchdog&) = delete;
  RoundTripWatchdog& operator=(const RoundTripWatchdog&) = delete;

  // Armed for as long as it lives.
  class Armed {
   public:
    explicit Armed(RoundTripWatchdog* watchdog) : watchdog(watchdog) { watchdog->arm(); }
    ~Armed() { watchdog->disarm(); }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;

   private:
    RoundTripWatchdog* watchdog;
  };

  // The bound counts from now.
  void arm();
  // No cut runs after this returns; one that had begun has ended.
  void disarm();
  // Whether a cut has run since the watchdog was made: the calls it bounded did not end in time.
  bool fired() const { return cutRan.load(); }

 private:
  const Cut cut;
  std::atomic<bool> cutRan{false};
  // Declared last: its thread, which runs the cut, ends before the rest goes.
  IdleTimer timer;
};

#endif  // ZDV_CAPTURE_ROUND_TRIP_WATCHDOG_H_
