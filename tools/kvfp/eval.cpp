// kvfp eval DIR...: verification accuracy over folders of images named
// <finger>_<impression>.pgm, by the protocol of the fingerprint verification
// competitions (genuine: every two impressions of a finger; impostor: first
// impressions of different fingers of the same folder), and with
// --identification the rank-1 identification rate of each set. Impostor
// pairs and identification go through the library's gallery, whose scores
// are the matcher's.
#include "commands.h"
#include "dataset.h"
#include "evaluation.h"
#include "gallery_handle.h"
#include "image_io.h"
#include "report.h"

#include "algorithm/features/matcher.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

namespace kvfp {

namespace {

// Options of one eval run. The two paths are written only when non-empty, and bothOrders is handed
// to enumeratePairs, which then adds every pair reversed as well.
struct EvalOptions {
    std::vector<std::string> folders;
    bool bothOrders = false;
    std::string csv;
    std::string scores;
    bool identification = false;
};

// Number of security levels reported. Level L's threshold sits at index L - 1 of levelThresholds()
// and of identifiedAtLevel.
constexpr int32_t kLevels = 5;

// One comparison and its outcome. When failedExtraction is set, the score is left at 0 instead of
// being matched.
struct ScoredPair {
    ComparisonPair pair;
    int32_t score = 0;
    bool failedExtraction = false;
};

// Totals of one set, or of every set for the "all" row. The genuine and impostor lists keep every
// score, including the 0 of a failed pair, so their sizes are pair counts; genuineFailed and
// impostorFailed say how many of those were not matched.
struct MatchFigures {
    std::string name;
    std::size_t images = 0;
    // Count of samples by extraction result 0, 1 or 2. A result outside that range counts only in
    // images.
    std::size_t extractionResults[3] = {0, 0, 0};
    std::vector<int32_t> genuine;
    std::vector<int32_t> impostor;
    std::size_t genuineFailed = 0;
    std::size_t impostorFailed = 0;

    // Called once per set for the set's own row and once more on the "all" figures, so the "all"
    // totals are sums over the sets.
    void add(const SampleSet& set, const std::vector<ScoredPair>& pairs) {
        images += set.samples.size();
        for (const SampleResult& sample : set.samples)
            if (sample.result >= 0 && sample.result <= 2) ++extractionResults[sample.result];
        for (const ScoredPair& p : pairs) {
            const bool genuinePair = p.pair.kind == PairKind::Genuine;
            (genuinePair ? genuine : impostor).push_back(p.score);
            if (p.failedExtraction) ++(genuinePair ? genuineFailed : impostorFailed);
        }
    }
};

// Thresholds of levels 1..kLevels from the matcher, in level order, so level L is element L - 1.
std::vector<int32_t> levelThresholds() {
    std::vector<int32_t> thresholds;
    for (int32_t level = 1; level <= kLevels; ++level) thresholds.push_back(kv::securityThreshold(level));
    return thresholds;
}

// Every score of one probe against the gallery: level 0 keeps every
// enrolled template. Keyed by enrolled id.
std::map<unsigned int, int32_t> searchAll(KvGallery* gallery, const uint8_t* probe) {
    // The probe is searched at level 0 with room for every enrolled template, so the answer should
    // hold one score per template. Anything short of the count is treated as a failed search.
    const int count = kvGalleryCount(gallery);
    std::vector<unsigned int> ids(static_cast<std::size_t>(count));
    std::vector<int> scores(static_cast<std::size_t>(count));
    const int found = kvGalleryIdentify(gallery, probe, 0, count, ids.data(), scores.data());
    if (found != count) throw ToolError("the gallery search failed");
    std::map<unsigned int, int32_t> byId;
    for (int k = 0; k < found; ++k) byId[ids[static_cast<std::size_t>(k)]] = scores[static_cast<std::size_t>(k)];
    return byId;
}

// The impostor scores of a set through the gallery: the enrolled side of
// every impostor pair in a gallery under its sample index, one search per
// tested side. Keyed by (enrolled, tested) sample index; a template the
// gallery refuses is left out (its pairs are matched one to one).
std::map<std::pair<std::size_t, std::size_t>, int32_t> impostorScores(const SampleSet& set,
                                                                      const std::vector<ComparisonPair>& pairs) {
    // A gallery built for this set alone, so its ids are sample indices of this set only.
    const GalleryHandle gallery = makeGallery(0);
    std::vector<std::size_t> tested;
    for (const ComparisonPair& pair : pairs) {
        // Only impostor pairs whose two images both extracted (result 0) go through the gallery.
        // Failed pairs are scored 0 by matchSet, and genuine pairs are matched one to one.
        if (pair.kind != PairKind::Impostor || set.samples[pair.first].result != 0 ||
            set.samples[pair.second].result != 0)
            continue;
        // Adding an id twice is refused and changes nothing.
        kvGalleryAdd(gallery.get(), static_cast<unsigned int>(pair.first), set.samples[pair.first].templateBytes.data());
        tested.push_back(pair.second);
    }
    // A tested sample can be the second side of several impostor pairs: the first impression of
    // finger 3 is tested against fingers 1 and 2. Sorting and removing duplicates searches it only
    // once.
    std::sort(tested.begin(), tested.end());
    tested.erase(std::unique(tested.begin(), tested.end()), tested.end());
    std::map<std::pair<std::size_t, std::size_t>, int32_t> scores;
    // Each search returns every enrolled id, so the map also holds (enrolled, tested) combinations
    // that are not pairs. matchSet looks up only the pairs it enumerated.
    for (std::size_t probe : tested)
        for (const auto& [id, score] : searchAll(gallery.get(), set.samples[probe].templateBytes.data()))
            scores[{id, probe}] = score;
    return scores;
}

// Every pair of the set: a pair with an image whose extraction failed is not
// matched and counts as score 0, the score the matcher gives an all-zero
// template.
std::vector<ScoredPair> matchSet(const SampleSet& set, bool bothOrders, std::vector<uint8_t>& scratch) {
    // Pair indices are positions in set.samples, because the names are listed in the same order.
    std::vector<SampleName> names;
    for (const SampleResult& sample : set.samples) names.push_back(sample.name);
    const std::vector<ComparisonPair> pairs = enumeratePairs(names, bothOrders);
    const auto fromGallery = impostorScores(set, pairs);
    std::vector<ScoredPair> scored;
    for (const ComparisonPair& pair : pairs) {
        const SampleResult& a = set.samples[pair.first];
        const SampleResult& b = set.samples[pair.second];
        // failedExtraction is set when either image's extraction result is not 0. The score then
        // stays at the initial 0.
        ScoredPair s{pair, 0, a.result != 0 || b.result != 0};
        if (!s.failedExtraction) {
            const auto found = fromGallery.find({pair.first, pair.second});
            // A pair without a gallery score is matched directly, with the first index as the
            // matcher's first (enrolled) template. This covers genuine pairs and pairs whose
            // enrolled template the gallery refused.
            s.score = found != fromGallery.end()
                          ? found->second
                          : kv::matchTemplates(a.templateBytes.data(), b.templateBytes.data(), scratch.data());
        }
        scored.push_back(s);
    }
    return scored;
}

// Figures of one identification row. probes counts every probe, including those whose extraction
// failed, and the table's rank-1 and per-level shares are taken over that count.
struct IdentificationFigures {
    std::string name;
    std::size_t fingers = 0;  // enrolled
    std::size_t fingersNotEnrolled = 0;
    std::size_t probes = 0;
    std::size_t probesFailed = 0;  // extraction failed: not identified
    std::size_t rankOne = 0;
    std::array<std::size_t, kLevels> identifiedAtLevel{};
};

// Closed-set identification over samples (of one set, or of several with
// their finger names made distinct): a gallery of each finger's first
// usable impression, every other impression searched for among them.
IdentificationFigures identifySamples(const std::string& name, const std::vector<const SampleResult*>& samples,
                                      const std::vector<SampleName>& names) {
    std::vector<bool> usable;
    // Only samples with extraction result 0 may be enrolled. The others still become probes and
    // are counted as failed.
    for (const SampleResult* sample : samples) usable.push_back(sample->result == 0);
    const IdentificationTrials trials = identificationTrials(names, usable);
    IdentificationFigures figures;
    figures.name = name;
    figures.fingersNotEnrolled = trials.fingersNotEnrolled;
    figures.probes = trials.probes.size();

    const GalleryHandle gallery = makeGallery(0);
    // Gallery ids are positions in trials.enrolled, the same values as Probe::enrolledPosition, so
    // a hit is recognised by comparing ids. A template the gallery refuses is not counted in
    // fingers, and probes of that finger cannot reach rank 1.
    for (std::size_t position = 0; position < trials.enrolled.size(); ++position)
        if (kvGalleryAdd(gallery.get(), static_cast<unsigned int>(position),
                         samples[trials.enrolled[position]]->templateBytes.data()) == KV_OK)
            ++figures.fingers;
    const std::vector<int32_t> thresholds = levelThresholds();
    for (const IdentificationTrials::Probe& probe : trials.probes) {
        const SampleResult& sample = *samples[probe.sample];
        if (sample.result != 0) {
            ++figures.probesFailed;
            continue;
        }
        unsigned int best = 0;
        int score = 0;
        // Asking for a single result at level 0 returns the best-scoring enrolled template and its
        // score. found is 0 when nothing comes back, for example from an empty gallery, and that
        // probe counts as not identified.
        const int found = kvGalleryIdentify(gallery.get(), sample.templateBytes.data(), 0, 1, &best, &score);
        if (found < 0) throw ToolError("the gallery search failed");
        if (found == 0 || best != probe.enrolledPosition) continue;
        ++figures.rankOne;
        // A rank-1 hit also counts at each level whose threshold isAccepted passes for its score,
        // so no level's count can exceed rankOne.
        for (int32_t level = 1; level <= kLevels; ++level)
            if (isAccepted(score, thresholds[static_cast<std::size_t>(level - 1)]))
                ++figures.identifiedAtLevel[static_cast<std::size_t>(level - 1)];
    }
    return figures;
}

// One row per set, plus an "all" row that searches every set in one gallery when there are two or
// more sets.
std::vector<IdentificationFigures> identifySets(const std::vector<SampleSet>& sets) {
    std::vector<IdentificationFigures> rows;
    // allSamples points into the sets' sample vectors, which are not changed while the rows are
    // built.
    std::vector<const SampleResult*> allSamples;
    std::vector<SampleName> allNames;
    for (const SampleSet& set : sets) {
        std::vector<const SampleResult*> samples;
        std::vector<SampleName> names;
        for (const SampleResult& sample : set.samples) {
            samples.push_back(&sample);
            names.push_back(sample.name);
            allSamples.push_back(&sample);
            // Finger names are the set's own: the same name in two sets is two fingers.
            allNames.push_back({set.name + "/" + sample.name.finger, sample.name.impression});
        }
        rows.push_back(identifySamples(set.name, samples, names));
    }
    if (sets.size() > 1) rows.push_back(identifySamples("all", allSamples, allNames));
    return rows;
}

// Share of count in total as a percentage. It returns "-" when total is 0, so an empty row shows a
// dash instead of dividing by zero.
std::string shareText(std::size_t count, std::size_t total) {
    return total == 0 ? "-" : percent(static_cast<double>(count) / static_cast<double>(total));
}

// Prints one line per row, with rank-1 and per-level shares over all probes. Then it prints a note
// for each row that left fingers out.
void printIdentificationTable(std::ostream& out, const std::vector<IdentificationFigures>& rows) {
    const std::vector<int32_t> thresholds = levelThresholds();
    out << "Identification: each finger's first usable impression enrolled in a gallery (\"all\": one gallery of\n"
           "every set's fingers), every other impression searched for among them. Rank 1: the best-scoring\n"
           "template is the probe's own finger; at a level: that, and kvFingerMatch256's decision at the level's\n"
           "threshold accepts its score. A probe whose extraction failed is not identified.\n";
    out << padded("set", 14, false) << padded("fingers", 8) << padded("probes", 8) << padded("(failed)", 9)
        << padded("rank 1", 9);
    for (int32_t level = 1; level <= kLevels; ++level)
        out << padded("L" + std::to_string(level) + " (" + std::to_string(thresholds[level - 1]) + ")", 10);
    out << "\n";
    for (const IdentificationFigures& r : rows) {
        out << padded(r.name, 14, false) << padded(std::to_string(r.fingers), 8) << padded(std::to_string(r.probes), 8)
            << padded(std::to_string(r.probesFailed), 9) << padded(shareText(r.rankOne, r.probes), 9);
        for (std::size_t identified : r.identifiedAtLevel) out << padded(shareText(identified, r.probes), 10);
        out << "\n";
    }
    for (const IdentificationFigures& r : rows)
        if (r.fingersNotEnrolled > 0)
            out << r.name << ": " << r.fingersNotEnrolled
                << " finger(s) without an impression that could be enrolled, left out\n";
    out << "\n";
}

// Mean / median / minimum-maximum of the scores, so {10, 20, 60} shows mean 30, median 20 and
// range 10-60. It returns "-" when there are no scores.
std::string scoreSummary(const std::vector<int32_t>& scores) {
    if (scores.empty()) return "-";
    const Summary s = summarise(scores);
    return fixed(s.mean, 1) + " / " + fixed(s.median, 1) + " / " + std::to_string(s.minimum) + "-" +
           std::to_string(s.maximum);
}

// Returns "-" when equalErrorRate left the rate undefined, which happens when either score list is
// empty.
std::string eerText(const EqualErrorRate& eer) {
    return eer.defined ? percent(eer.rate) + " at " + fixed(eer.threshold, 1) : "-";
}

// Prints three tables, each with one line per row: score summaries with the EER, FNMR/FMR at each
// level's threshold, and a histogram of genuine and impostor scores.
void printMatchingTables(std::ostream& out, const std::vector<MatchFigures>& rows) {
    const std::vector<int32_t> thresholds = levelThresholds();
    out << "Matching: first impression of a pair enrolled (matcher's first template). A comparison that involves\n"
           "an image whose extraction failed (result 1 or 2) is not matched: it counts as score 0, a non-match.\n";
    out << padded("set", 14, false) << padded("genuine", 8) << padded("(failed)", 9) << padded("impostor", 9)
        << padded("(failed)", 9) << "  " << padded("genuine mean/med/range", 24, false)
        << padded("impostor mean/med/range", 24, false) << padded("EER at threshold", 18) << "\n";
    for (const MatchFigures& r : rows)
        out << padded(r.name, 14, false) << padded(std::to_string(r.genuine.size()), 8)
            << padded(std::to_string(r.genuineFailed), 9) << padded(std::to_string(r.impostor.size()), 9)
            << padded(std::to_string(r.impostorFailed), 9) << "  " << padded(scoreSummary(r.genuine), 24, false)
            << padded(scoreSummary(r.impostor), 24, false) << padded(eerText(equalErrorRate(r.genuine, r.impostor)), 18)
            << "\n";
    out << "EER: FMR and FNMR at every whole threshold 1..101 (and 0 = accept all), joined linearly; the rate\n"
           "where the two lines cross.\n\n";

    out << "FNMR / FMR at the security levels (match: score >= threshold and score >= 1)\n" << padded("set", 14, false);
    for (int32_t level = 1; level <= kLevels; ++level)
        out << padded("L" + std::to_string(level) + " (" + std::to_string(thresholds[level - 1]) + ")", 16);
    out << "\n";
    for (const MatchFigures& r : rows) {
        out << padded(r.name, 14, false);
        for (const OperatingPoint& p : operatingPoints(r.genuine, r.impostor, thresholds))
            out << padded(percent(p.falseNonMatchRate) + " / " + percent(p.falseMatchRate), 16);
        out << "\n";
    }
    out << "\n";

    out << "Score distribution (genuine G, impostor I)\n" << padded("set", 16, false) << padded("0", 6);
    // Headers of the ten histogram columns. The first reads 1-9 because scores of 0 have their own
    // column, and the last reads 90-100 because histogram puts everything from 90 up into its last
    // bin.
    for (int32_t k = 0; k < 10; ++k)
        out << padded(k == 0 ? "1-9" : k == 9 ? "90-100" : std::to_string(10 * k) + "-" + std::to_string(10 * k + 9), 7);
    out << "\n";
    for (const MatchFigures& r : rows)
        for (int kind = 0; kind < 2; ++kind) {
            const std::vector<int32_t>& scores = kind == 0 ? r.genuine : r.impostor;
            // Scores above 0 go into the histogram, which starts at 0 with width 10. The "0"
            // column counts the rest as scores.size() - nonZero.size(). Example: {0, 0, 7, 45,
            // 100} prints 2 under 0, then 1 each under 1-9, 40-49 and 90-100.
            std::vector<int32_t> nonZero;
            for (int32_t s : scores)
                if (s > 0) nonZero.push_back(s);
            out << padded(r.name + (kind == 0 ? " G" : " I"), 16, false)
                << padded(std::to_string(scores.size() - nonZero.size()), 6);
            for (std::size_t c : histogram(nonZero, 0, 10, 10)) out << padded(std::to_string(c), 7);
            out << "\n";
        }
}

// One CSV line per row. Rates are written as percentages (rate times 100) with three decimals, and
// the EER columns are left empty when the EER is undefined.
void writeCsv(const std::string& path, const std::vector<MatchFigures>& rows) {
    const std::vector<int32_t> thresholds = levelThresholds();
    std::ostringstream csv;
    csv << "set,images,result0,result1,result2,genuine_pairs,genuine_failed,impostor_pairs,impostor_failed,"
           "genuine_mean,genuine_median,impostor_mean,impostor_median,impostor_max,eer_pct,eer_threshold";
    for (int32_t level = 1; level <= kLevels; ++level)
        csv << ",threshold_l" << level << ",fnmr_l" << level << "_pct,fmr_l" << level << "_pct";
    csv << "\n";
    for (const MatchFigures& r : rows) {
        // summarise returns its default Summary for an empty vector, so a set without genuine or
        // impostor pairs still gets a line.
        const Summary g = summarise(r.genuine);
        const Summary i = summarise(r.impostor);
        const EqualErrorRate eer = equalErrorRate(r.genuine, r.impostor);
        csv << r.name << "," << r.images << "," << r.extractionResults[0] << "," << r.extractionResults[1] << ","
            << r.extractionResults[2] << "," << r.genuine.size() << "," << r.genuineFailed << "," << r.impostor.size()
            << "," << r.impostorFailed << "," << fixed(g.mean, 3) << "," << fixed(g.median, 1) << ","
            << fixed(i.mean, 3) << "," << fixed(i.median, 1) << "," << i.maximum << ","
            << (eer.defined ? fixed(100 * eer.rate, 3) : "") << "," << (eer.defined ? fixed(eer.threshold, 3) : "");
        for (const OperatingPoint& p : operatingPoints(r.genuine, r.impostor, thresholds))
            csv << "," << p.threshold << "," << fixed(100 * p.falseNonMatchRate, 3) << ","
                << fixed(100 * p.falseMatchRate, 3);
        csv << "\n";
    }
    writeTextFile(path, csv.str());
}

// Lists every folder first so the progress bar knows the total number of images. It then extracts
// and matches set by set, prints the reports and writes the optional files.
void runEval(const EvalOptions& options, int& exitStatus) {
    std::vector<SampleSet> sets;
    std::size_t total = 0;
    for (const std::string& folder : options.folders) {
        sets.push_back(listSampleSet(folder));
        total += sets.back().samples.size();
    }
    std::vector<uint8_t> scratch(kv::kMatchScratchBytes);
    std::vector<MatchFigures> rows;
    MatchFigures all;
    all.name = "all";
    std::ostringstream scoreLines;
    scoreLines << "set,kind,enrolled,tested,score,failed_extraction\n";
    {
        ProgressBar progress(total);
        for (SampleSet& set : sets) {
            extractSampleSet(set, progress);
            const std::vector<ScoredPair> pairs = matchSet(set, options.bothOrders, scratch);
            MatchFigures figures;
            figures.name = set.name;
            figures.add(set, pairs);
            // Each set's pairs also go into the "all" figures, which are shown only when there is
            // more than one set.
            all.add(set, pairs);
            rows.push_back(figures);
            // The scores file names each side by its path, with the enrolled side first.
            for (const ScoredPair& p : pairs)
                scoreLines << set.name << "," << (p.pair.kind == PairKind::Genuine ? "genuine" : "impostor") << ","
                           << set.samples[p.pair.first].path << "," << set.samples[p.pair.second].path << ","
                           << p.score << "," << (p.failedExtraction ? 1 : 0) << "\n";
        }
    }
    if (sets.size() > 1) rows.push_back(all);

    for (const SampleSet& set : sets)
        if (!set.ignored.empty())
            std::cout << set.folder << ": " << set.ignored.size() << " file(s) not named <finger>_<impression>.pgm ignored\n";
    printExtractionReport(std::cout, sets);
    std::cout << "\n";
    printMatchingTables(std::cout, rows);
    if (options.identification) {
        std::cout << "\n";
        printIdentificationTable(std::cout, identifySets(sets));
    }
    if (!options.csv.empty()) writeCsv(options.csv, rows);
    if (!options.scores.empty()) writeTextFile(options.scores, scoreLines.str());
    exitStatus = 0;
}

}  // namespace

// Runs eval with identification on and no scores file. The exit status that runEval sets is not
// returned.
void printVerificationAccuracy(const std::vector<std::string>& folders, const std::string& csv) {
    EvalOptions options;
    options.folders = folders;
    options.csv = csv;
    options.identification = true;
    int exitStatus = 0;
    runEval(options, exitStatus);
}

void addEvalCommand(CLI::App& app, int& exitStatus) {
    // The options live in a shared_ptr that the callback captures, so they outlive this function
    // until the parsed command runs. exitStatus is captured by reference and must outlive the
    // parse.
    auto options = std::make_shared<EvalOptions>();
    CLI::App* command = app.add_subcommand(
        "eval", "Verification accuracy over folders of <finger>_<impression>.pgm images: extraction results, "
                "genuine and impostor score distributions, FNMR and FMR at security levels 1..5 and the EER; with "
                "--identification the rank-1 identification rate");
    command->add_option("DIR", options->folders, "folders of captured images, one set each")->required();
    command->add_flag("--both-orders", options->bothOrders, "match every pair both ways round");
    command->add_option("--csv", options->csv, "write the figures per set as CSV");
    command->add_option("--scores", options->scores, "write every comparison and its score as CSV");
    command->add_flag("--identification", options->identification,
                      "also the rank-1 identification rate of each set (and of all sets in one gallery)");
    command->callback([options, &exitStatus] { runEval(*options, exitStatus); });
}

}  // namespace kvfp
