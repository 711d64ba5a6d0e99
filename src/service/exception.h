// The root of the exceptions that the service channel throws. Its one
// service to a catcher is the text of the failure: GetErrorMessage, which an
// exception that knows its system error code overrides. Exceptions of this
// family are created with new, thrown by pointer and released by the catcher
// with Delete().
#pragma once

#include <cstdint>

namespace kv {

class CException {
public:
    virtual ~CException() = default;

    // Writes the failure's text into text, cut to capacity - 1 characters and
    // terminated, sets *helpContext to 0 when it is given, and returns true;
    // returns false, with an empty text, when there is no text to give.
    virtual bool GetErrorMessage(char* text, uint32_t capacity, uint32_t* helpContext = nullptr) const;

    void Delete() { delete this; }

protected:
    CException() = default;
    CException(const CException&) = default;
    CException& operator=(const CException&) = default;
};

// Copies a text into a caller's buffer of capacity characters, cut and
// terminated; nothing is written when the capacity is 0.
void CopyErrorText(const char* source, char* text, uint32_t capacity);

}  // namespace kv
