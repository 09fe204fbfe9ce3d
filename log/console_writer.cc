#include "log/console_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <utility>

#include "log/mutex.h"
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

  // Queues the note of the lines dropped so far, if any.
  void queueDroppedNote() REQUIRES(mutex) {
    if (dropped == 0) return;
    std::string note = DroppedNote(dropped);
    queuedBytes += note.size();
    queue.push_back({ConsoleStream::kError, std::move(note)});
    dropped = 0;
  }

  // The thread's loop: writes the queue front to back until stopping.
  void drain() EXCLUDES(mutex) {
    MutexLock lock(&mutex);
    for (;;) {
      while (!stopping && queue.empty()) wake.wait(mutex);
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
      if (queue.empty()) drained.notifyAll();
    }
  }

  const std::unique_ptr<Sink> sink;  // used by the thread alone
  Mutex mutex;
  CondVar wake;     // something queued, or stopping
  CondVar drained;  // the queue is empty and nothing is being written
  std::deque<Entry> queue GUARDED_BY(mutex);
  size_t queuedBytes GUARDED_BY(mutex) = 0;
  uint64_t dropped GUARDED_BY(mutex) = 0;  // lines lost since the last note
  bool busy GUARDED_BY(mutex) = false;     // the sink holds an entry
  bool stopping GUARDED_BY(mutex) = false;
};

ConsoleWriter::ConsoleWriter() : ConsoleWriter(std::make_unique<DescriptorSink>()) {}

ConsoleWriter::ConsoleWriter(std::unique_ptr<Sink> sink)
    : state(std::make_shared<State>(std::move(sink))) {}

ConsoleWriter::~ConsoleWriter() {
  flush(kExitFlushMs);
  bool idle = false;
  {
    MutexLock lock(&state->mutex);
    state->stopping = true;
    idle = !state->busy;
  }
  state->wake.notifyAll();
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
    MutexLock lock(&state->mutex);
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
  state->wake.notifyOne();
}

bool ConsoleWriter::flush(int64_t timeoutMs) {
  MutexLock lock(&state->mutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!state->queue.empty() || state->busy) {
    if (!state->drained.waitUntil(state->mutex, deadline)) {
      return state->queue.empty() && !state->busy;
    }
  }
  return true;
}

std::string ConsoleWriter::DroppedNote(uint64_t count) {
  return "zoderuzedivev: console blocked, " + std::to_string(count) +
         (count == 1 ? " line" : " lines") + " dropped\n";
}
