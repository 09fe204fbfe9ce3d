#include "capture/md5_context.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capture/md5_checkpoints.h"
#include "capture/md5_stream.h"
#include "capture/rgb_image.h"

namespace {

std::string Hex(const uint8_t digest[16]) {
  char text[33];
  for (size_t i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return std::string(text, 32);
}

std::string Md5Of(const std::string& message) {
  Md5Context context;
  context.md5Append(reinterpret_cast<const uint8_t*>(message.data()),
                    static_cast<int32_t>(message.size()));
  uint8_t digest[16];
  context.md5Finish(digest);
  return Hex(digest);
}

TEST(Md5ContextTest, Rfc1321TestSuite) {
  const struct {
    const char* message;
    const char* digest;
  } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(Md5Of(c.message), c.digest);
  }
}

// Lengths around the padding boundary (55, 56, 63, 64 bytes) need one or two final blocks.
TEST(Md5ContextTest, PaddingBoundaries) {
  const struct {
    size_t length;
    const char* digest;
  } kCases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"}, {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"}, {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(Md5Of(std::string(c.length, 'a')), c.digest);
  }
}

TEST(Md5ContextTest, ZeroAndNegativeCountsAddNothing) {
  Md5Context context;
  const uint8_t byte = 'a';
  context.md5Append(&byte, 0);
  context.md5Append(&byte, -5);
  context.md5Append(nullptr, 0);
  uint8_t digest[16];
  context.md5Finish(digest);
  EXPECT_EQ(Hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

// Fed in uneven pieces from odd addresses, the digest equals that of one append.
TEST(Md5ContextTest, UnevenUnalignedPieces) {
  std::vector<uint8_t> storage(10001);
  for (size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<uint8_t>(i * 131 + 7);
  const uint8_t* message = storage.data() + 1;
  const int32_t length = static_cast<int32_t>(storage.size() - 1);

  Md5Context whole;
  whole.md5Append(message, length);
  uint8_t expected[16];
  whole.md5Finish(expected);

  const int kPieceLengths[] = {1, 3, 63, 64, 65, 7, 128, 0, 200, 13};
  Md5Context pieces;
  int32_t offset = 0;
  for (size_t i = 0; offset < length; ++i) {
    const int32_t piece = std::min(kPieceLengths[i % 10], length - offset);
    pieces.md5Append(message + offset, piece);
    offset += piece;
  }
  uint8_t digest[16];
  pieces.md5Finish(digest);
  EXPECT_EQ(Hex(digest), Hex(expected));

  // A context starts over after md5Init.
  pieces.md5Init();
  pieces.md5Append(reinterpret_cast<const uint8_t*>("abc"), 3);
  pieces.md5Finish(digest);
  EXPECT_EQ(Hex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

// The crypto library's MD5, an implementation independent of ours.
std::string CryptoMd5Of(const uint8_t* message, size_t length) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(message, length, digest, &digestLength, EVP_md5(), nullptr) != 1 ||
      digestLength != 16) {
    return "no digest from the crypto library";
  }
  return Hex(digest);
}

// Random messages of every length up to several blocks and a few longer ones, from every
// alignment within 16 bytes, fed whole and in random pieces: the digests are the crypto
// library's.
TEST(Md5ContextTest, SameDigestsAsAnIndependentImplementation) {
  std::mt19937 random(1321);
  std::vector<uint8_t> storage(100000 + 16);
  for (uint8_t& byte : storage) byte = static_cast<uint8_t>(random());
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 320; ++length) lengths.push_back(length);
  for (size_t length : {1000, 4095, 4096, 4097, 16383, 16384, 65537, 99999, 100000}) {
    lengths.push_back(length);
  }
  for (size_t alignment = 0; alignment < 16; ++alignment) {
    for (size_t length : lengths) {
      SCOPED_TRACE(testing::Message() << "alignment " << alignment << ", length " << length);
      const uint8_t* message = storage.data() + alignment;
      const std::string expected = CryptoMd5Of(message, length);

      Md5Context whole;
      whole.md5Append(message, static_cast<int32_t>(length));
      uint8_t digest[16];
      whole.md5Finish(digest);
      EXPECT_EQ(Hex(digest), expected);

      Md5Context pieces;
      for (size_t offset = 0; offset < length;) {
        const size_t piece = std::min<size_t>(random() % 200, length - offset);
        pieces.md5Append(message + offset, static_cast<int32_t>(piece));
        offset += piece;
      }
      pieces.md5Finish(digest);
      EXPECT_EQ(Hex(digest), expected);
    }
  }
}

// The digest taken behind a writer is the digest of the whole buffer however the bytes are
// announced, announcements that go back included.
TEST(Md5StreamTest, SameDigestHoweverAnnounced) {
  std::vector<uint8_t> data(300000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  for (size_t size : {size_t{0}, size_t{1}, size_t{64}, size_t{65}, data.size()}) {
    for (size_t step : {size_t{1000}, size_t{4096}, size_t{1} << 20}) {
      SCOPED_TRACE(testing::Message() << "size " << size << ", step " << step);
      Md5Stream md5(data.data(), size, nullptr, 0);
      for (size_t ready = step; ready < size; ready += step) {
        md5.advance(ready);
        md5.advance(ready / 2);
      }
      if (step % 2 == 0) md5.advance(size);
      Md5Context context;
      context.md5Append(data.data(), static_cast<int32_t>(size));
      uint8_t digest[16];
      context.md5Finish(digest);
      EXPECT_EQ(md5.finish(), "0x" + Hex(digest));
      EXPECT_EQ(Md5DigestTextOf(data.data(), size), "0x" + Hex(digest));
    }
  }
}

// A digest resumed from the checkpoints of an earlier one, after a change at any offset, is
// the digest of the changed buffer; and the checkpoints it leaves serve the next change.
TEST(Md5StreamTest, ResumesFromCheckpointsBeforeTheChange) {
  const uint64_t kSpacing = Md5Checkpoints::kSpacing;
  std::vector<uint8_t> data(5 * kSpacing + 1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + (i >> 11));
  Md5Checkpoints checkpoints;
  {
    Md5Stream first(data.data(), data.size(), &checkpoints, 0);
    first.advance(data.size());
    EXPECT_EQ(first.finish(), Md5DigestTextOf(data.data(), data.size()));
  }
  EXPECT_EQ(checkpoints.coveredBytes(), 5 * kSpacing);
  for (uint64_t offset : {kSpacing * 3 + 7, uint64_t{0}, kSpacing - 1, kSpacing, kSpacing + 1,
                          data.size() - 1, kSpacing * 5, kSpacing * 2}) {
    SCOPED_TRACE(offset);
    data[offset] ^= 0x5a;
    Md5Stream md5(data.data(), data.size(), &checkpoints, offset);
    md5.advance(data.size());
    EXPECT_EQ(md5.finish(), Md5DigestTextOf(data.data(), data.size()));
    EXPECT_EQ(checkpoints.coveredBytes(), 5 * kSpacing);
  }
}

TEST(Md5ContextTest, DigestTextOfImages) {
  const RgbImage white(2, 1, 0xff);
  const std::string text = white.md5String();
  // MD5 of six 0xff bytes.
  EXPECT_EQ(text, "0x" + Md5Of(std::string(6, '\xff')));
  ASSERT_EQ(text.size(), 34u);
  EXPECT_EQ(text.substr(0, 2), "0x");
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef", 2), std::string::npos);

  EXPECT_EQ(RgbImage(0, 7, 0x00).md5String(), "0xd41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
