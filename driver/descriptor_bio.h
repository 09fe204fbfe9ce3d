#ifndef ZDV_DRIVER_DESCRIPTOR_BIO_H_
#define ZDV_DRIVER_DESCRIPTOR_BIO_H_

#include <openssl/bio.h>

// A transport for a TLS session over the connected socket descriptor fd (borrowed, not closed):
// every call returns at once, asking to be retried when the socket is not ready, and a write
// to a closed peer fails without a signal. Null when out of memory.
BIO* NewDescriptorBio(int fd);

#endif  // ZDV_DRIVER_DESCRIPTOR_BIO_H_
