/*
 * Builds an OpenSSL BIO method table from a transport's write, read and control callbacks.
 */
#include "link/bio_method.h"

namespace {

// OpenSSL refuses reads and writes on a BIO whose init flag is unset.
int Create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

}  // namespace

BIO_METHOD* NewBioMethod(const char* name, int (*write)(BIO*, const char*, int),
                         int (*read)(BIO*, char*, int), long (*control)(BIO*, int, long, void*)) {
  BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, name);
  if (method == nullptr) return nullptr;
  BIO_meth_set_write(method, write);
  BIO_meth_set_read(method, read);
  BIO_meth_set_ctrl(method, control);
  BIO_meth_set_create(method, Create);
  return method;
}
