#include "tests/support/connection_holder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process/crash/proc_files.h"
#include "tests/support/proc_probe.h"

namespace {

// More than a launcher and the wrappers around it ever are; bounds the walk of a snapshot
// that pid reuse made cyclic.
constexpr size_t kMaxHolders = 64;

// An IPv4 socket address as /proc/net/tcp writes it: the address's four bytes read as one
// number in host order, a colon and the port, in hex.
std::string ProcNetAddress(const sockaddr_in& address) {
  char text[16];
  snprintf(text, sizeof(text), "%08X:%04X", address.sin_addr.s_addr, ntohs(address.sin_port));
  return text;
}

}  // namespace

bool HoldsPeerOf(pid_t pid, int connected) {
  sockaddr_in ours = {};
  sockaddr_in theirs = {};
  socklen_t length = sizeof(ours);
  if (getsockname(connected, reinterpret_cast<sockaddr*>(&ours), &length) != 0) return false;
  length = sizeof(theirs);
  if (getpeername(connected, reinterpret_cast<sockaddr*>(&theirs), &length) != 0) return false;
  const std::string table = ReadProcFile("/proc/net/tcp", SIZE_MAX);
  if (table.empty()) return true;
  // The far end goes from their address to ours; its row names its inode last.
  const std::string from = ProcNetAddress(theirs);
  const std::string to = ProcNetAddress(ours);
  std::set<std::string> sockets;
  std::istringstream rows(table);
  std::string row;
  std::getline(rows, row);  // the column names
  while (std::getline(rows, row)) {
    std::istringstream fields(row);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode &&
        local == from && remote == to) {
      sockets.insert("socket:[" + inode + "]");
    }
  }
  // The launcher itself, else one that a wrapper (ZDV_LAUNCHER) forked.
  std::vector<pid_t> holders = {pid};
  for (size_t next = 0; next < holders.size() && next < kMaxHolders; ++next) {
    const std::string descriptors = "/proc/" + std::to_string(holders[next]) + "/fd";
    if (access(descriptors.c_str(), R_OK) != 0 && errno == EACCES) return true;  // another user's
    for (const pid_t descriptor : NumericEntries(descriptors)) {
      char link[64];
      const std::string path = descriptors + "/" + std::to_string(descriptor);
      const ssize_t size = readlink(path.c_str(), link, sizeof(link));
      if (size > 0 && sockets.count(std::string(link, static_cast<size_t>(size))) != 0) {
        return true;
      }
    }
    for (const auto& child : ChildrenOf(holders[next])) holders.push_back(child.first);
  }
  return false;
}
