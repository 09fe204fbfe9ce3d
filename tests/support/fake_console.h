#ifndef ZDV_TESTS_SUPPORT_FAKE_CONSOLE_H_
#define ZDV_TESTS_SUPPORT_FAKE_CONSOLE_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "log/console_writer.h"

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

  void closeGate() { set(&gateOpen, false); }
  void openGate() { set(&gateOpen, true); }

  // Waits at most kHoldMs until a write is held at the closed gate.
  bool waitUntilHolding() {
    return waitFor([this] { return holding != 0; });
  }
  // Waits at most kHoldMs until the writer's thread let go of its sink.
  bool waitUntilSinkGone() {
    return waitFor([this] { return sinkGone; });
  }

  bool isHolding() {
    std::lock_guard<std::mutex> lock(mutex);
    return holding != 0;
  }
  std::vector<Write> written() {
    std::lock_guard<std::mutex> lock(mutex);
    return writes;
  }
  // The bytes written on stream, in order.
  std::string text(ConsoleStream stream) {
    std::lock_guard<std::mutex> lock(mutex);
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
      std::unique_lock<std::mutex> lock(c.mutex);
      ++c.holding;
      c.changed.notify_all();
      c.changed.wait_for(lock, std::chrono::milliseconds(kHoldMs), [&c] { return c.gateOpen; });
      --c.holding;
      c.writes.emplace_back(stream, bytes);
    }

   private:
    const std::shared_ptr<FakeConsole> console;
  };

  void set(bool* flag, bool value) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      *flag = value;
    }
    changed.notify_all();
  }

  template <typename Condition>
  bool waitFor(Condition condition) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(kHoldMs), condition);
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool gateOpen = true;       // guarded by mutex
  int holding = 0;            // guarded by mutex
  bool sinkGone = false;      // guarded by mutex
  std::vector<Write> writes;  // guarded by mutex
};

#endif  // ZDV_TESTS_SUPPORT_FAKE_CONSOLE_H_
