// The gallery against the matcher: every score a search reports is
// matchTemplates(enrolled, probe) bit for bit, on all pairs of the real
// templates and on hostile ones; the ranking, the levels, the limits and the
// argument checks of the exports; searches beside additions and removals.
#include "algorithm/features/feature_template.h"
#include "algorithm/features/matcher.h"
#include "algorithm/features/matcher_internal.h"
#include "algorithm/image/extraction_pipeline.h"
#include "kvoptical_gallery.h"
#include "support/template_corpus.h"
#include "support/template_packing.h"
#include "support/test_data.h"
#include "support/xorshift.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kvtest::TemplateBytes;
using kvtest::XorShift;

struct GalleryDeleter {
    // Lets unique_ptr release galleries through kvGalleryDestroy. unique_ptr never calls the
    // deleter on a null pointer.
    void operator()(KvGallery* gallery) const { kvGalleryDestroy(gallery); }
};
using GalleryPtr = std::unique_ptr<KvGallery, GalleryDeleter>;

// Null when kvGalleryCreate refuses the thread count.
GalleryPtr makeGallery(int threads) { return GalleryPtr(kvGalleryCreate(threads)); }

struct Candidate {
    unsigned int id;
    int score;
    // The defaulted equality lets whole candidate lists be compared.
    bool operator==(const Candidate&) const = default;
};

std::vector<Candidate> identify(KvGallery* gallery, const uint8_t* probe, int level, int maxCandidates) {
    // Both output arrays get one slot past the limit, preset to 0xDEADBEEF and -7. The count must
    // lie in 0 to maxCandidates and the extra id must stay untouched. Only the first `found` pairs
    // are returned.
    std::vector<unsigned int> ids(static_cast<size_t>(maxCandidates) + 1, 0xDEADBEEFu);
    std::vector<int> scores(static_cast<size_t>(maxCandidates) + 1, -7);
    const int found = kvGalleryIdentify(gallery, probe, level, maxCandidates, ids.data(), scores.data());
    EXPECT_GE(found, 0);
    EXPECT_LE(found, maxCandidates);
    EXPECT_EQ(ids[static_cast<size_t>(maxCandidates)], 0xDEADBEEFu) << "written past maxCandidates";
    std::vector<Candidate> out;
    for (int k = 0; k < found; ++k) out.push_back({ids[static_cast<size_t>(k)], scores[static_cast<size_t>(k)]});
    return out;
}

// The list a search must give: every enrolled template's matchTemplates
// score, those the level keeps, best first and equal scores by id.
std::vector<Candidate> expectedList(const std::map<unsigned int, TemplateBytes>& enrolled, const uint8_t* probe,
                                    int level, int maxCandidates) {
    std::vector<uint8_t> scratch(kv::kMatchScratchBytes);
    std::vector<Candidate> out;
    for (const auto& [id, t] : enrolled) {
        const int score = kv::matchTemplates(t.data(), probe, scratch.data());
        constexpr int kThresholds[] = {0, 16, 28, 42, 66, 70};
        // Level 0 keeps every enrolled template. Level L keeps scores of at least 1 and at least
        // kThresholds[L], so a score of 30 passes level 2 (28) but not level 3 (42).
        if (level == 0 || (score >= 1 && score >= kThresholds[level])) out.push_back({id, score});
    }
    // `enrolled` is a std::map, visited by ascending id, and stable_sort keeps that order among
    // equal scores.
    std::stable_sort(out.begin(), out.end(), [](const Candidate& x, const Candidate& y) { return x.score > y.score; });
    // The limit cuts off the tail, leaving the best candidates.
    if (out.size() > static_cast<size_t>(maxCandidates)) out.resize(static_cast<size_t>(maxCandidates));
    return out;
}

// Every template of the list enrolled under its position (plus `firstId`),
// each also searched for as a probe at level 0: the gallery's scores
// against matchTemplates, pair by pair; at levels 1 to 5, which need no
// exact score below their threshold, the list each keeps; and
// kvFingerMatch256's decision on each pair. Returns how many pairs scored
// above 0.
int64_t expectEveryPairScoredAsTheMatcher(const std::vector<TemplateBytes>& templates, int threads,
                                          unsigned int firstId = 0) {
    GalleryPtr gallery = makeGallery(threads);
    EXPECT_NE(gallery, nullptr);
    if (!gallery) return 0;
    std::vector<size_t> enrolled;
    for (size_t i = 0; i < templates.size(); ++i) {
        kv::MinutiaSet set;
        // A nonzero decodeTemplate result marks a template the reader accepts. Exactly those must
        // be added and all others refused.
        const bool readable = kv::decodeTemplate(templates[i].data(), set) != 0;
        EXPECT_EQ(kvGalleryAdd(gallery.get(), firstId + static_cast<unsigned int>(i), templates[i].data()),
                  readable ? KV_OK : KV_FAIL)
            << i;
        if (readable) enrolled.push_back(i);
    }
    EXPECT_EQ(kvGalleryCount(gallery.get()), static_cast<int>(enrolled.size()));
    const int all = static_cast<int>(enrolled.size());
    std::vector<uint8_t> scratch(kv::kMatchScratchBytes);
    int64_t nonzero = 0;
    for (size_t p = 0; p < templates.size(); ++p) {
        // Every template, readable or not, is a probe at level 0 with the limit set to the
        // enrolled count.
        const std::vector<Candidate> found = identify(gallery.get(), templates[p].data(), 0, all);
        EXPECT_EQ(found.size(), enrolled.size()) << "probe " << p;
        std::map<unsigned int, int> byId;
        for (const Candidate& c : found) byId[c.id] = c.score;
        std::vector<Candidate> expectedAll;
        for (size_t e : enrolled) {
            const int expected = kv::matchTemplates(templates[e].data(), templates[p].data(), scratch.data());
            expectedAll.push_back({firstId + static_cast<unsigned int>(e), expected});
            const auto score = byId.find(firstId + static_cast<unsigned int>(e));
            // Returns at the first mismatch, so one fault gives one failure instead of thousands.
            if (score == byId.end()) {
                ADD_FAILURE() << "enrolled " << e << " missing for probe " << p;
                return nonzero;
            }
            if (score->second != expected) {
                ADD_FAILURE() << "enrolled " << e << ", probe " << p << ": gallery " << score->second
                              << ", matchTemplates " << expected;
                return nonzero;
            }
            nonzero += expected > 0 ? 1 : 0;
            const int decision = kvFingerMatch256(templates[e].data(), templates[p].data(), 0);
            // kvFingerMatch256 must accept exactly where matchDecision at level 3 accepts the
            // matcher's score.
            if (decision != (kv::matchDecision(expected, 3) != 0 ? KV_OK : KV_FAIL)) {
                ADD_FAILURE() << "enrolled " << e << ", probe " << p << ": kvFingerMatch256 " << decision
                              << ", matchTemplates " << expected;
                return nonzero;
            }
        }
        // Each level's list is rebuilt from matchDecision on the exact scores and sorted the way
        // the gallery ranks. Only the kept list is compared, because a level needs no exact score
        // below its threshold.
        for (int level = 1; level <= KV_GALLERY_MAX_SECURITY_LEVEL; ++level) {
            std::vector<Candidate> kept;
            for (const Candidate& c : expectedAll)
                if (kv::matchDecision(c.score, level) != 0) kept.push_back(c);
            std::sort(kept.begin(), kept.end(), [](const Candidate& x, const Candidate& y) {
                return x.score != y.score ? x.score > y.score : x.id < y.id;
            });
            if (identify(gallery.get(), templates[p].data(), level, all) != kept) {
                ADD_FAILURE() << "probe " << p << " level " << level;
                return nonzero;
            }
        }
        // The level-0 list itself must be best first, with ties by ascending id.
        for (size_t k = 1; k < found.size(); ++k) {
            const bool ordered = found[k - 1].score > found[k].score ||
                                 (found[k - 1].score == found[k].score && found[k - 1].id < found[k].id);
            if (!ordered) {
                ADD_FAILURE() << "probe " << p << ": candidates " << k - 1 << " and " << k << " out of order";
                return nonzero;
            }
        }
    }
    return nonzero;
}

std::vector<TemplateBytes> realTemplates() {
    std::vector<TemplateBytes> templates;
    for (const std::string& path : kvtest::capturedImagePaths()) {
        const auto image = kvtest::readPgm(path);
        // Only captured images of 256 x 304 that extract successfully become templates; all others
        // are skipped.
        if (!image || image->width != 256 || image->height != 304) continue;
        TemplateBytes t{};
        if (kv::extractFeatures(image->pixels.data(), t.data()) == kv::kExtractionOk) templates.push_back(t);
    }
    return templates;
}

TemplateBytes syntheticFingerTemplate() {
    const std::vector<uint8_t> bytes = kvtest::readFileBytes(kvtest::fixtureDir() + "/synthetic_finger.tz");
    TemplateBytes t{};
    // A fixture file of the wrong size leaves the template zero-filled.
    if (bytes.size() == t.size()) std::copy(bytes.begin(), bytes.end(), t.begin());
    return t;
}

// Templates the reader accepts but no extraction writes, and some it
// refuses: raw bytes (directions up to 511, positions up to 255), odd and
// tiny frames, counts cut short of the records present (down to no
// relation at all), near copies so that alignments are reached, and the
// synthetic finger moved about.
std::vector<TemplateBytes> hostileTemplates() {
    XorShift rng{0x6A11E7u};
    std::vector<TemplateBytes> out;
    const TemplateBytes finger = syntheticFingerTemplate();
    out.push_back(finger);
    for (int32_t i = 0; i < 240; ++i) {
        // Every fourth template starts from the synthetic finger and the rest from random bytes.
        // Each then goes through one of six cases, two of which change nothing.
        TemplateBytes t = i % 4 == 0 ? finger : kvtest::hostileTemplate(rng);
        switch (rng.below(6)) {
            case 0:  // cut short: the records after the count stay
                // The count byte t[3] becomes a value from 0 up to max(t[3], 1), so a count of 30
                // becomes 0 to 30, while the records after the count stay.
                t[3] = static_cast<uint8_t>(rng.below(std::max<int32_t>(t[3], 1) + 1));
                break;
            case 1:  // odd frames, tiny ones too
                // Each frame byte becomes either a tiny frame of 1 to 6 or any byte value.
                t[4] = static_cast<uint8_t>(rng.below(3) == 0 ? 1 + rng.below(6) : rng.next());
                t[5] = static_cast<uint8_t>(rng.below(3) == 0 ? 1 + rng.below(6) : rng.next());
                break;
            case 2:  // a near copy of an earlier one
                if (!out.empty()) {
                    // Copies an earlier template and overwrites three bytes from offset 56 on.
                    t = out[static_cast<size_t>(rng.below(static_cast<int32_t>(out.size())))];
                    for (int32_t k = 0; k < 3; ++k) t[56 + rng.below(200)] = static_cast<uint8_t>(rng.next());
                }
                break;
            case 3:  // every record shifted by a few units (positions wrap)
                // Adds a small amount to the first byte of each of the 50 four-byte records from
                // offset 56. As uint8_t the sum wraps, so 254 + 5 becomes 3.
                for (int32_t k = 0; k < 50; ++k) t[56 + 4 * k] = static_cast<uint8_t>(t[56 + 4 * k] + rng.below(9));
                break;
            default:
                break;
        }
        out.push_back(t);
    }
    // Refused by the reader: never enrolled, and as probes they score 0.
    TemplateBytes refused = finger;
    refused[0] = 0;
    out.push_back(refused);
    refused = finger;
    // A count of 51, one past the 50 records that fill bytes 56 to 255 (56 + 4 * 50 = 256).
    refused[3] = 51;
    out.push_back(refused);
    refused = finger;
    refused[2] = 101;
    out.push_back(refused);
    out.push_back(TemplateBytes{});
    return out;
}

TEST(Gallery, EveryScoreIsTheMatchersOnAllPairsOfRealTemplates) {
    // Skips when no captured data is present. Otherwise at least 100 templates must extract, and
    // more pairs than templates must score above 0.
    KV_SKIP_WITHOUT_DATA();
    const std::vector<TemplateBytes> templates = realTemplates();
    ASSERT_GE(templates.size(), 100u);
    const int64_t nonzero = expectEveryPairScoredAsTheMatcher(templates, 0);
    EXPECT_GT(nonzero, static_cast<int64_t>(templates.size()));
}

TEST(Gallery, EveryScoreIsTheMatchersOnHostileTemplates) {
    const std::vector<TemplateBytes> templates = hostileTemplates();
    // Two threads and ids from 1000, with more than 1000 pairs required to score above 0.
    EXPECT_GT(expectEveryPairScoredAsTheMatcher(templates, 2, 1000), 1000);
    // One thread, and ids at the top of the range.
    const std::vector<TemplateBytes> some(templates.begin(), templates.begin() + 40);
    // Ids start at 0xFFFFFFFF - 39, so the 40th id is 0xFFFFFFFF itself.
    expectEveryPairScoredAsTheMatcher(some, 1, 0xFFFFFFFFu - 39);
}

// Impressions of finger-like sets in frames of their own, the last
// impression of each in the default frame: the overlap grid is just the two
// padded boxes for equal frames of whole cells within the grid's reach
// (100 x 120, 128 x 150, 144 x 180) and not otherwise (148 wide, 184 high,
// 130 wide, different frames). Then full templates of 50 crowded minutiae
// with near copies, minutiae repeated on one spot (no relation at all) or in
// twos (every relation twice), and minutiae at and past the frame's edges.
std::vector<TemplateBytes> framedAndCrowdedTemplates() {
    using kvtest::HandMinutia;
    XorShift rng{0xB0C5E7u};
    std::vector<TemplateBytes> out;
    constexpr int32_t kFrames[][2] = {{100, 120}, {128, 150}, {144, 180}, {148, 152},
                                      {128, 184}, {130, 152}, {64, 76},   {4, 4}};
    for (const auto& frame : kFrames) {
        for (int32_t finger = 0; finger < 3; ++finger) {
            const std::vector<HandMinutia> m = kvtest::randomMinutiae(rng);
            // Two impressions are packed with the frame under test and the third with
            // packTemplate's defaults.
            out.push_back(kvtest::packTemplate(m, 60, frame[0], frame[1]));
            out.push_back(kvtest::packTemplate(kvtest::otherImpression(m, rng), 60, frame[0], frame[1]));
            out.push_back(kvtest::packTemplate(kvtest::otherImpression(m, rng)));
        }
    }
    for (int32_t finger = 0; finger < 3; ++finger) {
        std::vector<HandMinutia> m;
        // Fifty minutiae crowded into a small square starting at (40, 50).
        for (int32_t k = 0; k < 50; ++k)
            m.push_back({40 + rng.below(50), 50 + rng.below(50), rng.below(360), 1 + rng.below(2)});
        out.push_back(kvtest::packTemplate(m));
        for (HandMinutia& h : m) {
            h.x += rng.below(3) - 1;
            h.y += rng.below(3) - 1;
            // Each direction moves by -2 to +2 and wraps: adding 358 plus a draw of 0 to 4, then
            // taking mod 360, turns 1 with a draw of 0 into 359.
            h.direction = (h.direction + rng.below(5) + 358) % 360;
        }
        out.push_back(kvtest::packTemplate(m));
    }
    // Twenty copies of a single minutia.
    const std::vector<HandMinutia> spot(20, HandMinutia{60, 70, 45, 2});
    out.push_back(kvtest::packTemplate(spot));
    std::vector<HandMinutia> twos;
    for (const HandMinutia& h : kvtest::randomMinutiae(rng)) {
        // Stops before passing 50 minutiae, so a pair is never split.
        if (twos.size() + 2 > 50) break;
        twos.push_back(h);
        twos.push_back(h);
    }
    out.push_back(kvtest::packTemplate(twos));
    // The first half of the paired list.
    out.push_back(kvtest::packTemplate(std::vector<HandMinutia>(twos.begin(), twos.begin() + twos.size() / 2)));
    std::vector<HandMinutia> edges;
    for (int32_t k = 0; k < 30; ++k)
        edges.push_back({k % 2 == 0 ? 127 - rng.below(3) : 120 + rng.below(136),
                         rng.below(2) == 0 ? 151 : rng.below(256), rng.below(512), 1 + rng.below(2)});
    out.push_back(kvtest::packTemplate(edges));
    // Moves each x two units left, never below 0.
    for (HandMinutia& h : edges) h.x = std::max(0, h.x - 2);
    out.push_back(kvtest::packTemplate(edges));
    return out;
}

TEST(Gallery, EveryScoreIsTheMatchersInOtherFramesAndOnCrowdedOrRepeatedMinutiae) {
    const std::vector<TemplateBytes> templates = framedAndCrowdedTemplates();
    // More than 500 pairs must score above 0.
    EXPECT_GT(expectEveryPairScoredAsTheMatcher(templates, 2), 500);
}

// Finger-like templates: five impressions of each of 30 fingers, so that
// scores spread over the levels' thresholds.
std::vector<TemplateBytes> fingerLikeTemplates() {
    XorShift rng{0xF1A6E5u};
    std::vector<TemplateBytes> out;
    for (int32_t finger = 0; finger < 30; ++finger) {
        const std::vector<kvtest::HandMinutia> m = kvtest::randomMinutiae(rng);
        out.push_back(kvtest::packTemplate(m));
        for (int32_t k = 0; k < 4; ++k) out.push_back(kvtest::packTemplate(kvtest::otherImpression(m, rng)));
    }
    return out;
}

TEST(Gallery, RanksBestFirstKeepsWhatEachLevelAcceptsAndStopsAtTheLimit) {
    const std::vector<TemplateBytes> templates = fingerLikeTemplates();
    GalleryPtr gallery = makeGallery(2);
    ASSERT_NE(gallery, nullptr);
    std::map<unsigned int, TemplateBytes> enrolled;
    // Ids out of order, so that ascending ids are not the order of adding.
    for (size_t i = 0; i < templates.size(); ++i) {
        // 37 shares no factor with the 150 templates, so (i * 37) % 150 visits every position once
        // and the ids are distinct: 5, 116 and 227 for i = 0, 1 and 2.
        const unsigned int id = static_cast<unsigned int>((i * 37) % templates.size()) * 3 + 5;
        ASSERT_EQ(kvGalleryAdd(gallery.get(), id, templates[i].data()), KV_OK);
        enrolled[id] = templates[i];
    }
    const int all = static_cast<int>(enrolled.size());
    int accepted = 0;
    int levelsSeen[6] = {};
    // Every seventh template is a probe, 22 of the 150, checked at every level and with limits of
    // 0, 1 and 3.
    for (size_t p = 0; p < templates.size(); p += 7) {
        const uint8_t* probe = templates[p].data();
        for (int level = 0; level <= KV_GALLERY_MAX_SECURITY_LEVEL; ++level) {
            const std::vector<Candidate> expected = expectedList(enrolled, probe, level, all);
            ASSERT_EQ(identify(gallery.get(), probe, level, all), expected) << "probe " << p << " level " << level;
            levelsSeen[level] += static_cast<int>(expected.size());
            // A limit keeps the head of the list.
            for (int limit : {0, 1, 3}) {
                const std::vector<Candidate> head(expected.begin(),
                                                  expected.begin() + std::min<ptrdiff_t>(limit, std::ssize(expected)));
                EXPECT_EQ(identify(gallery.get(), probe, level, limit), head) << level << " " << limit;
            }
        }
        // Level 3 keeps exactly what kvFingerMatch256 accepts.
        const std::vector<Candidate> level3 = identify(gallery.get(), probe, 3, all);
        // An id is listed at level 3 exactly when kvFingerMatch256 accepts the pair.
        for (const auto& [id, t] : enrolled) {
            const bool listed =
                std::any_of(level3.begin(), level3.end(), [id = id](const Candidate& c) { return c.id == id; });
            EXPECT_EQ(listed, kvFingerMatch256(t.data(), probe, 0) == KV_OK) << id;
            accepted += listed ? 1 : 0;
        }
    }
    // Level 0 lists every enrolled template for each probe, 150 times 22 in all.
    EXPECT_EQ(levelsSeen[0], all * static_cast<int>((templates.size() + 6) / 7));
    for (int level = 1; level <= 5; ++level) EXPECT_GT(levelsSeen[level], 0) << level;
    // The thresholds rise with the level, so level 1 must list more than level 5.
    EXPECT_GT(levelsSeen[1], levelsSeen[5]);
    EXPECT_GT(accepted, 0);
}

TEST(GalleryExports, ArgumentsAreCheckedAndResultsSayWhatHappened) {
    EXPECT_EQ(kvGalleryCreate(-1), nullptr);
    GalleryPtr gallery = makeGallery(1);
    ASSERT_NE(gallery, nullptr);
    const TemplateBytes finger = syntheticFingerTemplate();
    TemplateBytes other = finger;
    // Raises the first record's first byte by 3, so the two templates differ.
    other[56] = static_cast<uint8_t>(other[56] + 3);
    // Four slots, more than the gallery ever holds in this test.
    unsigned int ids[4];
    int scores[4];

    // A null gallery or a null template is refused.
    EXPECT_EQ(kvGalleryAdd(nullptr, 1, finger.data()), KV_FAIL);
    EXPECT_EQ(kvGalleryAdd(gallery.get(), 1, nullptr), KV_FAIL);
    EXPECT_EQ(kvGalleryAdd(gallery.get(), 1, finger.data()), KV_OK);
    EXPECT_EQ(kvGalleryAdd(gallery.get(), 1, other.data()), KV_FAIL) << "id present";
    TemplateBytes blank{};
    EXPECT_EQ(kvGalleryAdd(gallery.get(), 2, blank.data()), KV_FAIL) << "not a template";
    EXPECT_EQ(kvGalleryCount(gallery.get()), 1);
    EXPECT_EQ(kvGalleryCount(nullptr), KV_FAIL);

    // The text form: 344 characters, read no further.
    std::vector<char> text(400, '#');
    // 256 bytes encode to exactly 344 characters, ceil(256 / 3) * 4. They are written into a
    // larger buffer of '#', so nothing after them is valid text.
    ASSERT_EQ(kvBase64Encode(other.data(), 256, reinterpret_cast<unsigned char*>(text.data()), 344), 344);
    EXPECT_EQ(kvGalleryAddBase64(nullptr, 2, text.data()), KV_FAIL);
    EXPECT_EQ(kvGalleryAddBase64(gallery.get(), 2, nullptr), KV_FAIL);
    std::vector<char> bad = text;
    // '-' is outside the standard Base64 alphabet.
    bad[100] = '-';
    EXPECT_EQ(kvGalleryAddBase64(gallery.get(), 2, bad.data()), KV_FAIL);
    bad = text;
    bad[342] = 'A';  // not padded: 257 bytes
    EXPECT_EQ(kvGalleryAddBase64(gallery.get(), 2, bad.data()), KV_FAIL);
    EXPECT_EQ(kvGalleryAddBase64(gallery.get(), 2, text.data()), KV_OK);
    EXPECT_EQ(kvGalleryAddBase64(gallery.get(), 2, text.data()), KV_FAIL) << "id present";
    EXPECT_EQ(kvGalleryCount(gallery.get()), 2);

    std::vector<uint8_t> scratch(kv::kMatchScratchBytes);
    const int own = kv::matchTemplates(finger.data(), finger.data(), scratch.data());
    const int cross = kv::matchTemplates(other.data(), finger.data(), scratch.data());
    // Both enrolled templates come back ranked, with id 1 first on equal scores.
    ASSERT_EQ(kvGalleryIdentify(gallery.get(), finger.data(), 0, 4, ids, scores), 2);
    EXPECT_EQ(ids[0], own >= cross ? 1u : 2u);
    EXPECT_EQ(scores[0], std::max(own, cross));
    EXPECT_EQ(scores[1], std::min(own, cross));

    // Bad arguments change nothing they are given.
    ids[0] = 77;
    EXPECT_EQ(kvGalleryIdentify(nullptr, finger.data(), 3, 4, ids, scores), KV_FAIL);
    EXPECT_EQ(kvGalleryIdentify(gallery.get(), nullptr, 3, 4, ids, scores), KV_FAIL);
    EXPECT_EQ(kvGalleryIdentify(gallery.get(), finger.data(), -1, 4, ids, scores), KV_FAIL);
    EXPECT_EQ(kvGalleryIdentify(gallery.get(), finger.data(), 6, 4, ids, scores), KV_FAIL);
    EXPECT_EQ(kvGalleryIdentify(gallery.get(), finger.data(), 3, -1, ids, scores), KV_FAIL);
    EXPECT_EQ(kvGalleryIdentify(gallery.get(), finger.data(), 3, 4, nullptr, scores), KV_FAIL);
    EXPECT_EQ(kvGalleryIdentify(gallery.get(), finger.data(), 3, 4, ids, nullptr), KV_FAIL);
    // None of the refused calls wrote to ids.
    EXPECT_EQ(ids[0], 77u);
    // With a limit of 0, null outputs are accepted and nothing is found.
    EXPECT_EQ(kvGalleryIdentify(gallery.get(), finger.data(), 3, 0, nullptr, nullptr), 0);

    // A probe the matcher cannot read scores 0: level 0 still lists all.
    ASSERT_EQ(kvGalleryIdentify(gallery.get(), blank.data(), 0, 4, ids, scores), 2);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(scores[0], 0);
    EXPECT_EQ(ids[1], 2u);
    EXPECT_EQ(scores[1], 0);
    // Level 1 keeps no score of 0.
    EXPECT_EQ(kvGalleryIdentify(gallery.get(), blank.data(), 1, 4, ids, scores), 0);

    EXPECT_EQ(kvGalleryRemove(nullptr, 1), KV_FAIL);
    // An unknown id is refused, and id 1 can be removed only once.
    EXPECT_EQ(kvGalleryRemove(gallery.get(), 3), KV_FAIL);
    EXPECT_EQ(kvGalleryRemove(gallery.get(), 1), KV_OK);
    EXPECT_EQ(kvGalleryRemove(gallery.get(), 1), KV_FAIL);
    EXPECT_EQ(kvGalleryCount(gallery.get()), 1);
    // Only id 2 is left, with the cross score.
    ASSERT_EQ(kvGalleryIdentify(gallery.get(), finger.data(), 0, 4, ids, scores), 1);
    EXPECT_EQ(ids[0], 2u);
    EXPECT_EQ(scores[0], cross);
    // The id is free again.
    EXPECT_EQ(kvGalleryAdd(gallery.get(), 1, finger.data()), KV_OK);
    EXPECT_EQ(kvGalleryCount(gallery.get()), 2);

    // Destroying a null gallery is accepted.
    kvGalleryDestroy(nullptr);
    // Zero threads is accepted, unlike -1.
    GalleryPtr empty = makeGallery(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(kvGalleryCount(empty.get()), 0);
    EXPECT_EQ(kvGalleryIdentify(empty.get(), finger.data(), 0, 4, ids, scores), 0);
}

TEST(Gallery, SearchesFromSeveralThreadsBesideAdditionsAndRemovals) {
    const std::vector<TemplateBytes> templates = fingerLikeTemplates();
    GalleryPtr gallery = makeGallery(2);
    ASSERT_NE(gallery, nullptr);
    // The first half stays enrolled throughout; the second half comes and
    // goes while the searches run.
    const size_t stable = templates.size() / 2;
    for (size_t i = 0; i < stable; ++i)
        ASSERT_EQ(kvGalleryAdd(gallery.get(), static_cast<unsigned int>(i), templates[i].data()), KV_OK);
    std::vector<uint8_t> scratch(kv::kMatchScratchBytes);
    constexpr size_t kProbes = 6;
    std::vector<std::vector<int>> expected(kProbes);  // expected[probe][id]
    // Scores against all 150 templates are computed up front for probes 0, 13, ..., 65, all of
    // them in the stable half of 75.
    for (size_t p = 0; p < kProbes; ++p)
        for (const TemplateBytes& t : templates)
            expected[p].push_back(kv::matchTemplates(t.data(), templates[p * 13].data(), scratch.data()));

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    // Adds and then removes the second half five times, counting every call that does not succeed,
    // then raises `stop`.
    std::thread churn([&] {
        for (int round = 0; round < 5; ++round) {
            for (size_t i = stable; i < templates.size(); ++i)
                if (kvGalleryAdd(gallery.get(), static_cast<unsigned int>(i), templates[i].data()) != KV_OK) ++failures;
            for (size_t i = stable; i < templates.size(); ++i)
                if (kvGalleryRemove(gallery.get(), static_cast<unsigned int>(i)) != KV_OK) ++failures;
        }
        stop = true;
    });
    std::vector<std::thread> searchers;
    std::atomic<int> searches{0};
    for (size_t s = 0; s < 3; ++s) {
        searchers.emplace_back([&, s] {
            const int all = static_cast<int>(templates.size());
            std::vector<unsigned int> ids(templates.size());
            std::vector<int> scores(templates.size());
            // Searching goes on until the churn stops and at least two rounds have run.
            for (size_t round = 0; !stop || round < 2; ++round) {
                const size_t p = (s + round) % kProbes;
                const int found =
                    kvGalleryIdentify(gallery.get(), templates[p * 13].data(), 0, all, ids.data(), scores.data());
                size_t stableFound = 0;
                for (int k = 0; k < found; ++k) {
                    stableFound += ids[static_cast<size_t>(k)] < stable ? 1 : 0;
                    // The id is range-checked before it indexes `expected`. Every returned score
                    // must equal the precomputed one, whether its template is stable or churned.
                    if (ids[static_cast<size_t>(k)] >= templates.size() ||
                        scores[static_cast<size_t>(k)] != expected[p][ids[static_cast<size_t>(k)]])
                        ++failures;
                }
                // All 75 stable ids must be in every result, however many churned ones are
                // present.
                if (found < static_cast<int>(stable) || stableFound != stable) ++failures;
                ++searches;
            }
        });
    }
    churn.join();
    for (std::thread& t : searchers) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Three threads of at least two rounds each.
    EXPECT_GE(searches.load(), 6);
    // The churn removed everything it added, leaving only the stable half.
    EXPECT_EQ(kvGalleryCount(gallery.get()), static_cast<int>(stable));
}

}  // namespace
