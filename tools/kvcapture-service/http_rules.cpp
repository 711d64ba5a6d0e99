#include "http_rules.h"

#include "device/capture.h"
#include "kvoptical.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace kvservice {

namespace {

// Lower-cases ASCII letters only; passing each char through unsigned char keeps bytes above 0x7F
// from reaching tolower as negative values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool allDigits(const std::string& text) {
    // False on the empty string, so an empty port never parses.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// 1 to 65535 (0 too when zeroAllowed); -1 otherwise.
int parsePort(const std::string& text, bool zeroAllowed) {
    // The five-digit limit keeps stoi from overflowing int, so "00080" gives 80 but "000080" is
    // refused.
    if (!allDigits(text) || text.size() > 5) return -1;
    const int port = std::stoi(text);
    // Example: "65536" passes the length check and is refused here; "0" is kept only for a listen
    // port, never in an Origin or Host header.
    if (port > 65535 || (port == 0 && !zeroAllowed)) return -1;
    return port;
}

struct OriginParts {
    std::string scheme;
    std::string host;  // IPv6 in brackets
    int port = -1;     // -1: none given
};

std::optional<OriginParts> splitOrigin(const std::string& origin) {
    const size_t separator = origin.find("://");
    if (separator == std::string::npos) return std::nullopt;
    OriginParts parts;
    parts.scheme = lower(origin.substr(0, separator));
    if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
    std::string rest = origin.substr(separator + 3);
    // Any of these characters after the scheme means a path, query, fragment, user info or white
    // space, none of which an origin may carry.
    if (rest.empty() || rest.find_first_of("/?#@ \t\\") != std::string::npos) return std::nullopt;
    size_t hostEnd;
    // A bracketed IPv6 host ends just after its ']', so the colons inside it are not taken for the
    // port separator.
    if (rest.front() == '[') {
        hostEnd = rest.find(']');
        if (hostEnd == std::string::npos) return std::nullopt;
        ++hostEnd;
    } else {
        hostEnd = rest.find(':');
        if (hostEnd == std::string::npos) hostEnd = rest.size();
    }
    parts.host = lower(rest.substr(0, hostEnd));
    if (parts.host.empty()) return std::nullopt;
    if (hostEnd < rest.size()) {
        // Anything but a colon right after ']', as in "[::1]x", is refused.
        if (rest[hostEnd] != ':') return std::nullopt;
        // An empty or zero port after the colon is refused too.
        parts.port = parsePort(rest.substr(hostEnd + 1), false);
        if (parts.port < 0) return std::nullopt;
    }
    // Only letters, digits, dots, hyphens, brackets and colons may form the host; underscores,
    // percent signs and other bytes are refused.
    for (char c : parts.host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '[' || c == ']' || c == ':'))
            return std::nullopt;
    return parts;
}

// Compared with a host that is already lower-cased, so "LOCALHOST" matches too.
bool isLoopbackHost(const std::string& host) { return host == "127.0.0.1" || host == "[::1]" || host == "localhost"; }

}  // namespace

std::optional<ListenAddress> parseListenAddress(const std::string& text, std::string& error) {
    ListenAddress address;
    std::string port = text;
    if (text.find(':') != std::string::npos) {
        // The last colon splits host from port, so "[::1]:8080" gives "[::1]" and "8080"; that
        // host is stored without its brackets.
        const size_t colon = text.rfind(':');
        const std::string host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host == "127.0.0.1") {
            address.host = "127.0.0.1";
        } else if (host == "[::1]") {
            address.host = "::1";
        } else {
            error = "--http " + text + ": the web API listens on the loopback only (127.0.0.1 or [::1])";
            return std::nullopt;
        }
    } else {
        // A bare port listens on the IPv4 loopback.
        address.host = "127.0.0.1";
    }
    address.port = parsePort(port, true);
    if (address.port < 0) {
        error = "--http " + text + ": the port must be a number from 0 (any free port) to 65535";
        return std::nullopt;
    }
    return address;
}

bool isValidOrigin(const std::string& origin) { return splitOrigin(origin).has_value(); }

bool isLoopbackOrigin(const std::string& origin) {
    const auto parts = splitOrigin(origin);
    return parts && isLoopbackHost(parts->host);
}

bool originAllowed(const std::string& origin, const std::vector<std::string>& allowedOrigins) {
    // With no list, any well-formed loopback origin on any port is allowed; once a list is given,
    // loopback pages must be on it too.
    if (allowedOrigins.empty()) return isLoopbackOrigin(origin);
    const std::string wanted = lower(origin);
    return std::any_of(allowedOrigins.begin(), allowedOrigins.end(),
                       [&](const std::string& allowed) { return lower(allowed) == wanted; });
}

bool hostAllowed(const std::string& host, int port) {
    const size_t colon = host.rfind(':');
    // A Host header without a port, or one that is only ":port", is refused.
    if (colon == std::string::npos || colon == 0) return false;
    const std::string name = lower(host.substr(0, colon));
    if (name != "127.0.0.1" && name != "[::1]" && name != "localhost") return false;
    return parsePort(host.substr(colon + 1), false) == port;
}

const char* deviceResultText(int32_t code) {
    switch (code) {
        case KV_OK: return "success";
        case KV_ERR_DEVICE: return "no sensor at this index, or it failed to open";
        case KV_ERR_CANCELLED: return "the capture was cancelled";
        case KV_ERR_TIMEOUT: return "no finger within the time limit, or the finger was not lifted within it";
        case -4: return "the sensor reported a failure";
        case KV_ERR_LIFT_READ: return "an image read failed while waiting for the finger to be lifted";
        case KV_ERR_BAD_INDEX: return "device index outside 0 to 15";
        case KV_ERR_BUSY: return "a capture already runs on this sensor";
        case KV_ERR_SERVICE_UNREACHABLE: return "the capture service is not reachable";
        case KV_ERR_SERVICE_NO_REPLY: return "the capture service did not reply";
        case KV_ERR_SERVICE_BAD_REQUEST: return "the capture service did not understand the request";
        // Any code not listed yields "unknown result", never a null pointer.
        default: return "unknown result";
    }
}

const char* extractionResultText(int32_t code) {
    switch (code) {
        case 0: return "success";
        case KV_TZ_TOO_LITTLE_FINGER: return "too little finger on the sensor";
        case KV_TZ_POOR_FEATURES: return "no usable minutiae, or too poor a quality";
        // Every other nonzero code is reported as a plain extraction failure.
        default: return "extraction failed";
    }
}

std::string liftPromptUtf8(const char* text) {
    // The library's prompt constant is matched by its exact bytes and replaced by a fixed UTF-8
    // literal; any other prompt is not transcoded but escaped byte by byte, and text must be a
    // non-null, NUL-terminated string.
    if (std::strcmp(text, kv::kLiftPromptChinese) == 0) return "\xE8\xAF\xB7\xE6\x8B\xBF\xE5\xBC\x80\xE6\x89\x8B\xE6\x8C\x87...";
    return bytesAsText(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

std::string bytesAsText(const uint8_t* bytes, size_t length) {
    while (length > 0 && bytes[length - 1] == 0) --length;
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        // The backslash is escaped as well, so the bytes of a literal "\x41" cannot pass for an
        // escaped byte: they come out as "\x5C" followed by "x41". Zero bytes inside the text,
        // unlike trailing ones, come out as \x00.
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '\\') {
            text += static_cast<char>(bytes[i]);
        } else {
            // Eight bytes hold "\xNN" and its terminator.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", bytes[i]);
            text += escaped;
        }
    }
    return text;
}

}  // namespace kvservice
