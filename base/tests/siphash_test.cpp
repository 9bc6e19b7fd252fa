// The hash's word-at-a-time path gives what the byte-at-a-time one gave, for
// every way of cutting the same bytes into writes.

#include "base/siphash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s, std::size_t from = 0, std::size_t n = std::string::npos) {
    const std::string_view v = std::string_view(s).substr(from, n);
    return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size()};
}

TEST(SipHash, KnownValues) {
    struct Case {
        std::string in;
        std::uint64_t hash;
    };
    for (const Case& c :
         {Case{"", 0xd1fba762150c532cULL}, Case{"a", 0x407448d2b89b1813ULL},
          Case{"Partition 12", 0xd4ab1f345f828cc0ULL}, Case{std::string(69, 'x'), 0x9959b5bb1db0a281ULL}})
        EXPECT_EQ(base::siphash13(bytes_of(c.in)), c.hash) << c.in.size() << " bytes";

    // Words written between bytes that leave a word unfinished.
    base::SipHash13 h;
    h.write_u64(0x0123456789abcdefULL);
    const std::uint8_t three[3] = {1, 2, 3};
    h.write(three);
    h.write_u64(42);
    EXPECT_EQ(h.finish(), 0x845f8c3bd2cf2529ULL);
}

TEST(SipHash, PiecesHashAsTheWhole) {
    std::string text;
    for (int i = 0; i < 41; ++i) text.push_back(static_cast<char>('A' + i % 26));
    const std::uint64_t whole = base::siphash13(bytes_of(text));
    for (std::size_t a = 0; a <= text.size(); ++a)
        for (std::size_t b = a; b <= text.size(); ++b) {
            base::SipHash13 h;
            h.write(bytes_of(text, 0, a));
            h.write(bytes_of(text, a, b - a));
            h.write(bytes_of(text, b));
            ASSERT_EQ(h.finish(), whole) << "cut at " << a << " and " << b;
        }
    // A word is its eight bytes, little end first, after any pending bytes.
    const std::uint64_t word = 0x1122334455667788ULL;
    std::string spelled;
    for (int i = 0; i < 8; ++i) spelled.push_back(static_cast<char>(word >> (8 * i)));
    for (std::size_t a = 0; a <= 16; ++a) {
        base::SipHash13 as_word, as_bytes;
        as_word.write(bytes_of(text, 0, a));
        as_word.write_u64(word);
        as_word.write(bytes_of(text, a, 5));
        as_bytes.write(bytes_of(text.substr(0, a) + spelled + text.substr(a, 5)));
        EXPECT_EQ(as_word.finish(), as_bytes.finish()) << "after " << a << " bytes";
    }
}

} // namespace
