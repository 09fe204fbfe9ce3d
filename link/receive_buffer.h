#ifndef ZDV_LINK_RECEIVE_BUFFER_H_
#define ZDV_LINK_RECEIVE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "link/message_parser.h"

// The bytes received on one connection, from which whole frames are cut. Starts at 4096 bytes;
// how it grows for a frame that does not fit is its Growth. After a frame is handed out the
// bytes behind it move to the start. Not thread safe.
class ReceiveBuffer {
 public:
  static constexpr size_t kInitialCapacity = 4096;

  enum class Growth {
    // The launcher's rule: doubles only when it is full, which happens only while one frame
    // does not fit, and never shrinks; every frame goes out as a copy.
    kDoubling,
    // Once a header is in, grows in one step to that frame's size (bounded by the header
    // test's payload limit), and hands that grown buffer out as the frame, starting again at
    // 4096 bytes: a large frame is neither copied while it grows nor when it goes.
    kToFrame,
  };

  enum Outcome {
    kNeedMore,   // no whole frame yet: read into space() and call added()
    kFrame,      // a frame was handed out
    kBadHeader,  // the first frame fails the header test; the connection is unusable
  };

  explicit ReceiveBuffer(bool expectResponses, Growth growth = Growth::kDoubling);
  virtual ~ReceiveBuffer();
  ReceiveBuffer(const ReceiveBuffer&) = delete;
  ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;

  // Judges the held bytes; on kFrame, *frame holds a frame that owns its bytes. *frame is
  // written only on kFrame.
  Outcome take(std::unique_ptr<Message::Parser>* frame);

  // Where the next read goes and how much it may bring; grows the buffer first by its Growth.
  // REQUIRES: take() returned kNeedMore.
  uint8_t* space(size_t* room);
  // Records count bytes read into space(). REQUIRES: count <= the room space() gave.
  void added(size_t count);

  size_t capacity() const { return size; }
  size_t fill() const { return held; }

 private:
  // Moves the held bytes into a new buffer of capacity bytes.
  void grow(size_t capacity);

  bool expectResponses;
  Growth growth;
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = kInitialCapacity;
  size_t held = 0;
};

#endif  // ZDV_LINK_RECEIVE_BUFFER_H_
