// The launcher's TLS session against a driver end made directly with the library, over a
// socketpair: what the session tells it agreed, for each version and each way the driver
// treats the launcher's certificate.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <thread>

#include "link/secured_socket.h"
#include "link/tls_client_connector.h"
#include "tests/support/link_test_util.h"
#include "tests/support/test_certificates.h"

namespace {

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// How the driver's end treats the launcher's certificate.
enum class Asks { kNothing, kOptionally, kRequires };

// The driver's end, with settings TlsContext::ForServer does not offer: any single version,
// and a launcher certificate asked for without being required.
std::unique_ptr<SSL_CTX, ContextFree> DriverEnd(const TestCertificates& certificates, int version,
                                                Asks asks) {
  std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_server_method()));
  const TlsFiles files = certificates.driver();
  if (context == nullptr || SSL_CTX_set_min_proto_version(context.get(), version) != 1 ||
      SSL_CTX_set_max_proto_version(context.get(), version) != 1 ||
      SSL_CTX_use_certificate_chain_file(context.get(), files.certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), files.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_load_verify_locations(context.get(), certificates.ca().c_str(), nullptr) != 1) {
    return nullptr;
  }
  if (asks == Asks::kOptionally) SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  if (asks == Asks::kRequires) {
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return context;
}

// Accepts the session on fd and sends one byte, which the launcher's handshake waits for, then
// waits (bounded by the socket's limits) for the launcher to close.
void ServeOnce(SSL_CTX* context, int fd) {
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1 && SSL_write(ssl, "x", 1) == 1) {
    char ignored;
    SSL_read(ssl, &ignored, 1);
  }
  SSL_free(ssl);
}

TEST(TlsSocketTest, SummaryTellsVersionCipherDriverCertificateAndTheLaunchersOwn) {
  TestCertificates certificates;
  ASSERT_TRUE(certificates.made());
  const std::string driver = "certificate subject CN=localhost, issuer CN=Test CA, expires " +
                             CertificateExpiry(certificates.driver().certificate) + "; ";
  const struct {
    const char* name;
    int version;
    Asks asks;
    bool presents;  // the launcher has a certificate
    std::string summary;
  } cases[] = {
      {"1.2, not asked", TLS1_2_VERSION, Asks::kNothing, true,
       "TLSv1.2 (ECDHE-ECDSA-AES256-GCM-SHA384), " + driver +
           "the driver asked for no launcher certificate"},
      {"1.2, required", TLS1_2_VERSION, Asks::kRequires, true,
       "TLSv1.2 (ECDHE-ECDSA-AES256-GCM-SHA384), " + driver +
           "presented the launcher's certificate CN=launcher"},
      {"1.3, asked, none", TLS1_3_VERSION, Asks::kOptionally, false,
       "TLSv1.3 (TLS_AES_256_GCM_SHA384), " + driver +
           "the driver asked for a launcher certificate and got none"},
      {"1.3, asked, presented", TLS1_3_VERSION, Asks::kOptionally, true,
       "TLSv1.3 (TLS_AES_256_GCM_SHA384), " + driver +
           "presented the launcher's certificate CN=launcher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<SSL_CTX, ContextFree> driverEnd = DriverEnd(certificates, c.version, c.asks);
    ASSERT_NE(driverEnd, nullptr);
    TlsFiles files = c.presents ? certificates.launcher() : TlsFiles();
    files.ca = certificates.ca();
    std::string error;
    std::unique_ptr<TlsClientConnector> launcherEnd = TlsClientConnector::Make(files, &error);
    ASSERT_NE(launcherEnd, nullptr) << error;
    link_test::ScopedFd launcherFd;
    link_test::ScopedFd driverFd;
    ASSERT_TRUE(link_test::MakeSocketPair(&launcherFd, &driverFd));
    std::thread server(ServeOnce, driverEnd.get(), driverFd.get());
    std::unique_ptr<Socket> session = std::make_unique<Socket>(launcherFd.release());
    std::string failure;
    std::string summary;
    const bool stood = SecuredSocket::secure(*launcherEnd, &session, "localhost",
                                             link_test::kWaitLimitMs, &failure, &summary);
    session->close();
    server.join();
    ASSERT_TRUE(stood) << failure;
    EXPECT_EQ(failure, "");
    EXPECT_EQ(summary, c.summary);
  }
}

TEST(TlsSocketTest, NoSummaryWhenTheSessionIsRefused) {
  TestCertificates certificates;
  ASSERT_TRUE(certificates.made());
  std::unique_ptr<SSL_CTX, ContextFree> driverEnd =
      DriverEnd(certificates, TLS1_3_VERSION, Asks::kNothing);
  ASSERT_NE(driverEnd, nullptr);
  TlsFiles files;
  files.ca = certificates.otherCa();
  std::string error;
  std::unique_ptr<TlsClientConnector> launcherEnd = TlsClientConnector::Make(files, &error);
  ASSERT_NE(launcherEnd, nullptr) << error;
  link_test::ScopedFd launcherFd;
  link_test::ScopedFd driverFd;
  ASSERT_TRUE(link_test::MakeSocketPair(&launcherFd, &driverFd));
  std::thread server(ServeOnce, driverEnd.get(), driverFd.get());
  std::unique_ptr<Socket> session = std::make_unique<Socket>(launcherFd.release());
  Socket* plain = session.get();
  std::string failure;
  std::string summary;
  EXPECT_FALSE(SecuredSocket::secure(*launcherEnd, &session, "localhost", link_test::kWaitLimitMs,
                                     &failure, &summary));
  // A refused session leaves the plain socket, to be closed.
  EXPECT_EQ(session.get(), plain);
  session->close();
  server.join();
  EXPECT_EQ(summary, "");
  EXPECT_NE(failure, "");
}

}  // namespace
