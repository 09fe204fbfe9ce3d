#include "driver/response_buffer.h"

#include <cstring>

ResponseBuffer::ResponseBuffer() : bytes(std::make_unique<uint8_t[]>(kInitialCapacity)) {}

ResponseBuffer::~ResponseBuffer() = default;

ResponseBuffer::Outcome ResponseBuffer::take(std::unique_ptr<Message::Parser>* frame) {
  if (held < Message::kHeaderLength) return ReceiveBuffer::kNeedMore;
  Message::Parser judged(bytes.get(), held, true);
  if (!judged.isValid()) return ReceiveBuffer::kBadHeader;
  if (!judged.isComplete()) return ReceiveBuffer::kNeedMore;

  const size_t frameSize = judged.size();
  if (size > kInitialCapacity && held == frameSize) {
    // The buffer was grown for this frame and holds nothing else: it becomes the frame.
    *frame = std::make_unique<Message::Parser>(std::move(bytes), frameSize, true);
    bytes = std::make_unique<uint8_t[]>(kInitialCapacity);
    size = kInitialCapacity;
    held = 0;
    return ReceiveBuffer::kFrame;
  }
  // Left uninitialised: every byte is overwritten at once.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[frameSize]);
  std::memcpy(copy.get(), bytes.get(), frameSize);
  *frame = std::make_unique<Message::Parser>(std::move(copy), frameSize, true);
  std::memmove(bytes.get(), bytes.get() + frameSize, held - frameSize);
  held -= frameSize;
  return ReceiveBuffer::kFrame;
}

uint8_t* ResponseBuffer::space(size_t* room) {
  // With a header in, take() found the frame incomplete: it is longer than what is held.
  if (held >= Message::kHeaderLength) {
    const size_t frameSize = Message::Parser(bytes.get(), held, true).size();
    if (frameSize > size) {
      // Left uninitialised: only the held bytes are read before reads fill the rest.
      std::unique_ptr<uint8_t[]> grown(new uint8_t[frameSize]);
      std::memcpy(grown.get(), bytes.get(), held);
      bytes = std::move(grown);
      size = frameSize;
    }
  }
  *room = size - held;
  return bytes.get() + held;
}

void ResponseBuffer::added(size_t count) { held += count; }
