#ifndef ZDV_BENCH_MODULE_MEMORY_MEASURES_H_
#define ZDV_BENCH_MODULE_MEMORY_MEASURES_H_

#include "bench/results_table.h"

// The resident memory (VmRSS) of a launcher that has shaken hands with its driver and started
// its target: plain, and with each option whose code is a module loaded only for it
// (-backtrace, -tls), the three taking turns on one private Xvfb. What the plain launcher
// saves against the others is what those modules and their libraries cost it.

// Registers the measure with the benchmark library.
void RegisterModuleMemoryMeasures();
// The row of what ran: the plain launcher beside the launcher with each module.
void AddModuleMemoryRows(ResultsTable* table);

#endif  // ZDV_BENCH_MODULE_MEMORY_MEASURES_H_
