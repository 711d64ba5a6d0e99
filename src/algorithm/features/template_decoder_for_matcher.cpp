// Reading a 256-byte feature template back into a minutia set, as the matcher
// and the enrolment core need it. Stands in until the template module itself
// (writer and reader) is merged; that module replaces this file.
#include "algorithm/features/feature_template.h"

namespace kv {

int32_t decodeTemplate(const uint8_t* templateBytes, MinutiaSet& set) {
    set.capacity = kMaxMinutiae;
    if (templateBytes[0] == 0) return 0;
    set.count = templateBytes[3];
    set.quality = templateBytes[2];
    set.frameWidth = templateBytes[4] != 0 ? templateBytes[4] : kDefaultFrameWidth;
    set.frameHeight = templateBytes[5] != 0 ? templateBytes[5] : kDefaultFrameHeight;
    if (set.count > kMaxMinutiae || set.quality > 100) return 0;
    for (int32_t k = 0; k < set.count; ++k) {
        const uint8_t* record = templateBytes + 56 + 4 * k;
        const int32_t b0 = record[0];
        const int32_t b1 = record[1];
        const int32_t b2 = record[2];
        const int32_t b3 = record[3];
        MinutiaSet::Minutia& m = set.minutiae[k];
        m.x = ((b1 >> 7) + 2 * b0) >> 1;
        m.y = ((b2 >> 6) + 4 * (b1 & 0x7F)) >> 1;
        m.direction = (b3 >> 5) + 8 * (b2 & 0x3F);
        m.type = static_cast<uint8_t>((b3 & 1) + 1);
    }
    return 1;
}

}  // namespace kv
