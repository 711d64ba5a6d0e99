// kvfp synth: synthetic fingers for trying the algorithm without a sensor or
// real captures: N master fingers of a seed, M impressions of each, written
// as <finger>_<impression>.pgm (the naming eval and stats read), and a
// contact sheet of a few of them.
#include "commands.h"
#include "dataset.h"
#include "drawing.h"
#include "image_io.h"
#include "report.h"

#include "synthetic/synthetic_fingerprint.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

namespace kvfp {

namespace {

namespace fs = std::filesystem;

// Defaults of 10 fingers, 8 impressions and seed 1; out is the image folder and contactSheet the
// PNG path, and at least one of the two must be given.
struct SynthOptions {
    int32_t fingers = 10;
    int32_t impressions = 8;
    uint64_t seed = 1;
    std::string out;
    std::string contactSheet;
};

void runSynth(const SynthOptions& options, int& exitStatus) {
    if (options.out.empty() && options.contactSheet.empty())
        throw ToolError("nothing to write: give --out DIR, --contact-sheet FILE or both");
    if (!options.out.empty()) {
        std::error_code ec;
        // The error_code form reports failure instead of throwing; the is_directory check also
        // rejects a path that already exists as a plain file.
        fs::create_directories(options.out, ec);
        if (ec || !fs::is_directory(options.out)) throw ToolError("cannot create the folder " + options.out);
    }
    // The sheet holds at most kSheetSide rows and columns and never more than were asked for, so
    // --fingers 2 gives a sheet of 2 rows.
    const int32_t sheetRows = std::min(options.fingers, kSheetSide);
    const int32_t sheetColumns = std::min(options.impressions, kSheetSide);
    ContactSheet sheet(sheetRows, sheetColumns);
    // Only what is written is generated: without --out, the sheet's fingers
    // and impressions.
    const int32_t fingers = options.out.empty() ? sheetRows : options.fingers;
    // Without --out only the sheet's images are rendered, whatever --fingers and --impressions
    // say, and the summary line reports these smaller counts.
    const int32_t impressions = options.out.empty() ? sheetColumns : options.impressions;

    const auto start = std::chrono::steady_clock::now();
    // Counts master fingers by class name; std::map keeps the names sorted, so the summary lists
    // them in alphabetical order.
    std::map<std::string, int32_t> classes;
    {
        // The product is formed in size_t after the cast, and the bar advances once per rendered
        // image, written or not.
        ProgressBar progress(static_cast<std::size_t>(fingers) * impressions);
        for (int32_t finger = 1; finger <= fingers; ++finger) {
            // Each master is made once per finger and rendered for every impression; finger
            // numbers start at 1, the same numbers the file names carry.
            const kvsynth::MasterFinger master = kvsynth::generateMaster(options.seed, finger);
            ++classes[kvsynth::fingerClassName(master.fingerClass)];
            for (int32_t impression = 1; impression <= impressions; ++impression) {
                const std::vector<uint8_t> image = kvsynth::renderImpression(master, impression);
                const std::string name = std::to_string(finger) + "_" + std::to_string(impression) + ".pgm";
                if (!options.out.empty())
                    writePgm((fs::path(options.out) / name).string(),
                             GreyImage{kvsynth::kImageWidth, kvsynth::kImageHeight, image});
                // Sheet slots are zero-based, so finger 1 impression 1 fills the top-left cell;
                // images beyond the sheet's rows and columns go only to the folder.
                if (finger <= sheetRows && impression <= sheetColumns) sheet.place(finger - 1, impression - 1, image);
                progress.advance(name);
            }
        }
    }
    // The time covers generation and writing the PGM files, not writing the contact sheet, which
    // happens after it.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (!options.contactSheet.empty()) writePng(options.contactSheet, sheet.image());
    std::cout << fingers << " finger(s) x " << impressions << " impression(s), seed " << options.seed << ", in "
              << fixed(seconds, 1) << " s";
    if (!options.out.empty()) std::cout << ": " << options.out << "/<finger>_<impression>.pgm";
    std::cout << "\nclasses:";
    // The separator starts as a space and becomes a comma, so two classes print as "classes: 3 A,
    // 2 B".
    const char* separator = " ";
    for (const auto& [name, count] : classes) {
        std::cout << separator << count << " " << name;
        separator = ", ";
    }
    std::cout << "\n";
    if (!options.contactSheet.empty())
        std::cout << "contact sheet (" << sheetRows << " finger(s) x " << sheetColumns
                  << " impression(s), half size): " << options.contactSheet << "\n";
    exitStatus = 0;
}

}  // namespace

void addSynthCommand(CLI::App& app, int& exitStatus) {
    auto options = std::make_shared<SynthOptions>();
    CLI::App* command = app.add_subcommand(
        "synth", "Synthetic fingerprints: N master fingers of a seed and M impressions of each, as captured 256 x 304 "
                 "images named <finger>_<impression>.pgm (fingers from 1), the same bytes for the same seed");
    // The ranges bound the loops above: at most 100000 fingers times 1000 impressions images.
    command->add_option("--fingers", options->fingers, "number of fingers")->capture_default_str()
        ->check(CLI::Range(1, 100000));
    command->add_option("--impressions", options->impressions, "impressions of each finger")->capture_default_str()
        ->check(CLI::Range(1, 1000));
    command->add_option("--seed", options->seed, "the seed: the same seed gives the same images")->capture_default_str();
    command->add_option("--out", options->out, "folder for the images (created if missing; images of the same names are replaced)");
    command->add_option("--contact-sheet", options->contactSheet,
                        "PNG of the first impressions of the first fingers (up to 4 x 4), at half size");
    command->callback([options, &exitStatus] { runSynth(*options, exitStatus); });
}

}  // namespace kvfp
