// kvfp show IMAGE --out PNG: the minutiae of an image's template drawn on it.
#include "commands.h"
#include "drawing.h"
#include "image_io.h"
#include "template_io.h"

#include "algorithm/features/feature_template.h"
#include "kvoptical.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

namespace kvfp {

namespace {

// Options of the show command: the captured image, the PNG to write, an optional template file
// that replaces extraction, and the enlargement, which defaults to 2 and is held to 1..8 by the
// check on its option.
struct ShowOptions {
    std::string image;
    std::string out;
    std::string templatePath;
    int32_t scale = 2;
};

// Gets the template bytes from one of two sources, extraction from the image with kvGetTz256 or a
// file read by loadTemplate, then decodes them to minutiae and draws those over the image.
void runShow(const ShowOptions& options, int& exitStatus) {
    const std::vector<uint8_t> image = readCapturedImage(options.image);
    TemplateBytes bytes{};
    if (options.templatePath.empty()) {
        const int32_t result = kvGetTz256(image.data(), bytes.data());
        // The result is only printed; a failed extraction still goes on to decoding, and
        // decodeTemplate decides whether anything is drawn.
        std::cout << "result " << result << " (" << extractionResultText(result) << ")\n";
    } else {
        const LoadedTemplate loaded = loadTemplate(options.templatePath);
        bytes = loaded.bytes;
        // describeOrigin is empty except for a template extracted from an image, so raw, hex and
        // Base64 template files print no line here.
        if (!describeOrigin(loaded).empty()) std::cout << "template " << describeOrigin(loaded) << "\n";
    }
    kv::MinutiaSet set{};
    if (!kv::decodeTemplate(bytes.data(), set)) {
        // The count is zeroed so that drawMinutiae draws no marks from a partly filled set; the
        // PNG is still written and the exit status is still 0.
        set.count = 0;
        std::cout << "no valid template: the picture shows the image alone\n";
    } else {
        int32_t endings = 0;
        // Adds each comparison as 0 or 1; every minutia that is not a ridge ending counts as a
        // bifurcation, so 30 minutiae with 18 endings print as 18 endings, 12 bifurcations.
        for (int32_t k = 0; k < set.count; ++k) endings += set.minutiae[k].type == kv::kRidgeEnding;
        std::cout << "minutiae " << set.count << " (" << endings << " endings, " << set.count - endings
                  << " bifurcations), quality " << set.quality << "\n";
    }
    writePng(options.out, drawMinutiae(image.data(), set, options.scale));
    exitStatus = 0;
}

}  // namespace

void addShowCommand(CLI::App& app, int& exitStatus) {
    auto options = std::make_shared<ShowOptions>();
    CLI::App* command = app.add_subcommand(
        "show", "Draw the minutiae of the image's template on the image as a PNG: red circles ridge endings, blue "
                "squares bifurcations, each with a line in its direction");
    command->add_option("IMAGE", options->image, "captured image: 256 x 304 PGM (P5) or 77824 raw bytes")->required();
    command->add_option("--out", options->out, "PNG file to write")->required();
    command->add_option("--template", options->templatePath,
                        "draw this template's minutiae instead of extracting them from IMAGE");
    command->add_option("--scale", options->scale, "enlargement (1..8)")->check(CLI::Range(1, 8))->capture_default_str();
    command->callback([options, &exitStatus] { runShow(*options, exitStatus); });
}

}  // namespace kvfp
