#ifndef ZDV_BENCH_DELAYED_ACK_MEASURES_H_
#define ZDV_BENCH_DELAYED_ACK_MEASURES_H_

#include "bench/results_table.h"

// The launcher at an ordinary driver against one that sets TCP_QUICKACK before every read,
// the two taking turns request by request on one launcher's connection, on one private Xvfb
// per size: unknown screenshots of an unchanged text screen at 1920x1080 and 3840x2160, and
// the STATUS round trip. A driver's kernel may hold back its acknowledgement for tens of
// milliseconds; a launcher whose response waits for one is slower at the ordinary driver only.
// Reported as the ratio quickack/ordinary at the median and at the 95th percentile.

// Registers the measures with the benchmark library; they build what they need on first use.
void RegisterDelayedAckMeasures();
// The rows of what ran: per measure one at the median and one at the 95th percentile.
void AddDelayedAckRows(ResultsTable* table);
// Ends the launchers and X servers of the measures.
void StopDelayedAckMeasures();

#endif  // ZDV_BENCH_DELAYED_ACK_MEASURES_H_
