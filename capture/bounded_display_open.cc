#include "capture/bounded_display_open.h"

#include <X11/Xlib.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "capture/x_io_error_exit.h"

namespace {

// One open on its thread, shared by the thread and its caller.
struct PendingOpen {
  explicit PendingOpen(const char* name) : name(name) {}

  const std::string name;
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;           // guarded by lock
  bool abandoned = false;      // guarded by lock: the caller gave up waiting
  Display* display = nullptr;  // guarded by lock: the result, once done
};

// How many abandoned opens still run. Never destroyed: their threads may end after the
// program's static objects have gone.
struct LateOpen {
  std::mutex lock;
  std::condition_variable ended;
  int running = 0;  // guarded by lock
};

LateOpen& Late() {
  static LateOpen* late = new LateOpen;
  return *late;
}

void* OpenMain(void* argument) {
  const std::unique_ptr<std::shared_ptr<PendingOpen>> handed(
      static_cast<std::shared_ptr<PendingOpen>*>(argument));
  PendingOpen& open = **handed;
  Display* display = XOpenDisplay(open.name.c_str());
  bool abandoned;
  {
    std::lock_guard<std::mutex> held(open.lock);
    open.display = display;
    open.done = true;
    abandoned = open.abandoned;
  }
  open.finished.notify_all();
  if (!abandoned) return nullptr;
  if (display != nullptr) {
    // A connection that breaks while it closes must not end the process, as Xlib's default
    // exit handler would.
    XSetIOErrorExitHandler(display, IgnoreBrokenDisplay, nullptr);
    XCloseDisplay(display);
  }
  // After the close: a server that stops again meanwhile is still not asked twice.
  {
    std::lock_guard<std::mutex> held(Late().lock);
    --Late().running;
  }
  Late().ended.notify_all();
  return nullptr;
}

}  // namespace

Display* OpenDisplayWithin(const char* displayName, int32_t boundMs, IoErrorHandler ioErrorHandler,
                           bool* unanswered) {
  *unanswered = false;
  // One bound for the whole call: the wait for a late open, then this one's.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  {
    std::unique_lock<std::mutex> held(Late().lock);
    if (!Late().ended.wait_until(held, deadline, [] { return Late().running == 0; })) {
      *unanswered = true;
      return nullptr;
    }
  }
  XSetIOErrorHandler(ioErrorHandler);
  const auto open = std::make_shared<PendingOpen>(displayName);
  auto* handed = new std::shared_ptr<PendingOpen>(open);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, &OpenMain, handed) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) {
    // Without a thread of its own the open can only wait as Xlib does.
    delete handed;
    return XOpenDisplay(displayName);
  }
  std::unique_lock<std::mutex> held(open->lock);
  open->finished.wait_until(held, deadline, [&] { return open->done; });
  if (open->done) return open->display;
  // Counted before the thread can see that it was abandoned, so that its count comes after.
  open->abandoned = true;
  std::lock_guard<std::mutex> late(Late().lock);
  ++Late().running;
  *unanswered = true;
  return nullptr;
}

bool DisplayOpenWaiting() {
  std::lock_guard<std::mutex> held(Late().lock);
  return Late().running > 0;
}
