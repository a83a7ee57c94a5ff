#pragma once
// Little-endian access to on-disk integers and doubles, and the counted strings of the headers
// (a length byte followed by the text in a field of fixed capacity, unused bytes zero).

#include <cstdint>
#include <cstring>
#include <string>

namespace crvnt {

template <typename T> inline T GetLE(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T)); // the engine runs on little-endian machines only
    return v;
}

template <typename T> inline void PutLE(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof(T));
}

// Reads a counted string of capacity n at p (n + 1 bytes on disk); a length above n is cut to n.
inline std::string GetCounted(const uint8_t* p, size_t capacity) {
    size_t len = p[0];
    if (len > capacity) {
        len = capacity;
    }
    return std::string(reinterpret_cast<const char*>(p + 1), len);
}

// Writes a counted string of capacity n at p, cut to n characters, the rest zero.
inline void PutCounted(uint8_t* p, size_t capacity, const std::string& s) {
    const size_t len = s.size() < capacity ? s.size() : capacity;
    p[0] = static_cast<uint8_t>(len);
    std::memcpy(p + 1, s.data(), len);
    std::memset(p + 1 + len, 0, capacity - len);
}

} // namespace crvnt
