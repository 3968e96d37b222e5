// Little-endian reading and writing of the numbers in the database files.
// Internal to the database units.
#pragma once

#include <cstdint>

namespace tovak::le {

// Shifting makes the byte order independent of the host, and p needs no alignment, only room for
// two bytes.
inline void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutU64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutI64(uint8_t* p, int64_t v) { PutU64(p, static_cast<uint64_t>(v)); }

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t GetU32(const uint8_t* p) {
    uint32_t v = 0;
    // Starts at the highest byte, so each shift moves the earlier ones up: bytes 78 56 34 12 give
    // 0x12345678.
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
inline uint64_t GetU64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
// The cast keeps the bit pattern: eight 0xFF bytes, as PutI64 stores -1, read back as -1.
inline int64_t GetI64(const uint8_t* p) { return static_cast<int64_t>(GetU64(p)); }

}  // namespace tovak::le
