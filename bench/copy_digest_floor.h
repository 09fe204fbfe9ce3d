#ifndef ZDV_BENCH_COPY_DIGEST_FLOOR_H_
#define ZDV_BENCH_COPY_DIGEST_FLOOR_H_

#include <cstdint>
#include <memory>
#include <vector>

// The least a known screenshot of a changed screen can cost on this machine, in parts that
// are timed one by one: one memory copy of the frame as the server holds it (four bytes a
// pixel), and the MD5 of its RGB bytes, by the launcher's own code and by the crypto library's
// assembly. The floor is the copy plus the faster of the two digests. Not thread safe.
class CopyDigestFloor {
 public:
  // rgb: the screen's RGB bytes, of width x height pixels.
  CopyDigestFloor(const std::vector<uint8_t>& rgb, int width, int height);
  CopyDigestFloor(const CopyDigestFloor&) = delete;
  CopyDigestFloor& operator=(const CopyDigestFloor&) = delete;

  // Copies the frame into a buffer kept from copy to copy.
  void copyFrame();
  // The digest text of the RGB bytes by the launcher's MD5.
  std::string launcherMd5() const;
  // The same by the crypto library's MD5; empty when it has none.
  std::string cryptoMd5() const;

 private:
  const std::vector<uint8_t>& rgb;
  uint64_t frameBytes;
  std::unique_ptr<uint8_t[]> frame;
  std::unique_ptr<uint8_t[]> copy;
};

#endif  // ZDV_BENCH_COPY_DIGEST_FLOOR_H_
