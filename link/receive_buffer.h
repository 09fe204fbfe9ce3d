#ifndef ZDV_LINK_RECEIVE_BUFFER_H_
#define ZDV_LINK_RECEIVE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "link/message_parser.h"

// The bytes the launcher receives on one connection, from which whole request frames are cut.
// Starts at 4096 bytes and doubles only when it is full, which happens only while one frame
// does not fit; once the bytes left after a frame fit in 4096 again, it goes back to that
// size, so that one large request leaves nothing behind. Every frame goes out as a copy, and
// the bytes behind it move to the start. Not thread safe.
class ReceiveBuffer {
 public:
  static constexpr size_t kInitialCapacity = 4096;

  enum Outcome {
    kNeedMore,   // no whole frame yet: read into space() and call added()
    kFrame,      // a frame was handed out
    kBadHeader,  // the first frame fails the header test; the connection is unusable
  };

  ReceiveBuffer();
  virtual ~ReceiveBuffer();
  ReceiveBuffer(const ReceiveBuffer&) = delete;
  ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;

  // Judges the held bytes; on kFrame, *frame holds a frame that owns its bytes. *frame is
  // written only on kFrame.
  Outcome take(std::unique_ptr<Message::Parser>* frame);

  // Where the next read goes and how much it may bring; doubles the buffer first when it is
  // full. REQUIRES: take() returned kNeedMore.
  uint8_t* space(size_t* room);
  // Records count bytes read into space(). REQUIRES: count <= the room space() gave.
  void added(size_t count);

  size_t capacity() const { return size; }
  size_t fill() const { return held; }
  // The fill() bytes held, the first frame's header first.
  const uint8_t* data() const { return bytes.get(); }

 private:
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = kInitialCapacity;
  size_t held = 0;
};

#endif  // ZDV_LINK_RECEIVE_BUFFER_H_
