// The matcher's results on a fixed corpus of synthetic template pairs. Stored
// templates are matched by every later version of the library, so a change in
// any score here, however small, is a fault.
#include "algorithm/features/matcher.h"
#include "support/template_corpus.h"
#include "support/template_packing.h"
#include "support/xorshift.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using kvtest::HandMinutia;
using kvtest::hostileTemplate;
using kvtest::otherImpression;
using kvtest::randomMinutiae;
using kvtest::TemplateBytes;
using kvtest::XorShift;

uint32_t fnv1a(uint32_t hash, int32_t value) {
    for (int32_t shift = 0; shift < 32; shift += 8) {
        hash ^= static_cast<uint32_t>(value >> shift) & 0xFF;
        hash *= 16777619u;
    }
    return hash;
}

TEST(MatcherResults, FixedCorpusKeepsEveryScore) {
    XorShift rng{0x7E57C0DEu};
    std::vector<uint8_t> scratch(kv::kMatchScratchBytes, 0x5A);
    uint32_t hash = 2166136261u;
    int32_t nonzero = 0;
    int32_t sum = 0;
    for (int32_t i = 0; i < 600; ++i) {
        TemplateBytes a, b;
        if (i % 6 == 5) {
            a = hostileTemplate(rng);
            b = a;
            for (int32_t k = 0; k < 6; ++k) b[56 + rng.below(200)] = static_cast<uint8_t>(rng.next());
        } else {
            const std::vector<HandMinutia> m = randomMinutiae(rng);
            a = kvtest::packTemplate(m);
            b = kvtest::packTemplate(i % 6 == 4 ? randomMinutiae(rng) : otherImpression(m, rng));
        }
        for (const auto& [first, second] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
            const int32_t score = kv::matchTemplates(first->data(), second->data(), scratch.data());
            hash = fnv1a(hash, score);
            nonzero += score > 0 ? 1 : 0;
            sum += score;
        }
    }
    // Genuine-like pairs spread over the whole range, unrelated pairs near 0.
    EXPECT_EQ(nonzero, 974);
    EXPECT_EQ(sum, 65334);
    EXPECT_EQ(hash, 3487586009u);
}

}  // namespace
