// kvfp eval DIR...: verification accuracy over folders of images named
// <finger>_<impression>.pgm, by the protocol of the fingerprint verification
// competitions (genuine: every two impressions of a finger; impostor: first
// impressions of different fingers of the same folder).
#include "commands.h"
#include "dataset.h"
#include "evaluation.h"
#include "image_io.h"
#include "report.h"

#include "algorithm/features/matcher.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

namespace kvfp {

namespace {

struct EvalOptions {
    std::vector<std::string> folders;
    bool bothOrders = false;
    std::string csv;
    std::string scores;
};

constexpr int32_t kLevels = 5;

struct ScoredPair {
    ComparisonPair pair;
    int32_t score = 0;
    bool failedExtraction = false;
};

struct MatchFigures {
    std::string name;
    std::size_t images = 0;
    std::size_t extractionResults[3] = {0, 0, 0};
    std::vector<int32_t> genuine;
    std::vector<int32_t> impostor;
    std::size_t genuineFailed = 0;
    std::size_t impostorFailed = 0;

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

std::vector<int32_t> levelThresholds() {
    std::vector<int32_t> thresholds;
    for (int32_t level = 1; level <= kLevels; ++level) thresholds.push_back(kv::securityThreshold(level));
    return thresholds;
}

// Every pair of the set: a pair with an image whose extraction failed is not
// matched and counts as score 0, the score the matcher gives an all-zero
// template.
std::vector<ScoredPair> matchSet(const SampleSet& set, bool bothOrders, std::vector<uint8_t>& scratch) {
    std::vector<SampleName> names;
    for (const SampleResult& sample : set.samples) names.push_back(sample.name);
    std::vector<ScoredPair> scored;
    for (const ComparisonPair& pair : enumeratePairs(names, bothOrders)) {
        const SampleResult& a = set.samples[pair.first];
        const SampleResult& b = set.samples[pair.second];
        ScoredPair s{pair, 0, a.result != 0 || b.result != 0};
        if (!s.failedExtraction)
            s.score = kv::matchTemplates(a.templateBytes.data(), b.templateBytes.data(), scratch.data());
        scored.push_back(s);
    }
    return scored;
}

std::string scoreSummary(const std::vector<int32_t>& scores) {
    if (scores.empty()) return "-";
    const Summary s = summarise(scores);
    return fixed(s.mean, 1) + " / " + fixed(s.median, 1) + " / " + std::to_string(s.minimum) + "-" +
           std::to_string(s.maximum);
}

std::string eerText(const EqualErrorRate& eer) {
    return eer.defined ? percent(eer.rate) + " at " + fixed(eer.threshold, 1) : "-";
}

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
    for (int32_t k = 0; k < 10; ++k)
        out << padded(k == 0 ? "1-9" : k == 9 ? "90-100" : std::to_string(10 * k) + "-" + std::to_string(10 * k + 9), 7);
    out << "\n";
    for (const MatchFigures& r : rows)
        for (int kind = 0; kind < 2; ++kind) {
            const std::vector<int32_t>& scores = kind == 0 ? r.genuine : r.impostor;
            std::vector<int32_t> nonZero;
            for (int32_t s : scores)
                if (s > 0) nonZero.push_back(s);
            out << padded(r.name + (kind == 0 ? " G" : " I"), 16, false)
                << padded(std::to_string(scores.size() - nonZero.size()), 6);
            for (std::size_t c : histogram(nonZero, 0, 10, 10)) out << padded(std::to_string(c), 7);
            out << "\n";
        }
}

void writeCsv(const std::string& path, const std::vector<MatchFigures>& rows) {
    const std::vector<int32_t> thresholds = levelThresholds();
    std::ostringstream csv;
    csv << "set,images,result0,result1,result2,genuine_pairs,genuine_failed,impostor_pairs,impostor_failed,"
           "genuine_mean,genuine_median,impostor_mean,impostor_median,impostor_max,eer_pct,eer_threshold";
    for (int32_t level = 1; level <= kLevels; ++level)
        csv << ",threshold_l" << level << ",fnmr_l" << level << "_pct,fmr_l" << level << "_pct";
    csv << "\n";
    for (const MatchFigures& r : rows) {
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
            all.add(set, pairs);
            rows.push_back(figures);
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
    if (!options.csv.empty()) writeCsv(options.csv, rows);
    if (!options.scores.empty()) writeTextFile(options.scores, scoreLines.str());
    exitStatus = 0;
}

}  // namespace

void printVerificationAccuracy(const std::vector<std::string>& folders, const std::string& csv) {
    EvalOptions options;
    options.folders = folders;
    options.csv = csv;
    int exitStatus = 0;
    runEval(options, exitStatus);
}

void addEvalCommand(CLI::App& app, int& exitStatus) {
    auto options = std::make_shared<EvalOptions>();
    CLI::App* command = app.add_subcommand(
        "eval", "Verification accuracy over folders of <finger>_<impression>.pgm images: extraction results, "
                "genuine and impostor score distributions, FNMR and FMR at security levels 1..5 and the EER");
    command->add_option("DIR", options->folders, "folders of captured images, one set each")->required();
    command->add_flag("--both-orders", options->bothOrders, "match every pair both ways round");
    command->add_option("--csv", options->csv, "write the figures per set as CSV");
    command->add_option("--scores", options->scores, "write every comparison and its score as CSV");
    command->callback([options, &exitStatus] { runEval(*options, exitStatus); });
}

}  // namespace kvfp
