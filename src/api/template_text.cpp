#include "api/template_text.h"

#include "algorithm/features/feature_template.h"
#include "kvoptical.h"
#include "records/base64.h"

namespace kv {

// The padding is looked at before anything is written: a text without it
// would decode to 257 or 258 bytes.
bool decodeTemplateText(const char* text, uint8_t* out) {
    const auto* characters = reinterpret_cast<const uint8_t*>(text);
    if (base64DecodedLength(characters, KV_TEMPLATE_BASE64_CHARS) != kTemplateBytes) return false;
    return base64Decode(characters, KV_TEMPLATE_BASE64_CHARS, out) == kTemplateBytes;
}

bool encodeTemplateText(const uint8_t* bytes, char* text) {
    return base64Encode(bytes, kTemplateBytes, reinterpret_cast<uint8_t*>(text), KV_TEMPLATE_BASE64_CHARS) ==
           KV_TEMPLATE_BASE64_CHARS;
}

}  // namespace kv
