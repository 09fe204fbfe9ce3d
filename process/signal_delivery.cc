/*
 * Judges faults apart from sent signals, since blocking cannot postpone a fault.
 */
#include "process/signal_delivery.h"

bool DeliveryEndsTarget(const SignalDelivery& delivery) {
  if (delivery.synchronous) return !delivery.caught || delivery.blocked;
  return !delivery.caught && !delivery.ignored && !delivery.blocked;
}
