/*
 * Turns image file names into a finger and an impression, and from those builds the comparison
 * pairs and identification trials that eval scores. Samples are grouped by finger in order of
 * first appearance, with impressions ascending. Both enumeratePairs and identificationTrials work
 * on those groups and return indices into the caller's sample list. The rest turns score lists
 * into figures: FNMR and FMR at a threshold through isAccepted, an equal error rate interpolated
 * over thresholds 0 to 101, operating points, a summary and a histogram.
 */
#include "evaluation.h"

#include <algorithm>
#include <map>

namespace kvfp {

// Splits at the last dot, then at the last underscore: "left_index_03.pgm" gives finger
// "left_index" and impression 3. The result is nullopt for an empty finger or number, a non-digit,
// more than six digits (which keeps stoi in range) or impression 0. So "a_0.pgm", "_3.pgm" and
// "a_b.pgm" are all rejected.
std::optional<SampleName> parseSampleName(const std::string& fileName) {
    const std::string::size_type dot = fileName.rfind('.');
    const std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    const std::string::size_type underscore = stem.rfind('_');
    if (underscore == std::string::npos || underscore == 0 || underscore + 1 == stem.size()) return std::nullopt;
    const std::string number = stem.substr(underscore + 1);
    if (number.size() > 6 || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    SampleName name{stem.substr(0, underscore), std::stoi(number)};
    if (name.impression < 1) return std::nullopt;
    return name;
}

namespace {

// The fingers in order of first appearance, each with its samples sorted by
// impression.
struct FingerGroups {
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::size_t>> samples;
};

// try_emplace creates a finger's list only the first time its name appears, which is also when the
// name enters order. The stable sort keeps two samples with the same impression in input order.
FingerGroups groupByFinger(const std::vector<SampleName>& samples) {
    FingerGroups groups;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        auto [it, inserted] = groups.samples.try_emplace(samples[i].finger);
        if (inserted) groups.order.push_back(samples[i].finger);
        it->second.push_back(i);
    }
    for (auto& [finger, indices] : groups.samples)
        std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
            return samples[a].impression < samples[b].impression;
        });
    return groups;
}

}  // namespace

// Genuine pairs are every two impressions of a finger, lower impression first. Impostor pairs are
// the first impression of each finger with the first impression of every later finger. F fingers
// of n impressions give F·n(n-1)/2 genuine and F(F-1)/2 impostor pairs, so 100 fingers of 8 give
// 2800 and 4950. bothOrders doubles both counts.
std::vector<ComparisonPair> enumeratePairs(const std::vector<SampleName>& samples, bool bothOrders) {
    FingerGroups groups = groupByFinger(samples);
    const std::vector<std::string>& fingerOrder = groups.order;
    std::map<std::string, std::vector<std::size_t>>& byFinger = groups.samples;

    std::vector<ComparisonPair> pairs;
    auto add = [&](std::size_t a, std::size_t b, PairKind kind) {
        pairs.push_back({a, b, kind});
        if (bothOrders) pairs.push_back({b, a, kind});
    };
    for (const std::string& finger : fingerOrder) {
        // operator[] only finds existing keys here, since every name in fingerOrder was inserted
        // by groupByFinger.
        const std::vector<std::size_t>& indices = byFinger[finger];
        for (std::size_t i = 0; i < indices.size(); ++i)
            for (std::size_t j = i + 1; j < indices.size(); ++j) add(indices[i], indices[j], PairKind::Genuine);
    }
    for (std::size_t f = 0; f < fingerOrder.size(); ++f)
        for (std::size_t g = f + 1; g < fingerOrder.size(); ++g)
            add(byFinger[fingerOrder[f]].front(), byFinger[fingerOrder[g]].front(), PairKind::Impostor);
    return pairs;
}

// Each finger enrols its lowest-impression usable sample. Every other sample of that finger,
// usable or not, earlier or later, becomes a probe carrying the enrolled position. A finger with
// no usable sample enrols nothing and has no probes. An index past the end of usable counts as not
// usable.
IdentificationTrials identificationTrials(const std::vector<SampleName>& samples, const std::vector<bool>& usable) {
    const FingerGroups groups = groupByFinger(samples);
    IdentificationTrials trials;
    for (const std::string& finger : groups.order) {
        const std::vector<std::size_t>& indices = groups.samples.at(finger);
        const auto first = std::find_if(indices.begin(), indices.end(),
                                         [&](std::size_t i) { return i < usable.size() && usable[i]; });
        if (first == indices.end()) {
            ++trials.fingersNotEnrolled;
            continue;
        }
        const std::size_t position = trials.enrolled.size();
        trials.enrolled.push_back(*first);
        for (std::size_t i : indices)
            if (i != *first) trials.probes.push_back({i, position});
    }
    return trials;
}

namespace {

std::size_t countAccepted(const std::vector<int32_t>& scores, int32_t threshold) {
    return static_cast<std::size_t>(
        std::count_if(scores.begin(), scores.end(), [&](int32_t s) { return isAccepted(s, threshold); }));
}

// Rates at threshold t of the EER curve; t = 0 accepts everything.
double fmrAt(const std::vector<int32_t>& impostor, int32_t t) {
    return t == 0 ? 1.0 : falseMatchRate(impostor, t);
}
double fnmrAt(const std::vector<int32_t>& genuine, int32_t t) {
    return t == 0 ? 0.0 : falseNonMatchRate(genuine, t);
}

}  // namespace

// Share of genuine scores that isAccepted rejects at the threshold. An empty list gives 0 instead
// of a division by zero.
double falseNonMatchRate(const std::vector<int32_t>& genuineScores, int32_t threshold) {
    if (genuineScores.empty()) return 0.0;
    return static_cast<double>(genuineScores.size() - countAccepted(genuineScores, threshold)) /
           static_cast<double>(genuineScores.size());
}

// Share of impostor scores that isAccepted accepts at the threshold. An empty list gives 0.
double falseMatchRate(const std::vector<int32_t>& impostorScores, int32_t threshold) {
    if (impostorScores.empty()) return 0.0;
    return static_cast<double>(countAccepted(impostorScores, threshold)) /
           static_cast<double>(impostorScores.size());
}

EqualErrorRate equalErrorRate(const std::vector<int32_t>& genuineScores,
                              const std::vector<int32_t>& impostorScores) {
    EqualErrorRate eer;
    if (genuineScores.empty() || impostorScores.empty()) return eer;
    eer.defined = true;
    constexpr int32_t kHighestThreshold = 101;  // above every score: nothing accepted
    double previousFmr = fmrAt(impostorScores, 0);
    double previousFnmr = fnmrAt(genuineScores, 0);
    for (int32_t t = 1; t <= kHighestThreshold; ++t) {
        const double fmr = fmrAt(impostorScores, t);
        const double fnmr = fnmrAt(genuineScores, t);
        const double difference = fnmr - fmr;
        if (difference >= 0.0) {
            // FNMR - FMR goes from below 0 (at t - 1) to at least 0 (at t):
            // the straight lines cross at fraction f of the step.
            const double previousDifference = previousFnmr - previousFmr;
            const double f = difference == 0.0 ? 1.0 : -previousDifference / (difference - previousDifference);
            eer.rate = previousFmr + f * (fmr - previousFmr);
            eer.threshold = (t - 1) + f;
            return eer;
        }
        previousFmr = fmr;
        previousFnmr = fnmr;
    }
    return eer;  // not reached: at t = 101 FNMR is 1 and FMR 0
}

std::vector<OperatingPoint> operatingPoints(const std::vector<int32_t>& genuineScores,
                                            const std::vector<int32_t>& impostorScores,
                                            const std::vector<int32_t>& thresholds) {
    std::vector<OperatingPoint> points;
    for (int32_t t : thresholds)
        points.push_back({t, falseNonMatchRate(genuineScores, t), falseMatchRate(impostorScores, t)});
    return points;
}

// Sorts a copy. The median of an even count is the mean of the middle two, so {3, 5, 8, 10} gives
// 6.5. An empty list returns a default Summary.
Summary summarise(const std::vector<int32_t>& values) {
    Summary summary;
    if (values.empty()) return summary;
    std::vector<int32_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    summary.count = sorted.size();
    summary.minimum = sorted.front();
    summary.maximum = sorted.back();
    double sum = 0.0;
    for (int32_t v : sorted) sum += v;
    summary.mean = sum / static_cast<double>(sorted.size());
    const std::size_t middle = sorted.size() / 2;
    summary.median = sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2.0;
    return summary;
}

// Bin k holds values from lowest + k·width up to one less than the next bin's start. Values below
// lowest go to bin 0, and values past the range go to the last bin. With lowest 0, width 10 and 10
// bins, 37 lands in bin 3 and 100 in bin 9. When binCount is 0 or width is 0 or less, the bins
// come back all zero.
std::vector<std::size_t> histogram(const std::vector<int32_t>& values, int32_t lowest, int32_t width,
                                   std::size_t binCount) {
    std::vector<std::size_t> bins(binCount, 0);
    if (binCount == 0 || width <= 0) return bins;
    for (int32_t v : values) {
        const int64_t k = v < lowest ? 0 : (static_cast<int64_t>(v) - lowest) / width;
        bins[static_cast<std::size_t>(std::min<int64_t>(k, static_cast<int64_t>(binCount) - 1))]++;
    }
    return bins;
}

}  // namespace kvfp
