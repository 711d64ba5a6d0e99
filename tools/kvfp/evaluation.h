// Verification statistics of kvfp eval: which images are compared with which
// (the usual protocol of the fingerprint verification competitions), and the
// error rates, equal error rate and summaries computed from the scores.
//
// Only the standard library: no extraction or matching happens here, so the
// statistics can be checked with made-up scores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvfp {

// An image file named <finger>_<impression>.<extension>, e.g. 104_3.pgm.
struct SampleName {
    std::string finger;
    int32_t impression = 0;
};

// The finger and impression of a file name (no folder), or nothing when the
// name does not have that form (the impression must be a positive number).
std::optional<SampleName> parseSampleName(const std::string& fileName);

enum class PairKind { Genuine, Impostor };

// One comparison: indices into the sample list; `first` is the enrolled
// template (the matcher's first argument), `second` the one tested.
struct ComparisonPair {
    std::size_t first;
    std::size_t second;
    PairKind kind;
    friend bool operator==(const ComparisonPair&, const ComparisonPair&) = default;
};

// Genuine pairs: every two impressions of one finger, lower impression
// first. Impostor pairs: the first (lowest-numbered) impression of each
// finger against the first impression of every later finger. With
// bothOrders, every pair is also compared the other way round. Fingers come
// in the order of their first appearance in the list; within one finger the
// impressions are taken in increasing number.
std::vector<ComparisonPair> enumeratePairs(const std::vector<SampleName>& samples, bool bothOrders);

// Closed-set identification over a list of samples: for each finger, its
// lowest-numbered impression among the usable ones (usable[i]: the sample
// can be enrolled) goes into the gallery; every other impression of an
// enrolled finger, usable or not, is searched for among them. Fingers come
// in the order of their first appearance; probes by finger, then impression.
struct IdentificationTrials {
    struct Probe {
        std::size_t sample;
        std::size_t enrolledPosition;  // the probe's own finger in `enrolled`
    };
    std::vector<std::size_t> enrolled;  // sample index of each gallery entry
    std::vector<Probe> probes;
    std::size_t fingersNotEnrolled = 0;  // fingers without a usable impression
};
IdentificationTrials identificationTrials(const std::vector<SampleName>& samples, const std::vector<bool>& usable);

// The one-to-one decision of the library: a score of at least 1 that reaches
// the threshold.
inline bool isAccepted(int32_t score, int32_t threshold) { return score >= 1 && score >= threshold; }

// Shares, 0..1, of genuine scores refused and of impostor scores accepted at
// a threshold; 0 for an empty list.
double falseNonMatchRate(const std::vector<int32_t>& genuineScores, int32_t threshold);
double falseMatchRate(const std::vector<int32_t>& impostorScores, int32_t threshold);

// The equal error rate. FMR(t) and FNMR(t) are taken at every whole
// threshold t = 1..101 with the decision above (at 101 nothing is accepted),
// and at t = 0 meaning "accept every comparison" (FMR 1, FNMR 0), so the two
// curves always cross. Between neighbouring thresholds both are joined by
// straight lines; the EER is their common value where FNMR - FMR first
// reaches 0, and `threshold` the (fractional) threshold there. Undefined
// when either list is empty.
struct EqualErrorRate {
    bool defined = false;
    double rate = 0.0;       // 0..1
    double threshold = 0.0;  // 0..101
};
EqualErrorRate equalErrorRate(const std::vector<int32_t>& genuineScores,
                              const std::vector<int32_t>& impostorScores);

// Error rates at one threshold.
struct OperatingPoint {
    int32_t threshold = 0;
    double falseNonMatchRate = 0.0;
    double falseMatchRate = 0.0;
};
std::vector<OperatingPoint> operatingPoints(const std::vector<int32_t>& genuineScores,
                                            const std::vector<int32_t>& impostorScores,
                                            const std::vector<int32_t>& thresholds);

// Count, extremes, mean and median (the mean of the two middle values for an
// even count) of a list; all zero for an empty list.
struct Summary {
    std::size_t count = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
    double mean = 0.0;
    double median = 0.0;
};
Summary summarise(const std::vector<int32_t>& values);

// Counts of values in bins [lowest + k * width, lowest + (k + 1) * width) for
// k = 0..binCount - 1; values below the first bin are counted in it, values
// beyond the last in the last.
std::vector<std::size_t> histogram(const std::vector<int32_t>& values, int32_t lowest, int32_t width,
                                   std::size_t binCount);

}  // namespace kvfp
