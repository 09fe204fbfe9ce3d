/*
 * Puts TLS over a plain socket that it owns while being a Socket itself; the base gets descriptor
 * -1, and the connection stays with plain. Bytes given to send() come back from OpenSSL as records
 * through the BIO callbacks, gather in a batch and leave by sendNow(); read() draws records
 * through transportRead(). Both directions pass waitUntilReady(), which applies deadlineMs during
 * the handshake and the close notice and otherwise leaves blocking to plain. A successful
 * handshake() sets sound, which send() and read() require and which a failure in either clears.
 */
#include "link/tls_socket.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "link/bio_method.h"
#include "link/tls_failure.h"
#include "link/tls_session_summary.h"
#include "log/retry_on_eintr.h"

namespace {

// How long a close notice may take to go out on a socket the peer does not read.
constexpr int kCloseNoticeMs = 1000;
// Records gather up to this many bytes before they go to the socket in one write, so that a
// screen-sized PNG takes a few dozen writes rather than one per record.
constexpr size_t kBatchBytes = size_t{256} * 1024;

TlsSocket* Owner(BIO* bio) { return static_cast<TlsSocket*>(BIO_get_data(bio)); }

int BioWrite(BIO* bio, const char* bytes, int length) {
  return Owner(bio)->transportWrite(reinterpret_cast<const uint8_t*>(bytes), length);
}

int BioRead(BIO* bio, char* buffer, int capacity) {
  return Owner(bio)->transportRead(reinterpret_cast<uint8_t*>(buffer), capacity);
}

long BioControl(BIO* bio, int command, long, void*) {
  if (command != BIO_CTRL_FLUSH) return 0;
  return Owner(bio)->flushBatch() ? 1 : 0;
}

// The library calls this only when the peer asks for a certificate, which it has no other
// way to tell.
int NoteCertificateAsked(SSL*, void* socket) {
  static_cast<TlsSocket*>(socket)->noteCertificateAsked();
  return 1;
}

// The transport of every TLS socket.
BIO_METHOD* SocketBioMethod() {
  // Made on first use and shared by all TLS sockets; C++ makes this initialization thread safe.
  static BIO_METHOD* const method = NewBioMethod("zdv socket", BioWrite, BioRead, BioControl);
  return method;
}

bool IsIpAddress(const std::string& host) {
  uint8_t address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

TlsSocket::TlsSocket(std::unique_ptr<Socket> plain, const TlsContext& context)
    : Socket(-1), plain(std::move(plain)), ssl(context.newSession()) {
  BIO_METHOD* method = SocketBioMethod();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (ssl == nullptr || bio == nullptr) {
    BIO_free(bio);
    ssl.reset();
    return;
  }
  // The callbacks find the socket by this address, so the object must not move while ssl exists.
  BIO_set_data(bio, this);
  // One BIO given for both directions passes a single reference, which SSL_free() releases.
  SSL_set_bio(ssl.get(), bio, bio);
  SSL_set_cert_cb(ssl.get(), NoteCertificateAsked, this);
}

// The close notice travels through ssl, batch and plain, so it has to go out here, before the
// members are destroyed.
TlsSocket::~TlsSocket() { close(); }

bool TlsSocket::verifyPeerAs(const std::string& host) {
  if (IsIpAddress(host)) {
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) == 1;
  }
  return SSL_set1_host(ssl.get(), host.c_str()) == 1 &&
         SSL_set_tlsext_host_name(ssl.get(), host.c_str()) == 1;
}

bool TlsSocket::handshake(const std::string& host, int timeoutMs) {
  failureText.clear();
  summaryText.clear();
  if (ssl == nullptr || plain->descriptor() == -1) {
    failureText = "cannot set up a TLS session";
    return false;
  }
  if (!verifyPeerAs(host)) {
    failureText = "cannot check the driver's certificate against " + host;
    return false;
  }
  deadlineMs = SteadyNowMs() + std::max(0, timeoutMs);
  timedOut = false;
  int result = SSL_connect(ssl.get());
  if (result == 1) {
    uint8_t first;
    result = SSL_peek(ssl.get(), &first, 1);
  }
  // Lifts the limit on both outcomes; timedOut keeps its value for the message below.
  deadlineMs = -1;
  if (result > 0) {
    sound = true;
    summaryText = SummarizeTlsSession(ssl.get(), certificateAsked);
    return true;
  }
  if (timedOut) {
    failureText =
        "the driver did not complete the TLS handshake within " + std::to_string(timeoutMs) + " ms";
  } else {
    failureText = DescribeTlsFailure(ssl.get(), result, "the driver");
  }
  return false;
}

bool TlsSocket::send(const uint8_t* bytes, size_t length) {
  if (!sound) return false;
  while (length > 0) {
    // SSL_write() takes an int, so a length of 3000000000 goes as parts of 2147483647 and
    // 852516353 bytes.
    const int part = static_cast<int>(std::min<size_t>(length, INT_MAX));
    // Blocking: the library writes all of a part or fails.
    if (SSL_write(ssl.get(), bytes, part) <= 0) {
      sound = false;
      ERR_clear_error();
      return false;
    }
    bytes += part;
    length -= static_cast<size_t>(part);
  }
  // A successful SSL_write() may have left records in the batch; without this flush the peer could
  // wait for them indefinitely.
  if (!flushBatch()) {
    sound = false;
    return false;
  }
  return true;
}

ssize_t TlsSocket::read(uint8_t* buffer, size_t capacity) {
  if (!sound) return -1;
  const int result =
      SSL_read(ssl.get(), buffer, static_cast<int>(std::min<size_t>(capacity, INT_MAX)));
  if (result > 0) return result;
  const int kind = SSL_get_error(ssl.get(), result);
  ERR_clear_error();
  sound = false;
  // The peer's close notice gives 0, an orderly end of data. A connection cut without one gives
  // -1, so truncated data is not taken for complete.
  return kind == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

int TlsSocket::awaitHangUp(int64_t deadlineMs) {
  if (!sound) return 1;
  const int ended = plain->awaitHangUp(deadlineMs);
  // A result of 1 ends the session, so close() will send no notice; other results leave it usable.
  // The parameter hides the member deadlineMs, which stays unchanged.
  if (ended == 1) sound = false;
  return ended;
}

void TlsSocket::cork(bool corked) { plain->cork(corked); }

void TlsSocket::close() {
  if (sound) {
    deadlineMs = SteadyNowMs() + kCloseNoticeMs;
    // Called once, this sends our notice without waiting for the peer's; the flush after it pushes
    // out whatever is still batched.
    SSL_shutdown(ssl.get());
    flushBatch();
    ERR_clear_error();
    sound = false;
  }
  // Comes after the notice, which needs the connection, and runs even when the handshake failed or
  // the session broke.
  if (plain != nullptr) plain->close();
}

bool TlsSocket::waitUntilReady(short events) {
  if (deadlineMs < 0) return true;
  const int ready = PollUntil(plain->descriptor(), events, deadlineMs, plain->stopDescriptor());
  // Zero alone means the deadline passed. A negative result also fails the wait, but handshake()
  // then reports it through DescribeTlsFailure() instead of as a timeout.
  if (ready == 0) timedOut = true;
  return ready > 0;
}

int TlsSocket::transportWrite(const uint8_t* bytes, int length) {
  const size_t count = static_cast<size_t>(length);
  if (batch.size() + count > kBatchBytes && !flushBatch()) return -1;
  if (count >= kBatchBytes) return sendNow(bytes, count) ? length : -1;
  // Reserved at the first small write and kept by clear(), so later batches need no new
  // allocation.
  if (batch.capacity() == 0) batch.reserve(kBatchBytes);
  batch.insert(batch.end(), bytes, bytes + count);
  return length;
}

bool TlsSocket::flushBatch() {
  const bool sent = batch.empty() || sendNow(batch.data(), batch.size());
  batch.clear();
  return sent;
}

bool TlsSocket::sendNow(const uint8_t* bytes, size_t length) {
  return waitUntilReady(POLLOUT) && plain->send(bytes, length);
}

int TlsSocket::transportRead(uint8_t* buffer, int capacity) {
  // One deadline covers all reads of a handshake, so a peer that sends a byte at a time cannot
  // extend it.
  if (!waitUntilReady(POLLIN)) return -1;
  return static_cast<int>(plain->read(buffer, static_cast<size_t>(capacity)));
}
