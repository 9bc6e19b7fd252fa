#pragma once
// SipHash-1-3 with both keys zero: the toolkit's content and name hashes
// (the GLES caches' keys, the tooltip overlay's id). Not for anything an
// attacker chooses the key of.

#include <cstdint>
#include <span>

namespace base {

// Bytes written in any pieces hash as if written at once.
class SipHash13 {
public:
    void write(std::span<const std::uint8_t> bytes);
    // `v` as its 8 little-endian bytes.
    void write_u64(std::uint64_t v);
    std::uint64_t finish();

private:
    void round();
    void word(std::uint64_t m);

    std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                  v3 = 0x7465646279746573ULL;
    std::uint64_t tail = 0;
    std::uint64_t length = 0;
};

inline std::uint64_t siphash13(std::span<const std::uint8_t> bytes) {
    SipHash13 s;
    s.write(bytes);
    return s.finish();
}

} // namespace base
