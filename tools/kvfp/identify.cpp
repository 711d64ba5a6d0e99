// kvfp identify PROBE GALLERY...: the probe searched for among the gallery
// templates through the library's gallery exports, as an application
// identifies a person: the candidates ranked by score, and the time taken.
#include "commands.h"
#include "gallery_handle.h"
#include "image_io.h"
#include "template_io.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <iomanip>
#include <iostream>
#include <vector>

namespace kvfp {

namespace {

// The defaults (level 3, 10 candidates, 0 threads) appear in the help text through
// capture_default_str.
struct IdentifyOptions {
    std::string probe;
    std::vector<std::string> gallery;
    int level = 3;
    int candidates = 10;
    int threads = 0;
};

// Fractional milliseconds on the steady clock, so wall-clock adjustments do not distort the
// timings.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The probe is loaded before the gallery is made or filled. Gallery loading time and search time
// are measured separately.
void runIdentify(const IdentifyOptions& options, int& exitStatus) {
    const LoadedTemplate probe = loadTemplate(options.probe);
    std::cout << "probe: " << options.probe << " ("
              << (probe.form == "image" ? describeOrigin(probe) : probe.form) << ")\n";
    const GalleryHandle gallery = makeGallery(options.threads);

    // Gallery template k is enrolled under id k.
    const auto loadStart = std::chrono::steady_clock::now();
    int enrolled = 0;
    for (std::size_t k = 0; k < options.gallery.size(); ++k) {
        const std::string& path = options.gallery[k];
        const LoadedTemplate loaded = loadTemplate(path);
        // The id is the index into options.gallery, which is how the ranking loop turns returned
        // ids back into paths. Only KV_OK counts as enrolled. A refused template is reported and
        // skipped, and does not stop the run.
        if (kvGalleryAdd(gallery.get(), static_cast<unsigned int>(k), loaded.bytes.data()) == KV_OK) {
            ++enrolled;
        } else {
            std::cout << "not enrolled: " << path << " ("
                      << (loaded.form == "image" ? describeOrigin(loaded) : "not a readable template") << ")\n";
        }
        // Progress goes to standard error every 500 templates, so standard output keeps only the
        // results.
        if ((k + 1) % 500 == 0) std::cerr << "loaded " << k + 1 << " of " << options.gallery.size() << "\n";
    }
    std::cout << "gallery: " << enrolled << " templates enrolled in " << std::fixed << std::setprecision(1)
              << millisecondsSince(loadStart) << " ms\n";

    // Both buffers hold `candidates` entries, and the Range check keeps that at least 1.
    std::vector<unsigned int> ids(static_cast<std::size_t>(options.candidates));
    std::vector<int> scores(static_cast<std::size_t>(options.candidates));
    const auto searchStart = std::chrono::steady_clock::now();
    const int found = kvGalleryIdentify(gallery.get(), probe.bytes.data(), options.level, options.candidates,
                                        ids.data(), scores.data());
    const double searchMs = millisecondsSince(searchStart);
    // A negative count means failure. Zero is a valid empty result.
    if (found < 0) throw ToolError("the search failed");
    std::cout << "search: " << std::setprecision(3) << searchMs << " ms";
    // Throughput divides the enrolled count by seconds: 2000 templates in 4 ms give 500000
    // comparisons/s. std::fixed, set when the gallery line was printed, is still in force, so
    // precision 0 prints a whole number. The check on searchMs avoids dividing by zero.
    if (searchMs > 0) std::cout << ", " << std::setprecision(0) << enrolled / (searchMs / 1000.0) << " comparisons/s";
    std::cout << "\n";
    std::cout << found << " candidate" << (found == 1 ? "" : "s") << " at level " << options.level;
    if (options.level == 0) std::cout << " (every template)";
    std::cout << "\nrank  score  template\n";
    for (int k = 0; k < found; ++k)
        std::cout << std::setw(4) << k + 1 << "  " << std::setw(5) << scores[static_cast<std::size_t>(k)] << "  "
                  << options.gallery[ids[static_cast<std::size_t>(k)]] << "\n";
    // The exit status depends only on whether any candidate was found, not on its score.
    exitStatus = found > 0 ? 0 : 1;
}

}  // namespace

void addIdentifyCommand(CLI::App& app, int& exitStatus) {
    auto options = std::make_shared<IdentifyOptions>();
    CLI::App* command = app.add_subcommand(
        "identify", "Search for the PROBE among the GALLERY templates with the library's gallery: the candidates "
                    "whose score the security level accepts, best first, with the time of the search (exit status 0 "
                    "when there is a candidate, 1 when none). Templates may be given in any form kvfp match takes; "
                    "images are extracted first");
    command->add_option("PROBE", options->probe, "template or image to search for")->required();
    command->add_option("GALLERY", options->gallery, "enrolled templates or images")->required();
    // Level 0 is allowed here but not by match. The help text says it returns every template.
    command
        ->add_option("--level", options->level,
                     "security level: 1..5 as kvFingerMatch256's thresholds, 0 every template")
        ->check(CLI::Range(0, 5))
        ->capture_default_str();
    command->add_option("--candidates", options->candidates, "at most this many candidates")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    command->add_option("--threads", options->threads, "threads of the search; 0 one per processor core")
        ->check(CLI::Range(0, 1024))
        ->capture_default_str();
    command->callback([options, &exitStatus] { runIdentify(*options, exitStatus); });
}

}  // namespace kvfp
