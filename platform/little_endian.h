// platform/little_endian.h: little-endian integers in byte buffers, for every
// fixed-layout record of the system (metering files, the console's table,
// the emulated DOS memory and the swap image).
#ifndef QUORVA_PLATFORM_LITTLE_ENDIAN_H_
#define QUORVA_PLATFORM_LITTLE_ENDIAN_H_

#include <cstdint>

namespace plat {

inline void encode_u16(uint8_t* dst, uint16_t v) {
  dst[0] = static_cast<uint8_t>(v & 0xff);
  dst[1] = static_cast<uint8_t>(v >> 8);
}

inline uint16_t decode_u16(const uint8_t* src) {
  return static_cast<uint16_t>(src[0] | (src[1] << 8));
}

inline void encode_i16(uint8_t* dst, int16_t v) {
  encode_u16(dst, static_cast<uint16_t>(v));
}

inline int16_t decode_i16(const uint8_t* src) {
  return static_cast<int16_t>(decode_u16(src));
}

inline void encode_u32(uint8_t* dst, uint32_t v) {
  encode_u16(dst, static_cast<uint16_t>(v));
  encode_u16(dst + 2, static_cast<uint16_t>(v >> 16));
}

inline uint32_t decode_u32(const uint8_t* src) {
  return decode_u16(src) | (static_cast<uint32_t>(decode_u16(src + 2)) << 16);
}

inline void encode_u64(uint8_t* dst, uint64_t v) {
  encode_u32(dst, static_cast<uint32_t>(v));
  encode_u32(dst + 4, static_cast<uint32_t>(v >> 32));
}

inline uint64_t decode_u64(const uint8_t* src) {
  return decode_u32(src) | (static_cast<uint64_t>(decode_u32(src + 4)) << 32);
}

}  // namespace plat

#endif  // QUORVA_PLATFORM_LITTLE_ENDIAN_H_
