#ifndef ZDV_CORE_STOP_REQUEST_INTERFACE_H_
#define ZDV_CORE_STOP_REQUEST_INTERFACE_H_

#include <string>

// A request from outside the driver link to end the run as SHUTDOWN does (a signal to the
// launcher). Once made it stays made. Called from the runner's thread only.
class StopRequestInterface {
 public:
  // A descriptor that turns readable once the request is made and stays so: the run's waits
  // watch it beside the socket and end as soon as it is.
  virtual int descriptor() const = 0;
  // What made the request, for the service log ("SIGTERM"); empty while none is made.
  virtual std::string cause() const = 0;

 protected:
  ~StopRequestInterface() = default;
};

#endif  // ZDV_CORE_STOP_REQUEST_INTERFACE_H_
