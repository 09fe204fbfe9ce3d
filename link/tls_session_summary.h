#ifndef ZDV_LINK_TLS_SESSION_SUMMARY_H_
#define ZDV_LINK_TLS_SESSION_SUMMARY_H_

#include <openssl/ssl.h>

#include <string>

// What the launcher's TLS session ssl, whose handshake stood, agreed with the driver, for an
// operator to read and grep, on one line:
//   TLSv1.3 (TLS_AES_256_GCM_SHA384), certificate subject CN=localhost, issuer CN=Test CA,
//   expires 2028-01-04 12:00:00 UTC; presented the launcher's certificate CN=launcher
// The names are RFC 2253 strings in UTF-8. The last part tells whether the driver asked for a
// certificate (certificateAsked) and whether this end had one to present.
std::string SummarizeTlsSession(const SSL* ssl, bool certificateAsked);

#endif  // ZDV_LINK_TLS_SESSION_SUMMARY_H_
