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

// Eight bytes at a time, whatever is pending: the toolkit hashes a long
// list's rows every frame, and a byte at a time was most of that.
void SipHash13::write(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t m = 0;
        for (int k = 7; k >= 0; --k) m = (m << 8) | bytes[i + static_cast<std::size_t>(k)];
        write_u64(m);
    }
    for (; i < bytes.size(); ++i) {
        tail |= static_cast<std::uint64_t>(bytes[i]) << (8 * (length % 8));
        ++length;
        if (length % 8 == 0) {
            word(tail);
            tail = 0;
        }
    }
}

void SipHash13::write_u64(std::uint64_t v) {
    const unsigned pending = static_cast<unsigned>(length % 8);
    length += 8;
    if (pending == 0) {
        word(v);
        return;
    }
    // The pending bytes complete a word with v's first bytes; its others
    // are pending after it.
    word(tail | v << (8 * pending));
    tail = v >> (64 - 8 * pending);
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
