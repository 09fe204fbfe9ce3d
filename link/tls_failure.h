#ifndef ZDV_LINK_TLS_FAILURE_H_
#define ZDV_LINK_TLS_FAILURE_H_

#include <openssl/ssl.h>

#include <string>

// The reason of the oldest error in this thread's OpenSSL error queue, for a person to read
// ("No such file or directory", "key values mismatch"); empties the queue.
std::string TakeTlsError();

// Why the TLS call on ssl that returned result failed, for a person to read; peer names the
// other end ("the driver"). Tells an untrusted, expired or misnamed certificate, a peer that
// does not speak TLS, one that wants a certificate this end lacks, and one that hung up.
// Empties this thread's OpenSSL error queue. Never includes key material.
std::string DescribeTlsFailure(const SSL* ssl, int result, const std::string& peer);

#endif  // ZDV_LINK_TLS_FAILURE_H_
