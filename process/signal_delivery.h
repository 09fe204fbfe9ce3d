#ifndef ZDV_PROCESS_SIGNAL_DELIVERY_H_
#define ZDV_PROCESS_SIGNAL_DELIVERY_H_

// A crash signal held at its delivery stop, as the stopped thread will take it once continued.
struct SignalDelivery {
  bool caught = false;       // the process has a handler installed for the signal
  bool ignored = false;      // its disposition is SIG_IGN
  bool blocked = false;      // the stopped thread blocks it
  bool synchronous = false;  // the kernel raised it for a fault of the thread, not kill or raise
};

// Whether passing the signal on ends the target. A handler takes a caught signal, so the target
// goes on, unless it is a fault that the thread blocks: the kernel then applies the default
// action, as it does to a fault whose signal is ignored. A sent signal that is ignored is
// dropped, one that is blocked waits, and one that is neither ends the target. A handler
// installed with SA_RESETHAND counts as caught: the default action it leaves behind is seen at
// the signal's next stop.
bool DeliveryEndsTarget(const SignalDelivery& delivery);

#endif  // ZDV_PROCESS_SIGNAL_DELIVERY_H_
