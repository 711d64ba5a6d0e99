// kvfp match A B: the matcher's score for two templates, the decision at
// every security level and the library's own decision.
#include "commands.h"
#include "image_io.h"
#include "template_io.h"

#include "algorithm/features/matcher.h"
#include "kvoptical.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <vector>

namespace kvfp {

namespace {

// Paths of the enrolled template (A) and the tested one (B).
struct MatchOptions {
    std::string enrolled;
    std::string tested;
};

// Images are described by where their template came from. Other inputs show the form loadTemplate
// reports.
void describe(const char* role, const std::string& path, const LoadedTemplate& loaded) {
    std::cout << role << ": " << path << " (" << (loaded.form == "image" ? describeOrigin(loaded) : loaded.form)
              << ")\n";
}

void runMatch(const MatchOptions& options, int& exitStatus) {
    const LoadedTemplate a = loadTemplate(options.enrolled);
    const LoadedTemplate b = loadTemplate(options.tested);
    describe("A", options.enrolled, a);
    describe("B", options.tested, b);
    // Working memory for the matcher, sized by the matcher's own constant and used for the one
    // score.
    std::vector<uint8_t> scratch(kv::kMatchScratchBytes);
    // A is passed first as the enrolled template. The score printed is A against B, not the
    // reverse.
    const int32_t score = kv::matchTemplates(a.bytes.data(), b.bytes.data(), scratch.data());
    std::cout << "score " << score << "\n";
    for (int32_t level = 1; level <= 5; ++level) {
        // Each level calls verifyMatch again on the two templates rather than comparing the
        // printed score. The threshold shown beside it comes from securityThreshold.
        const int32_t accepted = kv::verifyMatch(a.bytes.data(), b.bytes.data(), level);
        std::cout << "level " << level << " (threshold " << kv::securityThreshold(level)
                  << "): " << (accepted ? "match" : "no match") << "\n";
    }
    // The library's one-to-one export decides at level 3.
    const int32_t decision = kvFingerMatch256(a.bytes.data(), b.bytes.data(), 0);
    std::cout << "library decision (level 3): " << (decision == KV_OK ? "match (0)" : "no match (-1)") << "\n";
    // The exit status follows the library export alone, not the per-level lines above it.
    exitStatus = decision == KV_OK ? 0 : 1;
}

}  // namespace

void addMatchCommand(CLI::App& app, int& exitStatus) {
    auto options = std::make_shared<MatchOptions>();
    CLI::App* command = app.add_subcommand(
        "match", "Match template B against the enrolled template A: the score (0..100) and the decision at security "
                 "levels 1..5, then the decision of the library's match export (level 3; exit status 0 match, 1 no "
                 "match). A and B may be templates (256 raw bytes, 512 hex digits, 344 Base64 characters) or "
                 "captured images, which are extracted first");
    command->add_option("A", options->enrolled, "enrolled template (the matcher's first argument)")->required();
    command->add_option("B", options->tested, "template to test")->required();
    command->callback([options, &exitStatus] { runMatch(*options, exitStatus); });
}

}  // namespace kvfp
