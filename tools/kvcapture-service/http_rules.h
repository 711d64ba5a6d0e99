// The rules of the web capture API that do not depend on the HTTP library:
// where it may listen, which Host and Origin headers it accepts, and the
// texts of the library's result codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvservice {

// What the command line asks of the web capture API.
struct HttpOptions {
    std::string listen;                       // "[ADDRESS:]PORT"; empty: no web API
    std::vector<std::string> allowedOrigins;  // --http-allow-origin, exactly as browsers send them
    bool allowMatching = false;               // /v1/verify and /v1/identify
    int maxConnectionsPerClient = 48;
    int threads = 64;
};

// A loopback address and a port: "127.0.0.1" or "::1" (written "[::1]").
struct ListenAddress {
    std::string host;  // "127.0.0.1" or "::1"
    int port = 0;      // 0: any free port
};

// Parses "PORT", "127.0.0.1:PORT" or "[::1]:PORT". Any other address is
// refused (the API is for pages of this computer only): nullopt with the reason.
std::optional<ListenAddress> parseListenAddress(const std::string& text, std::string& error);

// An origin as --http-allow-origin takes it: scheme "http" or "https", a
// host, an optional port, nothing else (no path, no "*", not "null").
bool isValidOrigin(const std::string& origin);

// A page served from this computer's loopback: http(s)://127.0.0.1, [::1] or
// localhost, on any port.
bool isLoopbackOrigin(const std::string& origin);

// Whether a request with this Origin header may use the API: every origin
// given with --http-allow-origin, or, when none is given, the loopback's own.
bool originAllowed(const std::string& origin, const std::vector<std::string>& allowedOrigins);

// The Host header must name the loopback (127.0.0.1, [::1] or localhost)
// with the service's own port: a page of another site whose name was made to
// resolve to 127.0.0.1 sends its own name and is refused.
bool hostAllowed(const std::string& host, int port);

// The reference's text of a device result code ("success", "capture
// cancelled", ...).
const char* deviceResultText(int32_t code);

// The text of kvGetTz256's result.
const char* extractionResultText(int32_t code);

// The lift prompt the library hands over, as UTF-8 (the Chinese prompt comes
// in GBK).
std::string liftPromptUtf8(const char* text);

// Bytes as text: printable ASCII kept, zero bytes at the end dropped, any
// other byte as \xNN.
std::string bytesAsText(const uint8_t* bytes, size_t length);

}  // namespace kvservice
