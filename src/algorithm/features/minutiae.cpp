#include "algorithm/features/minutiae.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv {

namespace {

inline constexpr int32_t kMaxBorderEndings = 200;
inline constexpr int32_t kInsideMargin = 4;
// Squared distance within which a candidate goes with a rejected candidate or
// a border ending.
inline constexpr int32_t kRemovalDistanceSquared = 9;

struct Candidate {
    int32_t x;
    int32_t y;
    uint8_t type;  // 1 ending, 2 bifurcation
    uint8_t valid;
    uint8_t kept;
};

struct CandidateList {
    Candidate items[kMaxCandidates];
    int32_t count;
};

struct BorderEndingList {
    Point items[kMaxBorderEndings];
    int32_t count;
};

int32_t squaredDistance(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t dx = x1 - x0;
    const int32_t dy = y1 - y0;
    return dx * dx + dy * dy;
}

int32_t squaredDistance(Point a, Point b) { return squaredDistance(a.x, a.y, b.x, b.y); }

int32_t absolute(int32_t v) { return v < 0 ? -v : v; }

// intSqrt(dx² + dy²), from the table for nearby points.
int32_t distanceOf(int32_t dx, int32_t dy) {
    if (absolute(dx) <= kNearReach && absolute(dy) <= kNearReach) return nearDistance(dx, dy);
    return intSqrt(dx * dx + dy * dy);
}

// Bit 8k set for every byte k of the word that is not 0.
inline uint64_t nonZeroBytes(uint64_t word) {
    // Bits 0 and 1 of each byte gather its own eight bits; what the shifts
    // bring in from the byte above never reaches them.
    word |= word >> 4;
    word |= word >> 2;
    word |= word >> 1;
    return word & 0x0101010101010101u;
}

// The class of a ridge pixel by its neighbour code (scan order, as
// ridgeNeighbourCode gives it): the rules of classifyRidgePixel.
constexpr int8_t classOfCode(int32_t code) {
    const bool nw = code & 1, n = code & 2, ne = code & 4, w = code & 8;
    const bool e = code & 16, sw = code & 32, s = code & 64, se = code & 128;
    switch (nw + n + ne + w + e + sw + s + se) {
        case 0: return -1;
        case 1: return 1;
        case 2: return 0;
        case 3:
            if ((n && (nw || ne)) || (s && (sw || se)) || (w && (nw || sw)) || (e && (ne || se))) return 0;
            return 2;
        default: return 3;
    }
}

constexpr std::array<int8_t, 256> buildClassTable() {
    std::array<int8_t, 256> table{};
    for (int32_t code = 0; code < 256; ++code) table[code] = classOfCode(code);
    return table;
}
constexpr std::array<int8_t, 256> kClassOfCode = buildClassTable();

// Rows y = 4 .. height - 5, each from x = 4 to width - 5. Once the candidate
// list is full, the first candidate-like pixel ends the scan. Border endings
// beyond the room of their list are ignored; the scan goes on.
template <bool Fast>
void scanCandidates(const RidgeImage& image, const uint8_t* blockMap, CandidateList& candidates,
                    BorderEndingList& borderEndings) {
    candidates.count = 0;
    borderEndings.count = 0;
    if (image.height - 4 < 5) return;
    // Returns false once the list is full and a further candidate appears.
    const auto visit = [&](int32_t x, int32_t y) {
        const int32_t t = kClassOfCode[ridgeNeighbourCode(image, x, y)];
        if (t <= 0) return true;
        if (candidates.count == kMaxCandidates) return false;
        if (t == 1) {
            if (isWellInside(image.width, image.height, x, y, kInsideMargin, blockMap)) {
                candidates.items[candidates.count++] = {x, y, 1, 1, 1};
            } else if (borderEndings.count < kMaxBorderEndings) {
                borderEndings.items[borderEndings.count++] = {x, y};
            }
        } else if (t == 2) {
            candidates.items[candidates.count++] = {x, y, 2, 1, 1};
        }
        return true;
    };
    const int32_t last = image.width - 5;
    for (int32_t y = 4; y <= image.height - 5; ++y) {
        const uint8_t* row = image.pixels + y * image.width;
        int32_t x = 4;
#if defined(__SSE2__)
        // Sixteen pixels at a time: only ridge pixels with other than two
        // ridge neighbours (or none) can be candidates; a plain line's
        // pixels, the most of them, class as 0.
        if (Fast) {
            const __m128i one = _mm_set1_epi8(1);
            const __m128i two = _mm_set1_epi8(2);
            const __m128i zero = _mm_setzero_si128();
            const auto ridgeBits = [&one](const uint8_t* p) {
                return _mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), one);
            };
            for (; x + 15 <= last; x += 16) {
                const uint8_t* above = row - image.width + x;
                const uint8_t* below = row + image.width + x;
                const __m128i centre = ridgeBits(row + x);
                const __m128i neighbours = _mm_add_epi8(
                    _mm_add_epi8(_mm_add_epi8(ridgeBits(above - 1), ridgeBits(above)),
                                 _mm_add_epi8(ridgeBits(above + 1), ridgeBits(row + x - 1))),
                    _mm_add_epi8(_mm_add_epi8(ridgeBits(row + x + 1), ridgeBits(below - 1)),
                                 _mm_add_epi8(ridgeBits(below), ridgeBits(below + 1))));
                const __m128i ordinary = _mm_or_si128(_mm_cmpeq_epi8(neighbours, two), _mm_cmpeq_epi8(neighbours, zero));
                const __m128i candidate = _mm_andnot_si128(ordinary, _mm_cmpeq_epi8(centre, one));
                for (uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(candidate)); bits != 0; bits &= bits - 1)
                    if (!visit(x + std::countr_zero(bits), y)) return;
            }
        }
#endif
        // Eight pixels at a time: the ridge pixels among them, from the left.
        for (; x + 7 <= last; x += 8) {
            uint64_t word;
            std::memcpy(&word, row + x, sizeof word);
            for (uint64_t ridges = nonZeroBytes(word); ridges != 0; ridges &= ridges - 1)
                if (!visit(x + (std::countr_zero(ridges) >> 3), y)) return;
        }
        for (; x <= last; ++x)
            if (row[x] != 0 && !visit(x, y)) return;
    }
}

// An ending must lead into at least five pixels of plain ridge: the steps
// that reach the second to the fifth pixel behind it must all continue.
bool endingLeadsIntoRidge(const RidgeImage& image, Point ending) {
    Point previous = ending;
    Point at = traceRidgeStep(image, ending, kNoPoint).point();
    for (int32_t k = 2; k <= 5; ++k) {
        const TraceResult step = traceRidgeStep(image, at, previous);
        if (step.count != 1) return false;
        previous = at;
        at = step.point();
    }
    return true;
}

void findBranchStarts(const RidgeImage& image, Point fork, Point starts[3]) {
    starts[0] = firstRidgeNeighbour(image, fork);
    starts[1] = firstRidgeNeighbour(image, fork, starts[0]);
    starts[2] = firstRidgeNeighbour(image, fork, starts[1], starts[0]);
}

// Walks the three branches of a bifurcation candidate: each for up to six
// steps beyond its first pixel, counting branches that run into another fork
// or junction and branches that end early, then checks the shape of the fork
// at the fourth branch pixels and, when some branch stopped, that no two
// branches end at the same spot.
bool bifurcationHoldsUp(const RidgeImage& image, const uint8_t* blockMap, Point fork) {
    Point starts[3];
    findBranchStarts(image, fork, starts);

    int32_t junctions = 0;
    int32_t shortBranches = 0;
    bool complete = true;
    Point fourthPoints[3] = {kNoPoint, kNoPoint, kNoPoint};
    bool hasFourthPoint[3] = {false, false, false};
    Point endPoints[3] = {fork, fork, fork};

    const bool forkInside = isWellInside(image.width, image.height, fork.x, fork.y, kInsideMargin, blockMap) != 0;

    for (int32_t branch = 0; branch < 3; ++branch) {
        // Q1 = the fork, Q2 = the branch's first pixel; step k leads from Qk
        // (entered from Q(k-1)) to Q(k+1).
        Point previous = fork;
        Point at = starts[branch];
        int32_t stoppedAt = 0;
        int32_t stopCount = 1;
        for (int32_t k = 2; k <= 7; ++k) {
            const TraceResult step = traceRidgeStep(image, at, previous);
            endPoints[branch] = step.point();
            if (step.count != 1) {
                stoppedAt = k;
                stopCount = step.count;
                break;
            }
            previous = at;
            at = step.point();
            if (k == 4) {
                fourthPoints[branch] = at;
                hasFourthPoint[branch] = true;
            }
        }
        if (stoppedAt == 0) continue;

        complete = false;
        if (stopCount >= 2) {
            const Point stop = endPoints[branch];
            const bool stopInside =
                isWellInside(image.width, image.height, stop.x, stop.y, kInsideMargin, blockMap) != 0;
            if (!forkInside && !stopInside) return false;
            if (++junctions == 2) return false;
        }
        if (stoppedAt < 6) {
            ++shortBranches;
            if (stoppedAt < 5 || shortBranches == 2) return false;
        }
    }

    if (hasFourthPoint[0] && hasFourthPoint[1] && hasFourthPoint[2] &&
        !forkTriangleAccepted(fourthPoints[0], fourthPoints[1], fourthPoints[2]))
        return false;

    if (!complete) {
        const int32_t pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
        for (const auto& pair : pairs) {
            const Point a = endPoints[pair[0]];
            const Point b = endPoints[pair[1]];
            if (absolute(a.x - b.x) < 2 && absolute(a.y - b.y) < 2) return false;
        }
    }
    return true;
}

const Candidate* candidateAt(const CandidateList& candidates, Point p) {
    for (int32_t i = 0; i < candidates.count; ++i)
        if (candidates.items[i].x == p.x && candidates.items[i].y == p.y) return &candidates.items[i];
    return nullptr;
}

void dropNearRejected(CandidateList& candidates) {
    for (int32_t i = 0; i < candidates.count; ++i) {
        Candidate& c = candidates.items[i];
        if (!c.valid) continue;
        for (int32_t j = 0; j < candidates.count; ++j) {
            const Candidate& other = candidates.items[j];
            if (!other.valid && squaredDistance(c.x, c.y, other.x, other.y) <= kRemovalDistanceSquared) {
                c.kept = 0;
                break;
            }
        }
    }
}

void dropNearBorderEndings(CandidateList& candidates, const BorderEndingList& borderEndings) {
    for (int32_t i = 0; i < candidates.count; ++i) {
        Candidate& c = candidates.items[i];
        if (c.type != 1 || !c.valid || !c.kept) continue;
        for (int32_t j = 0; j < borderEndings.count; ++j) {
            const Point b = borderEndings.items[j];
            if (squaredDistance(c.x, c.y, b.x, b.y) <= kRemovalDistanceSquared) {
                c.kept = 0;
                break;
            }
        }
    }
}

// An ending whose ridge runs, within eight steps, into a fork that was
// rejected or dropped goes with it.
void dropEndingsIntoRejectedForks(const RidgeImage& image, CandidateList& candidates) {
    for (int32_t i = 0; i < candidates.count; ++i) {
        Candidate& c = candidates.items[i];
        if (c.type != 1 || !c.valid || !c.kept) continue;
        Point previous{c.x, c.y};
        Point at = traceRidgeStep(image, previous, kNoPoint).point();
        for (int32_t k = 2; k <= 8; ++k) {
            const TraceResult step = traceRidgeStep(image, at, previous);
            if (k >= 3 && step.count == 2) {
                const Candidate* fork = candidateAt(candidates, step.point());
                if (fork != nullptr && (!fork->valid || !fork->kept)) {
                    c.kept = 0;
                    break;
                }
            }
            previous = at;
            at = step.point();
        }
    }
}

// Rank 0..7: how far the nearest other candidate lies, in steps of 4 pixels;
// bifurcations count one step more isolated.
int32_t isolationRank(const CandidateList& candidates, const Candidate& survivor) {
    int32_t nearestBin = 7;
    for (int32_t j = 0; j < candidates.count; ++j) {
        const Candidate& other = candidates.items[j];
        if (other.x == survivor.x && other.y == survivor.y) continue;
        // Beyond the table's reach the distance is 66 or more: bin 7.
        const int32_t dx = other.x - survivor.x;
        const int32_t dy = other.y - survivor.y;
        if (absolute(dx) > kNearReach || absolute(dy) > kNearReach) continue;
        int32_t bin = nearDistance(dx, dy) / 4;
        if (bin > 7) bin = 7;
        if (bin < nearestBin) nearestBin = bin;
    }
    if (nearestBin == 7) return 7;
    return nearestBin + (survivor.type == 2 ? 1 : 0);
}

}  // namespace

int32_t classifyNeighbourCode(int32_t code) { return kClassOfCode[code & 0xFF]; }

int32_t classifyRidgePixel(const RidgeImage& image, int32_t x, int32_t y) {
    const bool nw = image.isRidge(x - 1, y - 1);
    const bool n = image.isRidge(x, y - 1);
    const bool ne = image.isRidge(x + 1, y - 1);
    const bool w = image.isRidge(x - 1, y);
    const bool e = image.isRidge(x + 1, y);
    const bool sw = image.isRidge(x - 1, y + 1);
    const bool s = image.isRidge(x, y + 1);
    const bool se = image.isRidge(x + 1, y + 1);
    const int32_t count = nw + n + ne + w + e + sw + s + se;
    switch (count) {
        case 0:
            return -1;
        case 1:
            return 1;
        case 2:
            return 0;
        case 3:
            if ((n && (nw || ne)) || (s && (sw || se)) || (w && (nw || sw)) || (e && (ne || se))) return 0;
            return 2;
        default:
            return 3;
    }
}

int32_t isWellInside(int32_t width, int32_t height, int32_t x, int32_t y, int32_t margin,
                     const uint8_t* blockMap) {
    if (y < margin || y > height - margin - 1 || x < margin || x > width - margin - 1) return 0;
    const int32_t columns = width >> 2;
    const int32_t rows = height >> 2;
    for (int32_t by = (y >> 2) - 1; by <= (y >> 2) + 1; ++by) {
        for (int32_t bx = (x >> 2) - 1; bx <= (x >> 2) + 1; ++bx) {
            // Blocks beyond the grid (only possible for sizes that are not
            // whole blocks, or a margin under 4) hold no finger.
            if (bx < 0 || by < 0 || bx >= columns || by >= rows) return 0;
            if (blockMap[by * columns + bx] == 0) return 0;
        }
    }
    return 1;
}

bool forkTriangleAccepted(Point a, Point b, Point c) {
    const int32_t d01 = distanceOf(b.x - a.x, b.y - a.y);
    const int32_t d12 = distanceOf(c.x - b.x, c.y - b.y);
    const int32_t d20 = distanceOf(a.x - c.x, a.y - c.y);
    int32_t smallest = d01;
    if (d12 < smallest) smallest = d12;
    if (d20 < smallest) smallest = d20;
    const int32_t others = d01 + d12 + d20 - smallest;
    return smallest >= 2 && smallest <= others / 4 + 2;
}

int32_t endingDirection(const RidgeImage& image, int32_t x, int32_t y) {
    Point p[11];
    p[0] = {x, y};
    p[1] = traceRidgeStep(image, p[0], kNoPoint).point();
    for (int32_t k = 1; k <= 9; ++k) p[k + 1] = traceRidgeStep(image, p[k], p[k - 1]).point();
    return meanDirection(directionBetween(p[1].x, p[1].y, p[7].x, p[7].y),
                         directionBetween(p[1].x, p[1].y, p[10].x, p[10].y));
}

int32_t bifurcationDirection(const RidgeImage& image, int32_t x, int32_t y) {
    const Point fork{x, y};
    Point starts[3];
    findBranchStarts(image, fork, starts);
    Point far[3];
    for (int32_t branch = 0; branch < 3; ++branch) {
        Point previous = fork;
        Point at = starts[branch];
        for (int32_t k = 1; k <= 7; ++k) {
            const Point next = traceRidgeStep(image, at, previous).point();
            previous = at;
            at = next;
        }
        far[branch] = at;
    }
    const int32_t a = squaredDistance(far[0], far[1]);
    const int32_t b = squaredDistance(far[1], far[2]);
    const int32_t c = squaredDistance(far[2], far[0]);
    Point stem;
    Point fork1;
    Point fork2;
    if (a <= b && a <= c) {
        stem = far[2];
        fork1 = far[0];
        fork2 = far[1];
    } else if (b <= c) {
        stem = far[0];
        fork1 = far[1];
        fork2 = far[2];
    } else {
        stem = far[1];
        fork1 = far[2];
        fork2 = far[0];
    }
    return meanDirection(directionBetween(stem.x, stem.y, fork1.x, fork1.y),
                         directionBetween(stem.x, stem.y, fork2.x, fork2.y));
}

namespace {

template <bool Fast>
void detect(const ExtractionContext& context, DetectionResult& result) {
    result = DetectionResult{};
    const RidgeImage image{context.image, context.width, context.height};

    CandidateList candidates;
    BorderEndingList borderEndings;
    scanCandidates<Fast>(image, context.blockMap, candidates, borderEndings);
    if (candidates.count == 0) return;

    for (int32_t i = 0; i < candidates.count; ++i) {
        Candidate& c = candidates.items[i];
        if (c.type == 1 && !endingLeadsIntoRidge(image, {c.x, c.y})) c.valid = 0;
    }
    for (int32_t i = 0; i < candidates.count; ++i) {
        Candidate& c = candidates.items[i];
        if (c.type == 2 && !bifurcationHoldsUp(image, context.blockMap, {c.x, c.y})) c.valid = 0;
    }

    dropNearRejected(candidates);
    dropNearBorderEndings(candidates, borderEndings);
    dropEndingsIntoRejectedForks(image, candidates);

    int32_t survivors[kMaxCandidates];
    int32_t survivorCount = 0;
    for (int32_t i = 0; i < candidates.count; ++i)
        if (candidates.items[i].valid && candidates.items[i].kept) survivors[survivorCount++] = i;
    result.quality = (100 * survivorCount) / candidates.count;

    // Too many survivors: keep the 50 most isolated, in list order.
    bool selected[kMaxCandidates] = {};
    if (survivorCount <= kMaxDetectedMinutiae) {
        for (int32_t s = 0; s < survivorCount; ++s) selected[s] = true;
    } else {
        int32_t ranks[kMaxCandidates];
        for (int32_t s = 0; s < survivorCount; ++s)
            ranks[s] = isolationRank(candidates, candidates.items[survivors[s]]);
        int32_t chosen = 0;
        for (int32_t rank = 7; rank >= 0 && chosen < kMaxDetectedMinutiae; --rank) {
            for (int32_t s = 0; s < survivorCount && chosen < kMaxDetectedMinutiae; ++s) {
                if (ranks[s] != rank) continue;
                selected[s] = true;
                ++chosen;
            }
        }
    }

    for (int32_t s = 0; s < survivorCount; ++s) {
        if (!selected[s]) continue;
        const Candidate& c = candidates.items[survivors[s]];
        DetectedMinutia& m = result.minutiae[result.count++];
        m.x = c.x;
        m.y = c.y;
        m.type = c.type;
        m.direction = c.type == 1 ? endingDirection(image, c.x, c.y) : bifurcationDirection(image, c.x, c.y);
    }
}

}  // namespace

void detectMinutiae(const ExtractionContext& context, DetectionResult& result) { detect<true>(context, result); }

void detectMinutiaePlain(const ExtractionContext& context, DetectionResult& result) { detect<false>(context, result); }

}  // namespace kv
