#include "capture/shm_image.h"

#include <X11/Xutil.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <algorithm>

#include "capture/helper_threads.h"
#include "capture/x_error_trap.h"
#include "log/shared_helpers.h"

namespace {

// A Unix socket, or TCP to the loopback address: the server shares our memory.
bool IsLocalConnection(Display* display) {
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  if (getpeername(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    return false;
  }
  switch (peer.ss_family) {
    case AF_UNIX:
      return true;
    case AF_INET:
      return (ntohl(reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr.s_addr) >> 24) == 127;
    case AF_INET6:
      return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr);
    default:
      return false;
  }
}

// Threads that map a segment's pages again: faults on separate runs of pages scale with them.
constexpr int kMaxMappers = 4;
constexpr size_t kPageBytes = 4096;

// A run of pages to map.
struct PageRun {
  char* start;
  size_t length;
};

void* MapPages(void* run) {
  auto* pages = static_cast<PageRun*>(run);
  if (pages->length > 0) madvise(pages->start, pages->length, MADV_POPULATE_READ);
  return nullptr;
}

}  // namespace

std::unique_ptr<ShmImage> ShmImage::create(Display* display, Screen* screen, int width, int height,
                                           const bool* connectionLost) {
  if (!XShmQueryExtension(display) || !IsLocalConnection(display)) return nullptr;

  // The image refers to the segment record by address, so it lives in the object.
  std::unique_ptr<ShmImage> shm(new ShmImage(display, connectionLost));
  shm->image = XShmCreateImage(display, DefaultVisualOfScreen(screen), DefaultDepthOfScreen(screen),
                               ZPixmap, nullptr, &shm->segment, width, height);
  if (shm->image == nullptr) return nullptr;

  XShmSegmentInfo& segment = shm->segment;
  segment.shmid =
      shmget(IPC_PRIVATE, static_cast<size_t>(shm->image->bytes_per_line) * shm->image->height,
             IPC_CREAT | 0600);
  if (segment.shmid < 0) return nullptr;
  void* address = shmat(segment.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(segment.shmid, IPC_RMID, nullptr);
    return nullptr;
  }
  segment.shmaddr = static_cast<char*>(address);
  shm->image->data = segment.shmaddr;
  shm->unmappedBytes = shm->segmentBytes();
  segment.readOnly = False;

  {
    XErrorTrap trap;
    XShmAttach(display, &segment);
    XSync(display, False);
    shm->attached = !trap.caught() && !*connectionLost;
  }
  // A server in another IPC namespace (a container sharing the X socket, say) may attach some
  // other segment of that id and never write ours; only a second attachment proves it is ours.
  struct shmid_ds state;
  const bool shared = shmctl(segment.shmid, IPC_STAT, &state) == 0 && state.shm_nattch >= 2;
  if (shm->attached && !shared) {
    XErrorTrap trap;
    XShmDetach(display, &segment);
    XSync(display, False);
    shm->attached = false;
  }
  // Once both sides are attached (or the server failed to), the segment can be marked for
  // removal: it then disappears with the last detach, even if this process dies.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  if (!shm->attached) return nullptr;
  return shm;
}

ShmImage::ShmImage(Display* display, const bool* connectionLost)
    : display(display), connectionLost(connectionLost) {}

ShmImage::~ShmImage() {
  if (attached && !*connectionLost) {
    XErrorTrap trap;
    XShmDetach(display, &segment);
    XSync(display, False);
  }
  if (segment.shmaddr != nullptr) shmdt(segment.shmaddr);
  if (image != nullptr) {
    // The data is the shared memory, not Xlib's to free.
    image->data = nullptr;
    XDestroyImage(image);
  }
}

size_t ShmImage::segmentBytes() const {
  return static_cast<size_t>(image->bytes_per_line) * image->height;
}

void ShmImage::releasePages(uint64_t bytes) {
  // A page only partly within bytes may hold pixels still to be read (which would only fault
  // it in again, the pixels being the segment's).
  const size_t end = bytes >= segmentBytes() ? segmentBytes()
                                             : static_cast<size_t>(bytes) / kPageBytes * kPageBytes;
  if (end <= unmappedBytes) return;
  madvise(segment.shmaddr + unmappedBytes, end - unmappedBytes, MADV_DONTNEED);
  unmappedBytes = end;
}

void ShmImage::discardPages() {
  // A kernel that cannot punch the segment still lets this process's view go.
  if (madvise(segment.shmaddr, segmentBytes(), MADV_REMOVE) != 0) {
    madvise(segment.shmaddr, segmentBytes(), MADV_DONTNEED);
  }
  unmappedBytes = segmentBytes();
}

const XImage* ShmImage::fetch(Window root) {
  // Mapping the pages again after releasePages costs more than the server's copy, and neither
  // needs the other: helpers map them meanwhile, each its own run of the released ones, in one
  // call per run rather than one fault per page, and are joined as fetch returns. On a kernel
  // without that call the reads after the fetch fault them in.
  PageRun runs[kMaxMappers];
  HelperThreads helpers;
  const size_t unmapped = unmappedBytes;
  if (unmapped > 0) {
    const int count = std::clamp(UsableCores() - 1, 1, kMaxMappers);
    const size_t runBytes = (unmapped / count + kPageBytes - 1) / kPageBytes * kPageBytes;
    for (int i = 0; i < count; ++i) {
      const size_t offset = std::min(unmapped, i * runBytes);
      runs[i] = {segment.shmaddr + offset, std::min(runBytes, unmapped - offset)};
      helpers.start(&MapPages, &runs[i]);
    }
    unmappedBytes = 0;
  }
  bool fetched;
  {
    XErrorTrap trap;
    fetched = XShmGetImage(display, root, image, 0, 0, AllPlanes) && !trap.caught();
  }
  return fetched ? image : nullptr;
}
