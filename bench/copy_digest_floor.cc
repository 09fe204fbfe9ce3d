/*
 * Copies a synthetic frame and hashes the caller's RGB bytes; the two buffers are unrelated, so
 * copying never affects a digest.
 */
#include "bench/copy_digest_floor.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "capture/md5_context.h"

// Keeps a reference to rgb, so the caller's vector must outlive this object.
CopyDigestFloor::CopyDigestFloor(const std::vector<uint8_t>& rgb, int width, int height)
    : rgb(rgb),
      frameBytes(static_cast<uint64_t>(width) * height * 4),
      frame(new uint8_t[frameBytes]),
      copy(new uint8_t[frameBytes]) {
  // Both buffers faulted in, as the server's frame and the shared segment are.
  for (uint64_t i = 0; i < frameBytes; ++i) frame[i] = static_cast<uint8_t>(i * 7);
  std::memset(copy.get(), 0, frameBytes);
}

void CopyDigestFloor::copyFrame() {
  std::memcpy(copy.get(), frame.get(), frameBytes);
  // Nothing reads the copy, so without these two barriers the compiler could drop the memcpy.
  benchmark::DoNotOptimize(copy.get());
  benchmark::ClobberMemory();
}

std::string CopyDigestFloor::launcherMd5() const { return Md5DigestTextOf(rgb.data(), rgb.size()); }

std::string CopyDigestFloor::cryptoMd5() const {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Md5DigestText is given no length, so any other digest size is turned away here.
  if (EVP_Digest(rgb.data(), rgb.size(), digest, &length, EVP_md5(), nullptr) != 1 ||
      length != 16) {
    return "";
  }
  return Md5DigestText(digest);
}
