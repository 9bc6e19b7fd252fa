#include "base/siphash.hpp"

namespace base {

namespace {

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

} // namespace

void SipHash13::round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

void SipHash13::word(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
}

void SipHash13::write(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        tail |= static_cast<std::uint64_t>(b) << (8 * (length % 8));
        ++length;
        if (length % 8 == 0) {
            word(tail);
            tail = 0;
        }
    }
}

void SipHash13::write_u64(std::uint64_t v) {
    std::uint8_t le[8];
    for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(v >> (8 * i));
    write(le);
}

std::uint64_t SipHash13::finish() {
    word(tail | (length & 0xFF) << 56);
    v2 ^= 0xFF;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

} // namespace base
