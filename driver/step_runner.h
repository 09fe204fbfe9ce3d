#ifndef ZDV_DRIVER_STEP_RUNNER_H_
#define ZDV_DRIVER_STEP_RUNNER_H_

#include <string>
#include <vector>

#include "driver/driver_connection.h"
#include "driver/driver_step.h"
#include "driver/response_printer.h"

// Runs the steps of a session over one launcher connection, in order, printing each response
// and judging it against the step's expectations. The connection and the printer are borrowed
// and must outlive the runner. Not thread safe.
class StepRunner {
 public:
  StepRunner(DriverConnection* connection, ResponsePrinter* printer, int responseTimeoutMs);
  StepRunner(const StepRunner&) = delete;
  StepRunner& operator=(const StepRunner&) = delete;

  // True when every step got the answer it expected. Steps that come after the connection
  // ended are not run and count as failed.
  bool runAll(const std::vector<DriverStep>& steps);

 private:
  bool run(const DriverStep& step);
  bool handshake(const DriverStep& step);
  bool statusRequest(const DriverStep& step);  // start, status and stop
  bool screenshot(const DriverStep& step);
  bool shutdown();
  // Sends the request and waits for its response; on failure says why and closes the
  // connection, since a late response would be taken for the answer to the next step.
  bool call(int type, const google::protobuf::Message& request, google::protobuf::Message* response,
            MessageKind* kind, int timeoutMs);

  DriverConnection* connection;
  ResponsePrinter* printer;
  int responseTimeoutMs;
  std::vector<std::string> seenMD5s;  // every digest a screenshot of this run received
};

#endif  // ZDV_DRIVER_STEP_RUNNER_H_
