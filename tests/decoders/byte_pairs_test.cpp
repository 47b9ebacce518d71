// The decoders' two-byte marker searches (FF D8, FF D9), against their
// definition: the lowest and the highest start k below the limit with the
// first byte at k and the second at k + 1.
#include "byte_pairs.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<Uint8>;

constexpr Uint8 kFirst = 0xFF;
constexpr Uint8 kSecond = 0xD9;

TEST(BytePairs, FindTheFirstAndTheLastPairBelowTheLimit) {
    struct Case {
        const char* name;
        Bytes bytes;
        Uint32 starts;
        Int64 first;
        Int64 last;
    };
    // clang-format off
    const Case cases[] = {
        {"none", {1, 2, 3, 4}, 3, -1, -1},
        {"at the start", {0xFF, 0xD9, 0, 0}, 3, 0, 0},
        {"its second byte the last one read", {0, 0, 0xFF, 0xD9}, 3, 2, 2},
        {"starting at the limit is past it", {0, 0, 0, 0xFF, 0xD9}, 3, -1, -1},
        {"a first byte alone at the end", {0, 0, 0, 0xFF}, 3, -1, -1},
        {"two pairs", {0xFF, 0xD9, 7, 0xFF, 0xD9, 0}, 5, 0, 3},
        {"first bytes in a row", {0xFF, 0xFF, 0xFF, 0xD9}, 3, 2, 2},
        {"second bytes in a row", {0xFF, 0xD9, 0xD9, 0xD9}, 3, 0, 0},
        {"the bytes the other way round", {0xD9, 0xFF, 0xD9, 0xFF}, 3, 1, 1},
        {"another second byte", {0xFF, 0xD8, 0xFF, 0xD8}, 3, -1, -1},
        {"no starts at all", {0xFF, 0xD9}, 0, -1, -1},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(lentix::firstBytePair(c.bytes.data(), c.starts, kFirst, kSecond), c.first)
            << c.name;
        EXPECT_EQ(lentix::lastBytePair(c.bytes.data(), c.starts, kFirst, kSecond), c.last)
            << c.name;
    }
}

TEST(BytePairs, AgreeWithAComparisonAtEveryByte) {
    // Bytes drawn from the two markers' own and one other, so that pairs,
    // lone first bytes and lone second bytes come often.
    const Uint8 alphabet[] = {0xFF, 0xD9, 0xD8, 0x00};
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        Bytes bytes(1 + random() % 300);
        for (Uint8& b : bytes) b = alphabet[random() % 4];
        const Uint32 starts = static_cast<Uint32>(random() % bytes.size());
        Int64 first = -1, last = -1;
        for (Uint32 k = 0; k < starts; ++k) {
            if (bytes[k] != kFirst || bytes[k + 1] != kSecond) continue;
            if (first < 0) first = k;
            last = k;
        }
        ASSERT_EQ(lentix::firstBytePair(bytes.data(), starts, kFirst, kSecond), first) << round;
        ASSERT_EQ(lentix::lastBytePair(bytes.data(), starts, kFirst, kSecond), last) << round;
    }
}

}  // namespace
