#include "link/receive_buffer.h"

#include <cstring>

ReceiveBuffer::ReceiveBuffer(bool expectResponses, Growth growth)
    : expectResponses(expectResponses),
      growth(growth),
      bytes(std::make_unique<uint8_t[]>(kInitialCapacity)) {}

ReceiveBuffer::~ReceiveBuffer() = default;

ReceiveBuffer::Outcome ReceiveBuffer::take(std::unique_ptr<Message::Parser>* frame) {
  if (held < Message::kHeaderLength) return kNeedMore;
  Message::Parser judged(bytes.get(), held, expectResponses);
  if (!judged.isValid()) return kBadHeader;
  if (!judged.isComplete()) return kNeedMore;

  size_t frameSize = judged.size();
  if (growth == Growth::kToFrame && size > kInitialCapacity && held == frameSize) {
    // The buffer was grown for this frame and holds nothing else: it becomes the frame.
    *frame = std::make_unique<Message::Parser>(std::move(bytes), frameSize, expectResponses);
    bytes = std::make_unique<uint8_t[]>(kInitialCapacity);
    size = kInitialCapacity;
    held = 0;
    return kFrame;
  }
  // Left uninitialised: every byte is overwritten at once.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[frameSize]);
  std::memcpy(copy.get(), bytes.get(), frameSize);
  *frame = std::make_unique<Message::Parser>(std::move(copy), frameSize, expectResponses);
  std::memmove(bytes.get(), bytes.get() + frameSize, held - frameSize);
  held -= frameSize;
  return kFrame;
}

uint8_t* ReceiveBuffer::space(size_t* room) {
  if (growth == Growth::kToFrame && held >= Message::kHeaderLength) {
    // The header passed the test in take(), so the size is bounded.
    const size_t frameSize = Message::Parser(bytes.get(), held, expectResponses).size();
    if (frameSize > size) grow(frameSize);
  }
  if (held == size) grow(size * 2);
  *room = size - held;
  return bytes.get() + held;
}

void ReceiveBuffer::added(size_t count) { held += count; }

void ReceiveBuffer::grow(size_t capacity) {
  // Left uninitialised: only the held bytes are read before reads fill the rest.
  std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
  std::memcpy(grown.get(), bytes.get(), held);
  bytes = std::move(grown);
  size = capacity;
}
