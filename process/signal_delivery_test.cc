/*
 * Runs a table of flag combinations through the verdict function; no process or real signal is
 * involved.
 */
#include "process/signal_delivery.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DeliveryEndsTargetTest, OnlyASignalNoHandlerTakesEndsTheTarget) {
  struct Case {
    const char* what;
    SignalDelivery delivery;  // caught, ignored, blocked, synchronous
    bool ends;
  };
  // The flags are positional, so reordering SignalDelivery's fields would silently change what
  // each row means. {true, false, true, true} is a caught but blocked fault and ends the target;
  // with the last flag false it merely waits.
  const Case cases[] = {
      {"fault, no handler", {false, false, false, true}, true},
      {"fault, handler", {true, false, false, true}, false},
      {"fault, handler, blocked", {true, false, true, true}, true},
      {"fault, no handler, blocked", {false, false, true, true}, true},
      {"fault, ignored", {false, true, false, true}, true},
      {"fault, ignored, blocked", {false, true, true, true}, true},
      {"sent, no handler (a re-raise after restoring the default)",
       {false, false, false, false},
       true},
      {"sent, handler", {true, false, false, false}, false},
      {"sent, ignored", {false, true, false, false}, false},
      {"sent, blocked: it waits", {false, false, true, false}, false},
      {"sent, handler, blocked", {true, false, true, false}, false},
  };
  for (const Case& c : cases) {
    // Names the row in a failure, as all rows share one expectation.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DeliveryEndsTarget(c.delivery), c.ends);
  }
}

}  // namespace
