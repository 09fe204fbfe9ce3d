// The entry point of the TLS module (see tls_module.h): everything else in it is hidden.
#include "link/tls_client_connector.h"
#include "link/tls_module.h"

extern "C" __attribute__((visibility("default"))) TlsConnector* zdv_make_tls_connector(
    const TlsFiles* files, std::string* error) {
  return TlsClientConnector::Make(*files, error).release();
}
