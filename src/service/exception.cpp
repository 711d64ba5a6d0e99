/*
 * Gives the base exception's default of no text, and the bounded copy that hands any error text to
 * a caller's buffer.
 */
#include "service/exception.h"

#include <algorithm>
#include <cstring>

namespace kv {

bool CException::GetErrorMessage(char* text, uint32_t capacity, uint32_t* helpContext) const {
    if (helpContext) *helpContext = 0;
    CopyErrorText("", text, capacity);
    return false;
}

void CopyErrorText(const char* source, char* text, uint32_t capacity) {
    if (capacity == 0 || text == nullptr) return;
    // A capacity of 1 gives a length of 0, so only the terminator is written.
    const size_t length = std::min<size_t>(std::strlen(source), capacity - 1);
    std::memcpy(text, source, length);
    text[length] = '\0';
}

}  // namespace kv
