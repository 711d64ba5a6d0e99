// kvfp extract IMAGE [--base64] [--out FILE]: the feature template of an
// image, as the library's extraction export makes it.
#include "commands.h"
#include "image_io.h"
#include "template_io.h"

#include "kvoptical.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

namespace kvfp {

namespace {

// CLI11 fills these fields through the shared pointer made in addExtractCommand. An empty `out`
// means no file is written.
struct ExtractOptions {
    std::string image;
    bool base64 = false;
    std::string out;
};

// Image read errors are ToolErrors, which main reports with exit status 2. The template buffer
// starts zeroed and is printed and saved whatever the result code is. Only result 0 gives exit
// status 0.
void runExtract(const ExtractOptions& options, int& exitStatus) {
    const std::vector<uint8_t> image = readCapturedImage(options.image);
    TemplateBytes bytes{};
    const int32_t result = kvGetTz256(image.data(), bytes.data());
    std::cout << "result " << result << " (" << extractionResultText(result) << ")\n";
    std::cout << (options.base64 ? templateToBase64(bytes) : templateToHex(bytes)) << "\n";
    if (!options.out.empty()) writeFile(options.out, bytes.data(), bytes.size());
    exitStatus = result == 0 ? 0 : 1;
}

}  // namespace

void addExtractCommand(CLI::App& app, int& exitStatus) {
    // The options live in a shared pointer so that they outlive this function. The callback copies
    // the pointer and runs after parsing. `exitStatus` is captured by reference and is main's
    // variable.
    auto options = std::make_shared<ExtractOptions>();
    CLI::App* command = app.add_subcommand(
        "extract", "Extract the 256-byte feature template of a captured image; prints the result code (0, 1 or 2) "
                   "and the template (exit status 1 when the result is not 0)");
    command->add_option("IMAGE", options->image, "captured image: 256 x 304 PGM (P5) or 77824 raw bytes")->required();
    command->add_flag("--base64", options->base64, "print the 344-character Base64 text instead of 512 hex digits");
    command->add_option("--out", options->out, "also write the 256 template bytes to this file");
    command->callback([options, &exitStatus] { runExtract(*options, exitStatus); });
}

}  // namespace kvfp
