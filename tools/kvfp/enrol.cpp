// kvfp enrol T1 T2 T3 [--out FILE]: the enrolment template of three feature
// templates, from the library's enrolment export, with what its two
// pairwise rounds looked at.
#include "commands.h"
#include "image_io.h"
#include "template_io.h"

#include "algorithm/features/matcher.h"
#include "kvoptical.h"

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

constexpr int32_t kMinimumMinutiae = 6;
constexpr int32_t kMinimumQuality = 20;
constexpr int32_t kMinimumScore = 50;

// What one round of the enrolment looks at, for the report: the selection
// takes the first template of highest quality (byte 2), wants 6 minutiae
// (byte 3) and quality 20 of it, and a score of 50 from the other template
// matched against it. The round's result is the chosen template unchanged.
struct RoundView {
    bool secondChosen = false;
    int32_t score = 0;
    bool accepted = false;
    TemplateBytes chosen{};
};

RoundView viewRound(const TemplateBytes& a, const TemplateBytes& b, uint8_t* scratch) {
    RoundView view;
    view.secondChosen = b[2] > a[2];
    view.chosen = view.secondChosen ? b : a;
    const TemplateBytes& other = view.secondChosen ? a : b;
    view.score = kv::matchTemplates(view.chosen.data(), other.data(), scratch);
    view.accepted = view.chosen[3] >= kMinimumMinutiae && view.chosen[2] >= kMinimumQuality &&
                    view.score >= kMinimumScore;
    return view;
}

void printRound(const char* round, const TemplateBytes& a, const TemplateBytes& b, const RoundView& view) {
    std::cout << round << ": qualities " << int{a[2]} << " and " << int{b[2]} << ", chosen the "
              << (view.secondChosen ? "second" : "first") << " (" << int{view.chosen[3]}
              << " minutiae, quality " << int{view.chosen[2]} << "), the other scores " << view.score
              << " against it: " << (view.accepted ? "accepted" : "refused") << "\n";
}

void runEnrol(const EnrolOptions& options, int& exitStatus) {
    std::array<LoadedTemplate, 3> loaded;
    for (std::size_t i = 0; i < 3; ++i) {
        loaded[i] = loadTemplate(options.templates[i]);
        std::cout << "T" << i + 1 << ": " << options.templates[i] << " ("
                  << (loaded[i].form == "image" ? describeOrigin(loaded[i]) : loaded[i].form) << ")\n";
    }

    // The enrolment template itself comes from the library's export.
    TemplateBytes output{};
    const int32_t result =
        kvGetMB256(loaded[0].bytes.data(), loaded[1].bytes.data(), loaded[2].bytes.data(), output.data());

    // The two rounds as the export runs them, to say why it answered so.
    std::vector<uint8_t> scratch(kv::kMatchScratchBytes);
    const RoundView first = viewRound(loaded[0].bytes, loaded[1].bytes, scratch.data());
    printRound("round 1 (T1 with T2)", loaded[0].bytes, loaded[1].bytes, first);
    bool expected = first.accepted;
    if (first.accepted) {
        const RoundView second = viewRound(first.chosen, loaded[2].bytes, scratch.data());
        printRound("round 2 (result with T3)", first.chosen, loaded[2].bytes, second);
        expected = second.accepted;
    }
    if (expected != (result == KV_OK))
        throw ToolError("the enrolment export answered " + std::to_string(result) +
                        ", which its two rounds as shown do not explain");

    if (result != KV_OK) {
        std::cout << "enrolment failed (" << result << ")\n";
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
