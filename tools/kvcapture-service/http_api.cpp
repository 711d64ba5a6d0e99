/*
 * Serves the capture library over HTTP with JSON replies: LimitedServer caps connections per
 * client address and records each connection's socket in a thread-local, a pre-routing check
 * enforces header size, Host and Origin rules and answers preflights, and routes hand each request
 * to a Server handler. A capture runs the blocking captureFollowed through DeviceAccess, while an
 * EventObserver publishes its frames and prompts to CaptureEvents and a watcher thread cancels it
 * if the client's socket dies. The events route streams those events as server-sent events. Enrol,
 * verify and identify work on Base64 template texts; verify and identify answer 403 unless
 * matching is allowed. start must succeed before stop does anything.
 */
#include "http_api.h"

#include "capture_events.h"
#include "client_capture.h"
#include "png_image.h"

#include "algorithm/features/feature_template.h"
#include "device/rotate180.h"
#include "kvoptical.h"
#include "kvoptical_gallery.h"
#include "records/base64.h"
#include "records/finger_image_record.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kvservice {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Passed to set_payload_max_length in setUp, so httplib refuses a longer body before any handler
// runs.
constexpr size_t kMaxBodyBytes = 1 << 20;          // identify: about 2 800 templates
// checkRequest counts each header as name plus value plus 4 bytes, and refuses a total above this
// with 431.
constexpr size_t kMaxHeaderBytes = 8 * 1024;       // all header lines together
constexpr size_t kMaxHeaderCount = 64;
// The upper bound of a capture's timeLimitMs, ten minutes; 0 is allowed and means no limit.
constexpr int32_t kMaxTimeLimitMs = 10 * 60 * 1000;
constexpr auto kPreviewInterval = std::chrono::milliseconds(200);  // at most 5 preview frames a second
// How long one call of the event-stream provider waits for an event before it checks for closing
// and keep-alive.
constexpr auto kEventWait = std::chrono::milliseconds(500);
// After this much silence the event stream writes a comment line, so the connection carries some
// traffic.
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
// How often the capture's watcher thread checks whether its client's socket is still alive.
constexpr auto kHangupPoll = std::chrono::milliseconds(100);
// The most gallery entries one identify request may carry; more are refused with 400.
constexpr int kMaxGalleryTemplates = 10000;

// The connection a worker thread serves, for the captures that must notice
// their client going away.
thread_local socket_t t_connection = INVALID_SOCKET;
// Set by the pre-routing handler and read by the logger, which run on the same worker thread; the
// logger clears the flag, so a request that never reached pre-routing gets no duration from an
// earlier one.
thread_local Clock::time_point t_requestStart;
thread_local bool t_requestTimed = false;

// Sizes the string with base64EncodedLength, then encodes into its buffer in place.
std::string base64(const uint8_t* bytes, size_t length) {
    std::string text(static_cast<size_t>(kv::base64EncodedLength(static_cast<uint32_t>(length))), '\0');
    kv::base64Encode(bytes, static_cast<uint32_t>(length), reinterpret_cast<uint8_t*>(text.data()),
                     static_cast<uint32_t>(text.size()));
    return text;
}

std::string base64(const std::string& bytes) {
    return base64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// A template's 344-character text, decoded; nullopt for anything else.
std::optional<std::array<uint8_t, KV_TEMPLATE_BYTES>> decodeTemplateText(const Json& value) {
    // A non-string, a text of the wrong length, or one that does not decode to exactly
    // KV_TEMPLATE_BYTES bytes all yield nullopt.
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() != KV_TEMPLATE_BASE64_CHARS) return std::nullopt;
    std::array<uint8_t, KV_TEMPLATE_BYTES> bytes{};
    if (kvBase64Decode(reinterpret_cast<const unsigned char*>(text.data()), KV_TEMPLATE_BASE64_CHARS, bytes.data()) !=
        KV_TEMPLATE_BYTES)
        return std::nullopt;
    return bytes;
}

// Where a template position (template units) lies in the captured image: a
// template unit is 6/5 analysis pixels, and analysis pixel (c, r) samples
// the image at ((c + 4) * 107 / 64, (r + 1) * 107 / 64); the middle of the
// area a unit covers.
std::pair<double, double> templateToImage(int32_t x, int32_t y) {
    // The 0.1 moves to the middle of the unit. Example: x = y = 10 gives analysis 12.1, then image
    // x (12.1 + 4) * 107 / 64 ≈ 26.92 and y (12.1 + 1) * 107 / 64 ≈ 21.90.
    const double analysisX = x * 6.0 / 5.0 + 0.1;
    const double analysisY = y * 6.0 / 5.0 + 0.1;
    return {(analysisX + 4) * 107.0 / 64.0, (analysisY + 1) * 107.0 / 64.0};
}

Json minutiaeOf(const uint8_t* templateBytes) {
    kv::MinutiaSet set{};
    Json list = Json::array();
    // A template that does not decode gives an empty list rather than an error.
    if (!kv::decodeTemplate(templateBytes, set)) return list;
    for (int32_t i = 0; i < set.count; ++i) {
        const auto& minutia = set.minutiae[i];
        const auto [x, y] = templateToImage(minutia.x, minutia.y);
        // Rounds coordinates to one decimal: 26.917 becomes 26.9.
        list.push_back({{"x", std::round(x * 10) / 10},
                        {"y", std::round(y * 10) / 10},
                        {"direction", minutia.direction},
                        {"type", minutia.type == kv::kBifurcation ? "bifurcation" : "ending"}});
    }
    return list;
}

// Every answer is JSON with the library's result code (null where the
// library has no say) and its text.
void answer(httplib::Response& res, int status, Json body) {
    // Sets both the status and a JSON body with the application/json content type.
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// result defaults to JSON null, for refusals where the library gave no code.
void refuse(httplib::Response& res, int status, const std::string& message, Json result = nullptr) {
    answer(res, status, {{"result", result}, {"message", message}});
}

// The peer of a connection, for the limit of connections per client.
std::string peerOf(socket_t sock) {
    // Only the address counts, not the port, so all connections from one host share one limit;
    // when getpeername fails every such connection is counted under "?".
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
    std::string ip;
    int port = 0;
    httplib::detail::get_ip_and_port(address, length, ip, port);
    return ip;
}

// A capture's frames and messages, as events of its sensor.
class EventObserver : public kv::CaptureObserver {
public:
    EventObserver(CaptureEvents& events, int32_t index) : events_(events), index_(index) {}

    // Sends a preview frame at most once per kPreviewInterval, but every frame while a finger is
    // seen and not waiting for lift; with frames every 50 ms and no finger, one in four goes out.
    // lastPreview_ starts at the clock's epoch, so the first frame always qualifies. Nothing is
    // rotated or encoded unless the sensor has subscribers.
    void frameRead(const uint8_t* frame, bool fingerPresent, bool waitingForLift) override {
        const bool fingerSeen = fingerPresent && !waitingForLift;
        const auto now = Clock::now();
        if ((fingerSeen || now - lastPreview_ >= kPreviewInterval) && events_.hasSubscribers(index_)) {
            lastPreview_ = now;
            // The frame as the caller receives the image: turned.
            std::vector<uint8_t> turned(frame, frame + KV_IMAGE_BYTES);
            // Turned like the image in the capture reply, so previews and the final image face the
            // same way.
            kv::Rotate180(turned.data());
            const Json data = {{"sensor", index_},
                               {"finger", fingerPresent},
                               {"phase", waitingForLift ? "lift" : "finger"},
                               {"png", base64(greyPng(turned.data(), KV_IMAGE_WIDTH, KV_IMAGE_HEIGHT))}};
            events_.publish(index_, "frame", data.dump(), true);
        }
        // A "finger" event goes out for every frame with the finger seen, whether or not a preview
        // was sent.
        if (fingerSeen) events_.publish(index_, "finger", Json({{"sensor", index_}}).dump());
    }

    void message(const char* text) override {
        // An empty message is dropped; any other is sent as a "lift" event with its prompt
        // converted by liftPromptUtf8.
        if (*text) events_.publish(index_, "lift", Json({{"sensor", index_}, {"prompt", liftPromptUtf8(text)}}).dump());
    }

private:
    CaptureEvents& events_;
    const int32_t index_;
    Clock::time_point lastPreview_{};
};

}  // namespace

// cpp-httplib's server, with a limit of connections per client and the
// connection's socket known to the thread that serves it.
class LimitedServer : public httplib::Server {
public:
    LimitedServer(RequestLog& log, int maxPerClient) : log_(log), maxPerClient_(maxPerClient) {}

private:
    // Admission is decided under mutex_ before any byte is read. An admitted connection is served
    // by httplib's process_server_socket with t_connection set for its duration, so capture can
    // watch the socket; a refused one gets a fixed 503 written straight to the socket. Either way
    // the socket is shut down and closed here, and the count is released only for an admitted
    // connection.
    bool process_and_close_socket(socket_t sock) override {
        const std::string peer = peerOf(sock);
        bool admitted;
        {
            std::lock_guard lock(mutex_);
            // operator[] creates a zero count for a peer seen for the first time.
            admitted = connections_[peer] < maxPerClient_;
            if (admitted) ++connections_[peer];
        }
        bool result = false;
        if (admitted) {
            t_connection = sock;
            result = httplib::detail::process_server_socket(
                svr_sock_, sock, keep_alive_max_count_, keep_alive_timeout_sec_, read_timeout_sec_, read_timeout_usec_,
                write_timeout_sec_, write_timeout_usec_,
                [this](httplib::Stream& strm, bool closeConnection, bool& connectionClosed) {
                    return process_request(strm, closeConnection, connectionClosed, nullptr);
                });
            t_connection = INVALID_SOCKET;
        } else {
            // Refused before a byte of the request is read.
            static const std::string kBody = R"({"result":null,"message":"too many connections from this client"})";
            // Built once; Content-Length is taken from the body's own size.
            static const std::string kBusy = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                                             "Content-Length: " + std::to_string(kBody.size()) +
                                             "\r\nConnection: close\r\n\r\n" + kBody;
            httplib::detail::send_socket(sock, kBusy.data(), kBusy.size(), 0);
            log_.note("http: refused a connection from " + peer + ": " + std::to_string(maxPerClient_) +
                      " connections already");
        }
        httplib::detail::shutdown_socket(sock);
        httplib::detail::close_socket(sock);
        if (admitted) {
            std::lock_guard lock(mutex_);
            // Erasing at zero keeps the map to the peers that still hold connections.
            if (--connections_[peer] == 0) connections_.erase(peer);
        }
        return result;
    }

    RequestLog& log_;
    const int maxPerClient_;
    std::mutex mutex_;
    std::map<std::string, int> connections_;
};

// Holds all state of the running API; HttpApi owns it through a pointer, so its address stays
// fixed for the listener thread and handler lambdas that capture it.
struct HttpApi::Server {
    Server(DeviceAccess& devices, RequestLog& log, HttpOptions options)
        : devices(devices), log(log), options(std::move(options)), http(log, this->options.maxConnectionsPerClient) {}

    void setUp();
    bool checkRequest(const httplib::Request& req, httplib::Response& res);
    std::optional<int32_t> sensorIndex(const httplib::Request& req, httplib::Response& res);
    std::optional<Json> jsonBody(const httplib::Request& req, httplib::Response& res);

    void listSensors(httplib::Response& res);
    void capture(const httplib::Request& req, httplib::Response& res);
    void cancel(const httplib::Request& req, httplib::Response& res);
    void events(const httplib::Request& req, httplib::Response& res);
    void enrol(const httplib::Request& req, httplib::Response& res);
    void verify(const httplib::Request& req, httplib::Response& res);
    void identify(const httplib::Request& req, httplib::Response& res);

    DeviceAccess& devices;
    RequestLog& log;
    HttpOptions options;
    LimitedServer http;
    ListenAddress address;
    ActiveCaptures active;
    CaptureEvents captureEvents;
    std::atomic<bool> stopping{false};
    std::thread listener;
};

HttpApi::HttpApi(DeviceAccess& devices, RequestLog& log, HttpOptions options)
    : server_(std::make_unique<Server>(devices, log, std::move(options))) {}

HttpApi::~HttpApi() { stop(); }

std::string HttpApi::endpoint() const {
    // An IPv6 loopback host is bracketed so the port can follow it in the URL.
    const ListenAddress& address = server_->address;
    return "http://" + (address.host == "::1" ? std::string("[::1]") : address.host) + ":" +
           std::to_string(address.port);
}

// Validates the listen address and every allowed origin, installs the handlers, binds, then starts
// listening on its own thread. With port 0 the bound port is stored in address, since
// checkRequest's Host check compares against address.port.
bool HttpApi::start(std::string& error) {
    Server& server = *server_;
    const auto address = parseListenAddress(server.options.listen, error);
    if (!address) return false;
    for (const std::string& origin : server.options.allowedOrigins) {
        if (!isValidOrigin(origin)) {
            error = "--http-allow-origin " + origin +
                    ": an origin is scheme://host[:port] (http or https), without a path; \"*\" and \"null\" "
                    "are not allowed";
            return false;
        }
    }
    server.address = *address;
    server.setUp();
    if (address->port == 0) {
        server.address.port = server.http.bind_to_any_port(address->host);
        if (server.address.port <= 0) {
            error = "--http " + server.options.listen + ": cannot listen on " + address->host;
            return false;
        }
    } else if (!server.http.bind_to_port(address->host, address->port)) {
        error = "--http " + server.options.listen + ": cannot listen there (is the port in use?)";
        return false;
    }
    // listen_after_bind blocks until http.stop, so it runs on listener, which stop joins.
    server.listener = std::thread([&server] { server.http.listen_after_bind(); });
    std::string origins;
    for (const std::string& origin : server.options.allowedOrigins) origins += (origins.empty() ? "" : " ") + origin;
    server.log.note("web API on " + endpoint() + " for " +
                    (origins.empty() ? std::string("pages of the loopback") : "pages of " + origins) +
                    (server.options.allowMatching ? ", matching allowed" : ""));
    return true;
}

void HttpApi::stop() {
    Server& server = *server_;
    // Does nothing if start never launched the listener; exchange makes only the first call go on.
    if (!server.listener.joinable() || server.stopping.exchange(true)) return;
    // Closing active first makes later capture requests answer 503, so no capture begins while the
    // running ones are cancelled.
    server.active.close();
    server.captureEvents.close();
    for (int32_t index : server.active.running()) {
        server.log.note("http: stopping: cancelling the capture on index " + std::to_string(index));
        // Cancels until the index is gone from active.running(), which happens when the capture
        // handler calls active.end.
        cancelUntilEnded(server.devices, index, [&] {
            const std::vector<int32_t> running = server.active.running();
            return std::find(running.begin(), running.end(), index) == running.end();
        });
    }
    // The server is stopped only after the captures end, so handler threads blocked in captures
    // can return first.
    server.http.stop();
    server.listener.join();
}

void HttpApi::Server::setUp() {
    // httplib calls new_task_queue to build its worker pool; options.threads sets its size.
    http.new_task_queue = [threads = options.threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    http.set_payload_max_length(kMaxBodyBytes);
    // Five-second read and write timeouts; a keep-alive connection serves at most 100 requests and
    // closes after five idle seconds.
    http.set_read_timeout(5, 0);
    http.set_write_timeout(5, 0);
    http.set_keep_alive_max_count(100);
    http.set_keep_alive_timeout(5);
    http.set_tcp_nodelay(true);

    // Returning Handled makes httplib send the response checkRequest filled in, without running
    // any route.
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        t_requestStart = Clock::now();
        t_requestTimed = true;
        return checkRequest(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                      : httplib::Server::HandlerResponse::Handled;
    });
    // Fills a JSON body only where none was set, so handlers' own refusals keep their message,
    // while httplib's own errors, such as 404 for an unknown path, get the status text.
    http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) {
            const char* text = httplib::detail::status_message(res.status);
            answer(res, res.status, {{"result", nullptr}, {"message", text}});
        }
        return httplib::Server::HandlerResponse::Handled;
    }));
    // Any exception escaping a handler becomes a 500 JSON answer.
    http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        refuse(res, 500, "internal error");
    });
    http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        // One line per request: method, path, status, the library result if the handler set
        // X-Kv-Result, the peer, the Origin if any, and the duration.
        std::string line = "http " + req.method + " " + req.path + " " + std::to_string(res.status);
        if (res.has_header("X-Kv-Result")) line += " result " + res.get_header_value("X-Kv-Result");
        line += " from " + req.remote_addr + ":" + std::to_string(req.remote_port);
        if (req.has_header("Origin")) line += " origin " + req.get_header_value("Origin");
        if (t_requestTimed) {
            char duration[32];
            std::snprintf(duration, sizeof duration, " %.1f ms",
                          std::chrono::duration<double, std::milli>(Clock::now() - t_requestStart).count());
            line += duration;
            t_requestTimed = false;
        }
        log.note(line);
    });

    http.Get("/v1/sensors", [this](const httplib::Request&, httplib::Response& res) { listSensors(res); });
    http.Post(R"(/v1/sensors/([^/]+)/capture)",
              [this](const httplib::Request& req, httplib::Response& res) { capture(req, res); });
    http.Post(R"(/v1/sensors/([^/]+)/cancel)",
              [this](const httplib::Request& req, httplib::Response& res) { cancel(req, res); });
    http.Get(R"(/v1/sensors/([^/]+)/events)",
             [this](const httplib::Request& req, httplib::Response& res) { events(req, res); });
    http.Post("/v1/enrol", [this](const httplib::Request& req, httplib::Response& res) { enrol(req, res); });
    http.Post("/v1/verify", [this](const httplib::Request& req, httplib::Response& res) { verify(req, res); });
    http.Post("/v1/identify", [this](const httplib::Request& req, httplib::Response& res) { identify(req, res); });
}

// The rules every request passes before its handler: header size, Host,
// Origin, and the preflight of the pages allowed.
bool HttpApi::Server::checkRequest(const httplib::Request& req, httplib::Response& res) {
    size_t headerBytes = 0;
    size_t headerCount = 0;
    for (const auto& [name, value] : req.headers) {
        // The server's own notes of the connection are not the client's.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        headerBytes += name.size() + value.size() + 4;
        ++headerCount;
    }
    if (headerBytes > kMaxHeaderBytes || headerCount > kMaxHeaderCount) {
        refuse(res, 431, "the request's headers are too large");
        return false;
    }
    // Compared with the port actually bound, so it works when the port was chosen at start.
    if (!hostAllowed(req.get_header_value("Host"), address.port)) {
        refuse(res, 403, "the Host header must name this computer's loopback with the service's port");
        return false;
    }
    const bool fromPage = req.has_header("Origin");
    const std::string origin = req.get_header_value("Origin");
    if (fromPage && !originAllowed(origin, options.allowedOrigins)) {
        refuse(res, 403, "pages of this origin may not use the capture service");
        return false;
    }
    // Echoes the allowed origin rather than a wildcard; Vary keeps caches from reusing one
    // origin's answer for another, and X-Kv-Result is exposed so pages can read it.
    if (fromPage) {
        res.set_header("Access-Control-Allow-Origin", origin);
        res.set_header("Vary", "Origin");
        res.set_header("Access-Control-Expose-Headers", "X-Kv-Result");
    }
    // Preflights are answered here with 204, so no route needs an OPTIONS handler.
    if (req.method == "OPTIONS") {
        // The preflight of a page allowed (a request without Origin is no preflight).
        if (!fromPage) {
            refuse(res, 400, "a preflight needs an Origin");
            return false;
        }
        res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", "Content-Type");
        res.set_header("Access-Control-Max-Age", "600");
        // The private-network permission is granted only when the preflight asks for it.
        if (req.get_header_value("Access-Control-Request-Private-Network") == "true")
            res.set_header("Access-Control-Allow-Private-Network", "true");
        res.status = 204;
        return false;
    }
    return true;
}

// Accepts only one or two decimal digits, so stoi cannot throw or overflow: "7" and "07" give 7,
// while "100", "-1" or "x" stay -1 and get 404 with KV_ERR_BAD_INDEX. An index in range but at or
// beyond the device count gets 404 with KV_ERR_DEVICE.
std::optional<int32_t> HttpApi::Server::sensorIndex(const httplib::Request& req, httplib::Response& res) {
    const std::string text = req.matches[1];
    int32_t index = -1;
    if (!text.empty() && text.size() <= 2 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) index = std::stoi(text);
    if (index < 0 || index > 15) {
        refuse(res, 404, "unknown sensor: indexes are 0 to 15", KV_ERR_BAD_INDEX);
        return std::nullopt;
    }
    int32_t count = 0;
    if (devices.count(count) != 0 || index >= count) {
        refuse(res, 404, "no sensor at index " + text, KV_ERR_DEVICE);
        return std::nullopt;
    }
    return index;
}

std::optional<Json> HttpApi::Server::jsonBody(const httplib::Request& req, httplib::Response& res) {
    // An empty body counts as an empty object, so every field takes its default.
    if (req.body.empty()) return Json::object();
    // Parses without exceptions; bad JSON comes back discarded and is refused together with
    // non-objects.
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        refuse(res, 400, "the body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

void HttpApi::Server::listSensors(httplib::Response& res) {
    int32_t count = 0;
    const int32_t result = devices.count(count);
    // A failing count is reported as success with no sensors.
    if (result != 0) {
        // No sensor is no failure of the request.
        answer(res, 200, {{"result", 0}, {"message", "no sensor"}, {"count", 0}, {"sensors", Json::array()}});
        return;
    }
    Json sensors = Json::array();
    for (int32_t index = 0; index < count && index < 16; ++index) {
        uint8_t version[20] = {};
        uint8_t serial[8] = {};
        uint8_t logo[24] = {};
        Json sensor = {{"index", index}};
        // Each sensor takes three separate device requests; a failing one leaves its field null.
        const int32_t results[3] = {devices.version(index, version), devices.serial(index, serial),
                                    devices.logo(index, logo)};
        const char* names[3] = {"version", "serial", "logo"};
        const uint8_t* buffers[3] = {version, serial, logo};
        const size_t sizes[3] = {sizeof version, sizeof serial, sizeof logo};
        int32_t sensorResult = 0;
        for (int i = 0; i < 3; ++i) {
            if (results[i] == 0)
                sensor[names[i]] = bytesAsText(buffers[i], sizes[i]);
            else
                sensorResult = results[i], sensor[names[i]] = nullptr;
        }
        sensor["result"] = sensorResult;
        sensor["message"] = deviceResultText(sensorResult);
        sensors.push_back(sensor);
    }
    answer(res, 200, {{"result", 0}, {"message", "success"}, {"count", count}, {"sensors", sensors}});
}

void HttpApi::Server::capture(const httplib::Request& req, httplib::Response& res) {
    const auto index = sensorIndex(req, res);
    if (!index) return;
    const auto body = jsonBody(req, res);
    if (!body) return;
    int64_t timeLimitMs = 10000;
    bool waitForLift = false;
    int64_t language = 1;
    bool record = false;
    try {
        // value throws when a field is present with the wrong type; the catch turns that into a
        // 400.
        timeLimitMs = body->value("timeLimitMs", timeLimitMs);
        waitForLift = body->value("waitForLift", waitForLift);
        language = body->value("language", language);
        record = body->value("record", record);
    } catch (const Json::exception&) {
        refuse(res, 400, "timeLimitMs and language are integers, waitForLift and record true or false");
        return;
    }
    // Out of int32 range the language becomes 2, which selects English like any value but 1.
    if (language < INT32_MIN || language > INT32_MAX) language = 2;  // any value but 1 is English
    if (timeLimitMs < 0 || timeLimitMs > kMaxTimeLimitMs) {
        refuse(res, 400, "timeLimitMs is 0 (no limit) to " + std::to_string(kMaxTimeLimitMs));
        return;
    }
    // begin fails only once stop has closed active.
    if (!active.begin(*index)) {
        refuse(res, 503, "the service is stopping", KV_ERR_CANCELLED);
        return;
    }
    log.note("http: capture on index " + std::to_string(*index) + " waiting for a finger");
    captureEvents.publish(*index, "waiting",
                          Json({{"sensor", *index}, {"timeLimitMs", timeLimitMs}, {"waitForLift", waitForLift}}).dump());

    // A client that goes away wants no image: its capture is cancelled.
    const socket_t connection = t_connection;
    std::atomic<bool> finished{false};
    std::mutex waitMutex;
    std::condition_variable waitEnded;
    // Wakes every kHangupPoll or when finished is set; with no known socket it only waits. When
    // the socket is found dead it releases the lock and cancels until the capture reports
    // finished, then exits.
    std::thread watcher([&] {
        std::unique_lock lock(waitMutex);
        while (!finished) {
            waitEnded.wait_for(lock, kHangupPoll, [&] { return finished.load(); });
            if (finished || connection == INVALID_SOCKET || httplib::detail::is_socket_alive(connection)) continue;
            lock.unlock();
            log.note("http: the client of the capture on index " + std::to_string(*index) +
                     " went away: cancelling it");
            cancelUntilEnded(devices, *index, [&] { return finished.load(); });
            return;
        }
    });
    std::vector<uint8_t> image(KV_IMAGE_BYTES);
    EventObserver observer(captureEvents, *index);
    // Blocks until the capture ends by image, time limit, cancel or failure.
    const int32_t result =
        devices.captureFollowed(*index, image.data(), static_cast<int32_t>(timeLimitMs), waitForLift ? 1 : 0,
                                CaptureFollowing{static_cast<int32_t>(language), &observer});
    {
        // finished is set under waitMutex so the watcher cannot check it and then start waiting
        // just after the notify.
        std::lock_guard lock(waitMutex);
        finished = true;
    }
    waitEnded.notify_all();
    // The watcher holds references to this frame's locals, so it must be joined before they go out
    // of scope.
    watcher.join();
    // Ended only after the watcher has stopped cancelling, so stop's running() check sees the
    // capture over when it truly is.
    active.end(*index);

    // A "done" event goes out for every outcome, so subscribers learn of failures too.
    captureEvents.publish(*index, "done",
                          Json({{"sensor", *index}, {"result", result}, {"message", deviceResultText(result)}}).dump());
    res.set_header("X-Kv-Result", std::to_string(result));
    // A busy sensor is the only capture result answered with an HTTP error, 409; other library
    // failures are 200 with their result code.
    if (result == KV_ERR_BUSY) {
        refuse(res, 409, deviceResultText(result), result);
        return;
    }
    if (result != 0) {
        answer(res, 200, {{"result", result}, {"message", deviceResultText(result)}});
        return;
    }
    // The image as kvGetImage hands it over: turned.
    kv::Rotate180(image.data());
    uint8_t featureTemplate[KV_TEMPLATE_BYTES] = {};
    // Extraction runs on the turned image; a failure still returns the image, with a null
    // template.
    const int32_t extraction = kvGetTz256(image.data(), featureTemplate);
    Json templateJson = {{"result", extraction}, {"message", extractionResultText(extraction)}};
    if (extraction == 0) {
        kv::MinutiaSet set{};
        // Decoded here for the quality; minutiaeOf decodes the same template again for the
        // positions.
        kv::decodeTemplate(featureTemplate, set);
        templateJson["base64"] = base64(featureTemplate, sizeof featureTemplate);
        templateJson["quality"] = set.quality;
        templateJson["minutiae"] = minutiaeOf(featureTemplate);
    } else {
        templateJson["base64"] = nullptr;
    }
    Json reply = {{"result", 0},
                  {"message", deviceResultText(0)},
                  {"image",
                   {{"width", KV_IMAGE_WIDTH},
                    {"height", KV_IMAGE_HEIGHT},
                    {"png", base64(greyPng(image.data(), KV_IMAGE_WIDTH, KV_IMAGE_HEIGHT))}}},
                  {"template", templateJson}};
    // The finger image record is built only on request.
    if (record) {
        std::vector<uint8_t> recordBytes(KV_ISO_RECORD_BYTES);
        kv::buildFingerImageRecord(image.data(), recordBytes.data());
        reply["record"] = base64(recordBytes.data(), recordBytes.size());
    }
    answer(res, 200, reply);
}

void HttpApi::Server::cancel(const httplib::Request& req, httplib::Response& res) {
    const auto index = sensorIndex(req, res);
    if (!index) return;
    // Passed straight to the device even when no capture runs, so a cancel is never refused for
    // lack of one.
    const int32_t result = devices.cancel(*index);
    res.set_header("X-Kv-Result", std::to_string(result));
    // -11: no capture ran on the sensor; nothing to cancel is no failure.
    answer(res, 200,
           {{"result", result},
            {"message", result == KV_ERR_BUSY ? "no capture runs on this sensor" : deviceResultText(result)}});
}

void HttpApi::Server::events(const httplib::Request& req, httplib::Response& res) {
    const auto index = sensorIndex(req, res);
    if (!index) return;
    // httplib calls the provider below repeatedly until it returns false or the sink is done; the
    // second lambda unsubscribes when the stream ends for any reason.
    auto subscriber = captureEvents.subscribe(*index);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, subscriber, lastWrite = Clock::time_point{}, started = false](size_t, httplib::DataSink& sink) mutable {
            if (!started) {
                started = true;
                // The first call sends only the "ready" event; retry asks the page's EventSource
                // to reconnect after two seconds.
                const std::string hello = "retry: 2000\nevent: ready\ndata: " +
                                          Json({{"sensor", subscriber->index()}}).dump() + "\n\n";
                lastWrite = Clock::now();
                return sink.write(hello.data(), hello.size());
            }
            std::string event;
            // Each later call waits up to kEventWait for one event and writes it whole.
            if (subscriber->next(event, kEventWait)) {
                lastWrite = Clock::now();
                return sink.write(event.data(), event.size());
            }
            // A closed subscriber or a stopping service ends the stream cleanly.
            if (subscriber->closed() || stopping) {
                sink.done();
                return true;
            }
            if (Clock::now() - lastWrite >= kKeepAliveInterval) {
                lastWrite = Clock::now();
                static const char kComment[] = ": still here\n\n";
                return sink.write(kComment, sizeof kComment - 1);
            }
            // Nothing to say; a page that went away ends the stream.
            return sink.is_writable();
        },
        [this, subscriber](bool) { captureEvents.unsubscribe(subscriber); });
}

// Takes exactly three template texts and merges them with kvGetMB256 into one enrolled template.
void HttpApi::Server::enrol(const httplib::Request& req, httplib::Response& res) {
    const auto body = jsonBody(req, res);
    if (!body) return;
    const auto list = body->find("templates");
    std::vector<std::array<uint8_t, KV_TEMPLATE_BYTES>> templates;
    // The size is checked before decoding, so a list of four cannot pass by one entry failing to
    // decode.
    if (list != body->end() && list->is_array() && list->size() == 3)
        for (const Json& text : *list)
            if (auto decoded = decodeTemplateText(text)) templates.push_back(*decoded);
    if (templates.size() != 3) {
        refuse(res, 400, "templates: the texts of three feature templates (344 characters of Base64 each)");
        return;
    }
    uint8_t enrolled[KV_TEMPLATE_BYTES] = {};
    const int32_t result = kvGetMB256(templates[0].data(), templates[1].data(), templates[2].data(), enrolled);
    res.set_header("X-Kv-Result", std::to_string(result));
    // A merge failure is a library result, not a bad request, so it is answered with 200.
    if (result != 0) {
        answer(res, 200, {{"result", result}, {"message", "the three templates do not match one another"}});
        return;
    }
    answer(res, 200, {{"result", 0}, {"message", "success"}, {"template", base64(enrolled, sizeof enrolled)}});
}

void HttpApi::Server::verify(const httplib::Request& req, httplib::Response& res) {
    if (!options.allowMatching) {
        refuse(res, 403, "matching is off: the operator starts the service with --http-allow-matching");
        return;
    }
    const auto body = jsonBody(req, res);
    if (!body) return;
    // A missing field becomes null, which decodeTemplateText turns into nullopt.
    const auto enrolled = decodeTemplateText(body->value("enrolled", Json()));
    const auto probe = decodeTemplateText(body->value("probe", Json()));
    if (!enrolled || !probe) {
        refuse(res, 400, "enrolled and probe: template texts (344 characters of Base64 each)");
        return;
    }
    const int32_t result = kvFingerMatch256(enrolled->data(), probe->data(), 0);
    res.set_header("X-Kv-Result", std::to_string(result));
    // match is true only for result 0.
    answer(res, 200,
           {{"result", result}, {"match", result == 0}, {"message", result == 0 ? "match" : "no match"}});
}

void HttpApi::Server::identify(const httplib::Request& req, httplib::Response& res) {
    if (!options.allowMatching) {
        refuse(res, 403, "matching is off: the operator starts the service with --http-allow-matching");
        return;
    }
    const auto body = jsonBody(req, res);
    if (!body) return;
    const auto probe = decodeTemplateText(body->value("probe", Json()));
    int level = 3;
    int maxCandidates = 1;
    try {
        level = body->value("securityLevel", level);
        maxCandidates = body->value("maxCandidates", maxCandidates);
    } catch (const Json::exception&) {
        // A wrongly typed field sets an impossible level, so the combined check below refuses the
        // request.
        level = -1;
    }
    const auto gallery = body->find("gallery");
    if (!probe || gallery == body->end() || !gallery->is_array() || gallery->size() > kMaxGalleryTemplates ||
        level < 0 || level > KV_GALLERY_MAX_SECURITY_LEVEL || maxCandidates < 1 || maxCandidates > 100) {
        refuse(res, 400,
               "probe: a template text; gallery: up to " + std::to_string(kMaxGalleryTemplates) +
                   " {id, template}; securityLevel 0 to 5; maxCandidates 1 to 100");
        return;
    }
    // The deleter frees the gallery on every return below, including refusals in the loop.
    std::unique_ptr<KvGallery, void (*)(KvGallery*)> search(kvGalleryCreate(1), [](KvGallery* g) { kvGalleryDestroy(g); });
    if (!search) {
        refuse(res, 500, "no memory for the gallery");
        return;
    }
    for (const Json& entry : *gallery) {
        const auto enrolled = entry.is_object() ? decodeTemplateText(entry.value("template", Json())) : std::nullopt;
        const Json id = entry.is_object() ? entry.value("id", Json()) : Json();
        // The id must be an unsigned JSON number that fits 32 bits: -1 and 4294967296 are both
        // refused, as is any entry kvGalleryAdd rejects.
        if (!enrolled || !id.is_number_unsigned() || id.get<uint64_t>() > 0xFFFFFFFFu ||
            kvGalleryAdd(search.get(), id.get<unsigned>(), enrolled->data()) != 0) {
            refuse(res, 400, "every gallery entry is {id: 0 to 4294967295, unique; template: a readable template text}");
            return;
        }
    }
    // Room for maxCandidates results; found says how many were filled and is negative on failure.
    std::vector<unsigned> ids(static_cast<size_t>(maxCandidates));
    std::vector<int> scores(static_cast<size_t>(maxCandidates));
    const int found = kvGalleryIdentify(search.get(), probe->data(), level, maxCandidates, ids.data(), scores.data());
    if (found < 0) {
        refuse(res, 500, "the search failed");
        return;
    }
    Json candidates = Json::array();
    for (int i = 0; i < found; ++i) candidates.push_back({{"id", ids[static_cast<size_t>(i)]}, {"score", scores[static_cast<size_t>(i)]}});
    answer(res, 200,
           {{"result", 0}, {"message", found ? "found" : "nobody"}, {"candidates", candidates}});
}

}  // namespace kvservice
