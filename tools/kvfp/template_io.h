// Template arguments of the commands: a file of 256 raw bytes, of 512
// hexadecimal digits, of the 344-character Base64 text, or a captured image
// (PGM or raw) that is extracted first.
#pragma once

#include "template_text.h"

#include <cstdint>
#include <string>

namespace kvfp {

struct LoadedTemplate {
    TemplateBytes bytes{};
    std::string form;               // "raw", "hex", "base64" or "image"
    int32_t extractionResult = 0;   // for an image: what the extraction answered
};

// ToolError when the file is missing or holds none of the forms.
LoadedTemplate loadTemplate(const std::string& path);

// "extracted from an image, result 1 (too little finger)" and the like, for
// messages; empty for templates given as such.
std::string describeOrigin(const LoadedTemplate& loaded);

// The meaning of an extraction result 0, 1 or 2.
const char* extractionResultText(int32_t result);

}  // namespace kvfp
