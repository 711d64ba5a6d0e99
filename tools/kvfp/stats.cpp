// kvfp stats DIR...: what the extraction gives over folders of images.
#include "commands.h"
#include "dataset.h"
#include "report.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

namespace kvfp {

namespace {

struct StatsOptions {
    std::vector<std::string> folders;
};

// Lists every folder before extracting any, so one progress bar covers all samples; folders of 80
// and 40 images give a bar of 120.
void runStats(const StatsOptions& options, int& exitStatus) {
    std::vector<SampleSet> sets;
    std::size_t total = 0;
    for (const std::string& folder : options.folders) {
        sets.push_back(listSampleSet(folder));
        total += sets.back().samples.size();
    }
    {
        ProgressBar progress(total);
        for (SampleSet& set : sets) extractSampleSet(set, progress);
    }
    printExtractionReport(std::cout, sets);
    exitStatus = 0;
}

}  // namespace

void addStatsCommand(CLI::App& app, int& exitStatus) {
    auto options = std::make_shared<StatsOptions>();
    CLI::App* command = app.add_subcommand(
        "stats", "Extract every <finger>_<impression>.pgm of the folders: result codes, minutia counts and qualities");
    command->add_option("DIR", options->folders, "folders of captured images")->required();
    command->callback([options, &exitStatus] { runStats(*options, exitStatus); });
}

}  // namespace kvfp
