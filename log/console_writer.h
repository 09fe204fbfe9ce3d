#ifndef ZDV_LOG_CONSOLE_WRITER_H_
#define ZDV_LOG_CONSOLE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

enum class ConsoleStream { kOutput, kError };

// Everything the launcher writes on its standard output and error, in the order it was given,
// written by a thread of its own so that no caller ever waits for the console: the target
// inherits both descriptors, and a pipe it fills, which nobody reads, would otherwise stop the
// launcher at its next line. What does not fit in the queue while the console takes nothing is
// dropped and counted; once the queue has room again, one line on standard error says how many
// (DroppedNote) where the lost lines would have been.
//
// Thread safety: write and flush may be called from any thread. The thread starts with the
// first write, so that a writer nothing is written to costs none.
class ConsoleWriter {
 public:
  // Where the queued text goes. Called on the writer's thread alone, one text at a time.
  class Sink {
   public:
    virtual ~Sink() = default;
    // Writes bytes on stream, waiting as long as the stream takes to accept them; what the
    // stream refuses is lost (a console error is no launcher failure).
    virtual void write(ConsoleStream stream, const std::string& bytes) = 0;
  };

  // A console that takes nothing keeps at most this much waiting: about ten thousand lines, far
  // more than a reader that merely pauses (a terminal on hold, a slow remote session) lets pile
  // up, and little enough memory to hold for good.
  static constexpr size_t kQueueBytes = 1 << 20;
  // How long the end of the program waits for the queue to be written: a console that reads
  // takes the few lines of an exit at once, and one that reads nothing must not hold the exit
  // (a supervisor waiting to restart the launcher, a test farm's next job).
  static constexpr int64_t kExitFlushMs = 1000;

  // Onto descriptors 1 and 2.
  ConsoleWriter();
  explicit ConsoleWriter(std::unique_ptr<Sink> sink);
  // flush(kExitFlushMs), then ends the thread; one still held by the sink is left to end when
  // the sink returns, and writes nothing more.
  ~ConsoleWriter();
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;

  // Queues bytes for stream, behind everything queued before on either stream; never waits.
  void write(ConsoleStream stream, std::string bytes);
  // Waits at most timeoutMs until everything queued so far (and a pending note of dropped
  // lines) is written; true when it was.
  bool flush(int64_t timeoutMs);

  // The line that tells of count dropped lines.
  static std::string DroppedNote(uint64_t count);

 private:
  struct State;

  // Shared with the thread, which may outlive the writer while the sink holds it.
  const std::shared_ptr<State> state;
  std::thread thread;  // started by the first write, under the state's lock
};

#endif  // ZDV_LOG_CONSOLE_WRITER_H_
