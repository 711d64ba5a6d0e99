/*
 * Reads a template argument and recognises its form by size and content, trying in order the exact
 * TemplateBytes size as raw bytes, a captured image that is extracted with kvGetTz256, then
 * whitespace-trimmed text of 512 hexadecimal digits or 344 Base64 characters. Anything else throws
 * ToolError with the file's byte count. For an image, the extraction result is kept with the
 * bytes, and describeOrigin and extractionResultText turn it into message text.
 */
#include "template_io.h"

#include "image_io.h"

#include "kvoptical.h"

#include <string_view>

namespace kvfp {

namespace {

// Strips spaces, tabs and line ends from both ends; a file that is empty or all whitespace gives
// an empty view. The view points into bytes, which must outlive it.
std::string_view trimmed(const std::vector<uint8_t>& bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

const char* extractionResultText(int32_t result) {
    switch (result) {
        case 0:
            return "template written";
        case 1:
            return "too little finger";
        case 2:
            return "too few or too poor features";
        default:
            return "unknown result";
    }
}

LoadedTemplate loadTemplate(const std::string& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    LoadedTemplate loaded;
    // Raw is tried first, so a file of exactly the template size is taken as raw bytes even when
    // it is text.
    if (bytes.size() == loaded.bytes.size()) {
        std::copy(bytes.begin(), bytes.end(), loaded.bytes.begin());
        loaded.form = "raw";
        return loaded;
    }
    if (looksLikeImage(bytes)) {
        const std::vector<uint8_t> image = parseCapturedImage(bytes, path);
        // The extraction result is stored, not checked; the bytes are whatever kvGetTz256 left,
        // and callers report the result through describeOrigin.
        loaded.extractionResult = kvGetTz256(image.data(), loaded.bytes.data());
        loaded.form = "image";
        return loaded;
    }
    const std::string_view text = trimmed(bytes);
    // The text length alone chooses the form: 512 characters with one non-hex digit throws here
    // instead of trying Base64.
    if (text.size() == 512) {
        if (auto decoded = templateFromHex(text)) {
            loaded.bytes = *decoded;
            loaded.form = "hex";
            return loaded;
        }
        throw ToolError(path + ": 512 characters, but not all of them hexadecimal digits");
    }
    if (text.size() == 344) {
        if (auto decoded = templateFromBase64(text)) {
            loaded.bytes = *decoded;
            loaded.form = "base64";
            return loaded;
        }
        throw ToolError(path + ": 344 characters, but not a Base64 text of 256 bytes");
    }
    throw ToolError(path + ": not a template (256 raw bytes, 512 hexadecimal digits or 344 Base64 characters) "
                           "nor a captured image (256 x 304 PGM or 77824 raw bytes); it holds " +
                    std::to_string(bytes.size()) + " bytes");
}

std::string describeOrigin(const LoadedTemplate& loaded) {
    // Empty for every form but "image", so callers print the origin only for extracted templates.
    if (loaded.form != "image") return {};
    return "extracted from an image, result " + std::to_string(loaded.extractionResult) + " (" +
           extractionResultText(loaded.extractionResult) + ")";
}

}  // namespace kvfp
