// kvfp enrol T1 T2 T3 [--out FILE]: the enrolment template of three feature
// templates, built pairwise as the library's enrolment export builds it.
#include "commands.h"
#include "image_io.h"
#include "template_io.h"

#include "algorithm/features/enrolment.h"
#include "algorithm/features/matcher.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <iostream>
#include <memory>
#include <vector>

namespace kvfp {

namespace {

struct EnrolOptions {
    std::vector<std::string> templates;
    std::string out;
    bool base64 = false;
};

// One round: the two templates side by side, the selection core with n = 2,
// and a zero output when it refuses. Prints what the core looked at.
bool combine(const char* round, const TemplateBytes& a, const TemplateBytes& b, TemplateBytes& output,
             uint8_t* scratch) {
    std::array<uint8_t, 512> block{};
    std::copy(a.begin(), a.end(), block.begin());
    std::copy(b.begin(), b.end(), block.begin() + 256);
    const int32_t accepted = kv::selectEnrolmentTemplate(block.data(), 2, output.data(), scratch);

    // The core takes the first template of highest quality (byte 2), needs 6
    // minutiae (byte 3) and quality 20, and a score of 50 from the other.
    const bool secondChosen = b[2] > a[2];
    const TemplateBytes& chosen = secondChosen ? b : a;
    const TemplateBytes& other = secondChosen ? a : b;
    const int32_t score = kv::matchTemplates(chosen.data(), other.data(), scratch);
    std::cout << round << ": qualities " << int{a[2]} << " and " << int{b[2]} << ", chosen the "
              << (secondChosen ? "second" : "first") << " (" << int{chosen[3]} << " minutiae), the other scores "
              << score << " against it: " << (accepted ? "accepted" : "refused") << "\n";
    if (!accepted) output.fill(0);
    return accepted != 0;
}

void runEnrol(const EnrolOptions& options, int& exitStatus) {
    std::array<LoadedTemplate, 3> loaded;
    for (std::size_t i = 0; i < 3; ++i) {
        loaded[i] = loadTemplate(options.templates[i]);
        std::cout << "T" << i + 1 << ": " << options.templates[i] << " ("
                  << (loaded[i].form == "image" ? describeOrigin(loaded[i]) : loaded[i].form) << ")\n";
    }
    std::vector<uint8_t> scratch(kv::kMatchScratchBytes);
    TemplateBytes output{};
    bool ok = combine("round 1 (T1 with T2)", loaded[0].bytes, loaded[1].bytes, output, scratch.data());
    if (ok) {
        const TemplateBytes intermediate = output;
        ok = combine("round 2 (result with T3)", intermediate, loaded[2].bytes, output, scratch.data());
    }
    if (!ok) {
        std::cout << "enrolment failed\n";
        exitStatus = 1;
        return;
    }
    std::cout << "enrolment succeeded\n" << (options.base64 ? templateToBase64(output) : templateToHex(output)) << "\n";
    if (!options.out.empty()) writeFile(options.out, output.data(), output.size());
    exitStatus = 0;
}

}  // namespace

void addEnrolCommand(CLI::App& app, int& exitStatus) {
    auto options = std::make_shared<EnrolOptions>();
    CLI::App* command = app.add_subcommand(
        "enrol", "Build an enrolment template from three feature templates (or images): T1 with T2, then that "
                 "result with T3; exit status 1 when the enrolment is refused");
    command->add_option("TEMPLATES", options->templates, "three templates or captured images")
        ->required()
        ->expected(3);
    command->add_option("--out", options->out, "write the 256-byte enrolment template here (only on success)");
    command->add_flag("--base64", options->base64, "print the Base64 text instead of hex digits");
    command->callback([options, &exitStatus] { runEnrol(*options, exitStatus); });
}

}  // namespace kvfp
