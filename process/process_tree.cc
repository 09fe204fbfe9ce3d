#include "process/process_tree.h"

#include <deque>
#include <utility>

namespace {

// More than any real tree: a table that keeps answering new pids (a fork bomb, or a snapshot
// gone wrong) cannot keep a sweep going for ever; the next sweep picks up the rest.
constexpr size_t kMaxProcesses = 1 << 16;

}  // namespace

ProcessTree::ProcessTree(ProcessTable* table, pid_t root) : table(table), root(root) {}

int ProcessTree::sweep(int signal, pid_t spared) {
  int live = 0;
  // The visited set guards against cycles that a snapshot taken during pid reuse may show.
  std::unordered_set<pid_t> seen = {root};
  // Each with its parent. A process's children are listed before it is signalled: once it
  // has ended they are the root's, and this sweep would no longer find them below it.
  std::deque<std::pair<pid_t, pid_t>> found;
  const auto listChildren = [&](pid_t parent) {
    for (const pid_t child : table->childrenOf(parent)) {
      if (child > 0 && seen.size() < kMaxProcesses && seen.insert(child).second) {
        found.emplace_back(child, parent);
      }
    }
  };
  listChildren(root);
  while (!found.empty()) {
    const pid_t pid = found.front().first;
    const pid_t parent = found.front().second;
    found.pop_front();
    if (pid == spared) {
      listChildren(pid);
    } else if (table->hasEnded(pid)) {
      // A main thread that ended before the others shows its process as ended: the signal
      // still reaches them, and is nothing to one that has ended indeed. Ended processes have
      // no children; one below another parent is that parent's to collect, or becomes the
      // root's once that parent has ended.
      if (sent.insert(std::make_pair(pid, signal)).second) table->signal(pid, signal);
      if (parent == root) table->collect(pid);
    } else {
      listChildren(pid);
      if (refused.count(pid) != 0) continue;
      if (sent.insert(std::make_pair(pid, signal)).second && !table->signal(pid, signal)) {
        // Another user's (a program run through sudo, say): not ours to end or wait for.
        refused.insert(pid);
        continue;
      }
      ++live;
    }
  }
  return live;
}
