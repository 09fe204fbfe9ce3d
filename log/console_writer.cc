#include "log/console_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "log/retry_on_eintr.h"

namespace {

class DescriptorSink : public ConsoleWriter::Sink {
 public:
  void write(ConsoleStream stream, const std::string& bytes) override {
    const int fd = stream == ConsoleStream::kError ? STDERR_FILENO : STDOUT_FILENO;
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t written =
          RetryOnEintr([&] { return ::write(fd, bytes.data() + done, bytes.size() - done); });
      if (written > 0) {
        done += static_cast<size_t>(written);
        continue;
      }
      // The descriptions are shared with the target, which may have made them non-blocking:
      // this thread may wait, so it waits for room rather than losing the line.
      if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd room = {fd, POLLOUT, 0};
        if (RetryOnEintr([&] { return ::poll(&room, 1, -1); }) >= 0) continue;
      }
      return;
    }
  }
};

}  // namespace

struct ConsoleWriter::State {
  struct Entry {
    ConsoleStream stream;
    std::string bytes;
  };

  explicit State(std::unique_ptr<Sink> sink) : sink(std::move(sink)) {}

  // Queues the note of the lines dropped so far, if any. REQUIRES: mutex held.
  void queueDroppedNote() {
    if (dropped == 0) return;
    std::string note = DroppedNote(dropped);
    queuedBytes += note.size();
    queue.push_back({ConsoleStream::kError, std::move(note)});
    dropped = 0;
  }

  // The thread's loop: writes the queue front to back until stopping.
  void drain() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !queue.empty(); });
      if (stopping) return;
      Entry entry = std::move(queue.front());
      queue.pop_front();
      queuedBytes -= entry.bytes.size();
      busy = true;
      lock.unlock();
      sink->write(entry.stream, entry.bytes);
      lock.lock();
      busy = false;
      // Writing goes again: the loss is told after the lines that were kept.
      if (queue.empty()) queueDroppedNote();
      if (queue.empty()) drained.notify_all();
    }
  }

  const std::unique_ptr<Sink> sink;  // used by the thread alone
  std::mutex mutex;
  std::condition_variable wake;     // something queued, or stopping
  std::condition_variable drained;  // the queue is empty and nothing is being written
  std::deque<Entry> queue;          // guarded by mutex
  size_t queuedBytes = 0;           // guarded by mutex
  uint64_t dropped = 0;             // guarded by mutex: lines lost since the last note
  bool busy = false;                // guarded by mutex: the sink holds an entry
  bool stopping = false;            // guarded by mutex
};

ConsoleWriter::ConsoleWriter() : ConsoleWriter(std::make_unique<DescriptorSink>()) {}

ConsoleWriter::ConsoleWriter(std::unique_ptr<Sink> sink)
    : state(std::make_shared<State>(std::move(sink))) {}

ConsoleWriter::~ConsoleWriter() {
  flush(kExitFlushMs);
  bool idle = false;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->stopping = true;
    idle = !state->busy;
  }
  state->wake.notify_all();
  if (!thread.joinable()) return;
  // A sink that blocks for good cannot be waited for; the thread keeps the state alive.
  if (idle) {
    thread.join();
  } else {
    thread.detach();
  }
}

void ConsoleWriter::write(ConsoleStream stream, std::string bytes) {
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->queuedBytes != 0 && state->queuedBytes + bytes.size() > kQueueBytes) {
      ++state->dropped;
      return;
    }
    state->queueDroppedNote();
    state->queuedBytes += bytes.size();
    state->queue.push_back({stream, std::move(bytes)});
    if (!thread.joinable()) {
      const std::shared_ptr<State> shared = state;
      thread = std::thread([shared] { shared->drain(); });
    }
  }
  state->wake.notify_one();
}

bool ConsoleWriter::flush(int64_t timeoutMs) {
  std::unique_lock<std::mutex> lock(state->mutex);
  return state->drained.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return state->queue.empty() && !state->busy; });
}

std::string ConsoleWriter::DroppedNote(uint64_t count) {
  return "zoderuzedivev: console blocked, " + std::to_string(count) +
         (count == 1 ? " line" : " lines") + " dropped\n";
}
