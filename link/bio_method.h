#ifndef ZDV_LINK_BIO_METHOD_H_
#define ZDV_LINK_BIO_METHOD_H_

#include <openssl/bio.h>

// A new kind of source-sink transport for TLS sessions, named name, whose objects are ready
// once made and carry their owner in BIO_get_data(); null when out of memory. Made once per
// kind and kept for the life of the process.
BIO_METHOD* NewBioMethod(const char* name, int (*write)(BIO*, const char*, int),
                         int (*read)(BIO*, char*, int), long (*control)(BIO*, int, long, void*));

#endif  // ZDV_LINK_BIO_METHOD_H_
