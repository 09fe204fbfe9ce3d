#ifndef ZDV_LINK_TLS_FILES_H_
#define ZDV_LINK_TLS_FILES_H_

#include <string>

// The files one end of a TLS link uses, PEM encoded; an empty path means none.
struct TlsFiles {
  std::string ca;           // the CA certificates the peer's certificate must chain to
  std::string certificate;  // this end's certificate, with its intermediates
  std::string key;          // its private key, unencrypted; empty: the certificate's file
};

#endif  // ZDV_LINK_TLS_FILES_H_
