#include "capture/adler32.h"

#include <isa-l/igzip_lib.h>

#include "capture/adler32_avx2.h"

uint32_t Adler32(uint32_t adler, const uint8_t* bytes, size_t length) {
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return avx2 ? Adler32Avx2(adler, bytes, length) : isal_adler32(adler, bytes, length);
}
