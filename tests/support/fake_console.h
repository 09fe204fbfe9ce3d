#ifndef ZDV_TESTS_SUPPORT_FAKE_CONSOLE_H_
#define ZDV_TESTS_SUPPORT_FAKE_CONSOLE_H_

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log/console_writer.h"
#include "log/mutex.h"

// A console for a ConsoleWriter under test: keeps what it is given, in order, and while its
// gate is closed holds each write as a console that nobody reads would (for at most
// kHoldMs, so that a fault cannot hang the suite). Shared by the test and its sink, which may
// outlive the writer. Thread safe.
class FakeConsole {
 public:
  using Write = std::pair<ConsoleStream, std::string>;

  static constexpr int kHoldMs = 10000;

  // A sink on this console.
  static std::unique_ptr<ConsoleWriter::Sink> SinkOn(std::shared_ptr<FakeConsole> console) {
    return std::make_unique<Sink>(std::move(console));
  }

  void closeGate() EXCLUDES(mutex) { set(&gateOpen, false); }
  void openGate() EXCLUDES(mutex) { set(&gateOpen, true); }

  // Waits at most kHoldMs until a write is held at the closed gate.
  bool waitUntilHolding() EXCLUDES(mutex) {
    return waitFor([this]() REQUIRES(mutex) { return holding != 0; });
  }
  // Waits at most kHoldMs until the writer's thread let go of its sink.
  bool waitUntilSinkGone() EXCLUDES(mutex) {
    return waitFor([this]() REQUIRES(mutex) { return sinkGone; });
  }

  bool isHolding() EXCLUDES(mutex) {
    MutexLock lock(&mutex);
    return holding != 0;
  }
  std::vector<Write> written() EXCLUDES(mutex) {
    MutexLock lock(&mutex);
    return writes;
  }
  // The bytes written on stream, in order.
  std::string text(ConsoleStream stream) EXCLUDES(mutex) {
    MutexLock lock(&mutex);
    std::string all;
    for (const Write& write : writes) {
      if (write.first == stream) all += write.second;
    }
    return all;
  }

 private:
  class Sink : public ConsoleWriter::Sink {
   public:
    explicit Sink(std::shared_ptr<FakeConsole> console) : console(std::move(console)) {}
    ~Sink() override { console->set(&console->sinkGone, true); }
    void write(ConsoleStream stream, const std::string& bytes) override {
      FakeConsole& c = *console;
      MutexLock lock(&c.mutex);
      ++c.holding;
      c.changed.notifyAll();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHoldMs);
      while (!c.gateOpen && c.changed.waitUntil(c.mutex, deadline)) {
      }
      --c.holding;
      c.writes.emplace_back(stream, bytes);
    }

   private:
    const std::shared_ptr<FakeConsole> console;
  };

  void set(bool* flag, bool value) EXCLUDES(mutex) {
    {
      MutexLock lock(&mutex);
      *flag = value;
    }
    changed.notifyAll();
  }

  // Waits at most kHoldMs until condition, which runs with mutex held, is true.
  template <typename Condition>
  bool waitFor(Condition condition) EXCLUDES(mutex) {
    MutexLock lock(&mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHoldMs);
    while (!condition()) {
      if (!changed.waitUntil(mutex, deadline)) return condition();
    }
    return true;
  }

  Mutex mutex;
  CondVar changed;
  bool gateOpen GUARDED_BY(mutex) = true;
  int holding GUARDED_BY(mutex) = 0;
  bool sinkGone GUARDED_BY(mutex) = false;
  std::vector<Write> writes GUARDED_BY(mutex);
};

#endif  // ZDV_TESTS_SUPPORT_FAKE_CONSOLE_H_
