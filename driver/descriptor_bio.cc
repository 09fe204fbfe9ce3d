/*
 * Gives OpenSSL a BIO that sends and receives on a socket without blocking, with the descriptor
 * number itself kept in the BIO's data pointer, so there is nothing to allocate or free for it.
 */
#include "driver/descriptor_bio.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "link/bio_method.h"
#include "log/retry_on_eintr.h"

namespace {

int Descriptor(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

int Write(BIO* bio, const char* bytes, int length) {
  // A flag left from an earlier call would make a real failure look like one worth retrying.
  BIO_clear_retry_flags(bio);
  const ssize_t sent = RetryOnEintr([&] {
    return ::send(Descriptor(bio), bytes, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
  });
  if (sent < 0 && WouldBlock()) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

int Read(BIO* bio, char* buffer, int capacity) {
  BIO_clear_retry_flags(bio);
  const ssize_t count = RetryOnEintr(
      [&] { return ::recv(Descriptor(bio), buffer, static_cast<size_t>(capacity), MSG_DONTWAIT); });
  if (count < 0 && WouldBlock()) BIO_set_retry_read(bio);
  return static_cast<int>(count);
}

// OpenSSL flushes during the handshake and takes 0 for a failure; nothing is buffered here, so
// success is immediate.
long Control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* Method() {
  // Built once, on first use, and shared by every BIO.
  static BIO_METHOD* const method = NewBioMethod("zdv descriptor", Write, Read, Control);
  return method;
}

}  // namespace

BIO* NewDescriptorBio(int fd) {
  BIO_METHOD* method = Method();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio != nullptr) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  return bio;
}
