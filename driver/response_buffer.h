#ifndef ZDV_DRIVER_RESPONSE_BUFFER_H_
#define ZDV_DRIVER_RESPONSE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "link/message_parser.h"
#include "link/receive_buffer.h"

// The bytes a driver receives on one connection, from which whole response frames are cut.
// Starts at 4096 bytes. Once a frame's header is in, it grows in one step to that frame's size
// (bounded by the header test's payload limit) and hands that grown buffer out as the frame,
// starting again at 4096 bytes: a screenshot of megabytes is neither copied while it grows nor
// when it goes. Other frames go out as copies and the bytes behind them move to the start.
// Not thread safe.
class ResponseBuffer {
 public:
  static constexpr size_t kInitialCapacity = 4096;

  // What take() found, as for the launcher's buffer.
  using Outcome = ReceiveBuffer::Outcome;

  ResponseBuffer();
  virtual ~ResponseBuffer();
  ResponseBuffer(const ResponseBuffer&) = delete;
  ResponseBuffer& operator=(const ResponseBuffer&) = delete;

  // Judges the held bytes; on kFrame, *frame holds a frame that owns its bytes. *frame is
  // written only on kFrame.
  Outcome take(std::unique_ptr<Message::Parser>* frame);

  // Where the next read goes and how much it may bring; grows the buffer first to the size of
  // the frame whose header is in. REQUIRES: take() returned kNeedMore.
  uint8_t* space(size_t* room);
  // Records count bytes read into space(). REQUIRES: count <= the room space() gave.
  void added(size_t count);

  size_t capacity() const { return size; }
  size_t fill() const { return held; }

 private:
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = kInitialCapacity;
  size_t held = 0;
};

#endif  // ZDV_DRIVER_RESPONSE_BUFFER_H_
