#ifndef ZDV_DRIVER_STEP_EXPECTATIONS_H_
#define ZDV_DRIVER_STEP_EXPECTATIONS_H_

#include <string>
#include <vector>

#include "driver/driver_step.h"
#include "generated/launcher.pb.h"
#include "link/message_parser.h"

// How a response differs from what its step expected: one sentence per difference, none when
// the response is as expected.
std::vector<std::string> KindMismatches(const DriverStep& step, MessageKind kind);
std::vector<std::string> StatusMismatches(const DriverStep& step, MessageKind kind,
                                          const LauncherStatusResponse& response);
std::vector<std::string> ScreenshotMismatches(const DriverStep& step, MessageKind kind,
                                              const LauncherScreenshotResponse& response);

#endif  // ZDV_DRIVER_STEP_EXPECTATIONS_H_
