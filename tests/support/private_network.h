#ifndef ZDV_TESTS_SUPPORT_PRIVATE_NETWORK_H_
#define ZDV_TESTS_SUPPORT_PRIVATE_NETWORK_H_

#include <string>

// The calling thread in a network namespace of its own, with only its loopback device, up,
// and an nftables input chain that can drop every packet: a peer whose host has gone (no
// reset, no close, nothing answers) without touching the machine's own network. The sockets
// the thread opens and the programs it starts meanwhile are in the namespace. Destruction
// takes the thread back to the namespace it came from. Needs CAP_SYS_ADMIN and CAP_NET_ADMIN
// and the nft program. Not thread safe.
class PrivateNetwork {
 public:
  PrivateNetwork();
  ~PrivateNetwork();
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  // Empty when the thread is in the namespace with the chain in place; else why not, for a
  // test to skip with.
  const std::string& unavailable() const { return whyNot; }

  // From now on every packet that arrives is dropped (false when the rule did not take).
  bool dropEverything();
  // Packets pass again.
  bool passEverything();

 private:
  // Runs one nft command line; false, with whyNot set, when it failed.
  bool nft(const std::string& commands);

  int home = -1;  // the namespace the thread came from
  std::string whyNot;
};

#endif  // ZDV_TESTS_SUPPORT_PRIVATE_NETWORK_H_
