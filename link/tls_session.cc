/*
 * Runs a client TLS session by giving OpenSSL a custom BIO whose callbacks lead back into the
 * session object. Plain bytes enter through send(), return as records through transportWrite(),
 * gather in one batch and leave by flushBatch(); read() pulls records in through transportRead().
 * A successful handshake() sets sound, which send() and read() require and which a failure in
 * either clears. The time limit belongs to the transport: it is set for the handshake and for the
 * close notice, and lifted after each.
 */
#include "link/tls_session.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "link/bio_method.h"
#include "link/tls_failure.h"
#include "link/tls_session_summary.h"

namespace {

// How long a close notice may take to go out on a socket the peer does not read.
constexpr int kCloseNoticeMs = 1000;
// Records gather up to this many bytes before they go to the socket in one write, so that a
// screen-sized PNG takes a few dozen writes rather than one per record.
constexpr size_t kBatchBytes = size_t{256} * 1024;

TlsSession* Owner(BIO* bio) { return static_cast<TlsSession*>(BIO_get_data(bio)); }

int BioWrite(BIO* bio, const char* bytes, int length) {
  return Owner(bio)->transportWrite(reinterpret_cast<const uint8_t*>(bytes), length);
}

int BioRead(BIO* bio, char* buffer, int capacity) {
  return Owner(bio)->transportRead(reinterpret_cast<uint8_t*>(buffer), capacity);
}

long BioControl(BIO* bio, int command, long, void*) {
  // Flush is the one command answered. The library sends it when a handshake flight is complete;
  // without it the flight would stay in the batch while both ends wait for each other.
  if (command != BIO_CTRL_FLUSH) return 0;
  return Owner(bio)->flushBatch() ? 1 : 0;
}

// The library calls this only when the peer asks for a certificate, which it has no other
// way to tell.
int NoteCertificateAsked(SSL*, void* session) {
  static_cast<TlsSession*>(session)->noteCertificateAsked();
  return 1;
}

// The transport of every TLS session.
BIO_METHOD* TransportBioMethod() {
  static BIO_METHOD* const method = NewBioMethod("zdv transport", BioWrite, BioRead, BioControl);
  return method;
}

bool IsIpAddress(const std::string& host) {
  uint8_t address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

TlsSession::TlsSession(TlsTransport* transport, const TlsContext& context)
    : transport(transport), ssl(context.newSession()) {
  BIO_METHOD* method = TransportBioMethod();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (ssl == nullptr || bio == nullptr) {
    // The BIO belongs to ssl only after SSL_set_bio(), so here it is freed by hand. The null ssl
    // then makes handshake() fail with a message.
    BIO_free(bio);
    ssl.reset();
    return;
  }
  BIO_set_data(bio, this);
  SSL_set_bio(ssl.get(), bio, bio);
  SSL_set_cert_cb(ssl.get(), NoteCertificateAsked, this);
}

TlsSession::~TlsSession() { close(); }

bool TlsSession::verifyPeerAs(const std::string& host) {
  if (IsIpAddress(host)) {
    // An address is checked against the certificate's IP entries and is not sent as the server
    // name, which TLS allows for host names only.
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) == 1;
  }
  return SSL_set1_host(ssl.get(), host.c_str()) == 1 &&
         SSL_set_tlsext_host_name(ssl.get(), host.c_str()) == 1;
}

bool TlsSession::handshake(const std::string& host, int timeoutMs) {
  failureText.clear();
  summaryText.clear();
  if (ssl == nullptr) {
    failureText = "cannot set up a TLS session";
    return false;
  }
  if (!verifyPeerAs(host)) {
    failureText = "cannot check the driver's certificate against " + host;
    return false;
  }
  // A negative timeout becomes 0, because limitWaits() takes a negative value as no limit.
  transport->limitWaits(std::max(0, timeoutMs));
  int result = SSL_connect(ssl.get());
  if (result == 1) {
    uint8_t first;
    // Peeking leaves the byte in place for the first read().
    result = SSL_peek(ssl.get(), &first, 1);
  }
  // Read before the limit is lifted, since limitWaits() may reset the flag, as SocketTransport's
  // does.
  const bool timedOut = transport->timedOut();
  transport->limitWaits(-1);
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

bool TlsSession::send(const uint8_t* bytes, size_t length) {
  if (!sound) return false;
  while (length > 0) {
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
  if (!flushBatch()) {
    sound = false;
    return false;
  }
  return true;
}

ssize_t TlsSession::read(uint8_t* buffer, size_t capacity) {
  if (!sound) return -1;
  const int result =
      SSL_read(ssl.get(), buffer, static_cast<int>(std::min<size_t>(capacity, INT_MAX)));
  if (result > 0) return result;
  // Must come before the error queue is cleared, because SSL_get_error() looks at that queue.
  const int kind = SSL_get_error(ssl.get(), result);
  ERR_clear_error();
  sound = false;
  return kind == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

bool TlsSession::isSound() const { return sound; }

// With sound false, close() skips the close notice and leaves the transport alone.
void TlsSession::abandon() { sound = false; }

void TlsSession::close() {
  if (sound) {
    transport->limitWaits(kCloseNoticeMs);
    SSL_shutdown(ssl.get());
    flushBatch();
    ERR_clear_error();
    transport->limitWaits(-1);
    sound = false;
  }
}

int TlsSession::transportWrite(const uint8_t* bytes, int length) {
  const size_t count = static_cast<size_t>(length);
  // Flushing first keeps the records in order and the batch within 262144 bytes: with 250000
  // waiting, a write of 16000 would make 266000, so the 250000 go out and the 16000 start a new
  // batch.
  if (batch.size() + count > kBatchBytes && !flushBatch()) return -1;
  // The batch is empty here, as even one waiting byte would have forced the flush above, so a
  // large write cannot overtake earlier records.
  if (count >= kBatchBytes) return transport->write(bytes, count) ? length : -1;
  if (batch.capacity() == 0) batch.reserve(kBatchBytes);
  batch.insert(batch.end(), bytes, bytes + count);
  return length;
}

bool TlsSession::flushBatch() {
  const bool sent = batch.empty() || transport->write(batch.data(), batch.size());
  // Emptied after a failure too: part of it may have gone out, and sending it again would corrupt
  // the record stream.
  batch.clear();
  return sent;
}

int TlsSession::transportRead(uint8_t* buffer, int capacity) {
  return static_cast<int>(transport->read(buffer, static_cast<size_t>(capacity)));
}
