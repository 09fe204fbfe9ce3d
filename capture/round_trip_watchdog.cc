#include "capture/round_trip_watchdog.h"

#include <utility>

RoundTripWatchdog::RoundTripWatchdog(int32_t boundMs, Cut cut, std::unique_ptr<IdleClock> clock)
    : cut(std::move(cut)), timer(boundMs, std::move(clock)) {}

RoundTripWatchdog::~RoundTripWatchdog() = default;

void RoundTripWatchdog::arm() {
  timer.schedule([this] {
    cutRan.store(true);
    cut();
  });
}

void RoundTripWatchdog::disarm() { timer.cancel(); }
