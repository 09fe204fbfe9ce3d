/*
 * Gathers received bytes at the front of one array and cuts frames off it. A caller repeats take()
 * until it returns kNeedMore, since one read may bring several frames, then calls space(), reads
 * and calls added().
 */
#include "link/receive_buffer.h"

#include <cstring>

ReceiveBuffer::ReceiveBuffer() : bytes(std::make_unique<uint8_t[]>(kInitialCapacity)) {}

ReceiveBuffer::~ReceiveBuffer() = default;

ReceiveBuffer::Outcome ReceiveBuffer::take(std::unique_ptr<Message::Parser>* frame) {
  if (held < Message::kHeaderLength) return kNeedMore;
  Message::Parser judged(bytes.get(), held, false);
  // Judged before completeness, so a bad header is reported at once instead of asking for more
  // bytes.
  if (!judged.isValid()) return kBadHeader;
  if (!judged.isComplete()) return kNeedMore;

  const size_t frameSize = judged.size();
  // Left uninitialised: every byte is overwritten at once.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[frameSize]);
  std::memcpy(copy.get(), bytes.get(), frameSize);
  *frame = std::make_unique<Message::Parser>(std::move(copy), frameSize, false);
  held -= frameSize;
  // Tests what is left after the frame: with 5000 bytes left in 16384, the size stays 16384.
  if (size > kInitialCapacity && held <= kInitialCapacity) {
    std::unique_ptr<uint8_t[]> shrunk(new uint8_t[kInitialCapacity]);
    std::memcpy(shrunk.get(), bytes.get() + frameSize, held);
    bytes = std::move(shrunk);
    size = kInitialCapacity;
  } else {
    std::memmove(bytes.get(), bytes.get() + frameSize, held);
  }
  return kFrame;
}

uint8_t* ReceiveBuffer::space(size_t* room) {
  // Keeps the room above zero, as a read of zero bytes would look like a closed peer.
  if (held == size) {
    // Left uninitialised: only the held bytes are read before reads fill the rest.
    std::unique_ptr<uint8_t[]> grown(new uint8_t[size * 2]);
    std::memcpy(grown.get(), bytes.get(), held);
    bytes = std::move(grown);
    size *= 2;
  }
  *room = size - held;
  return bytes.get() + held;
}

void ReceiveBuffer::added(size_t count) { held += count; }
