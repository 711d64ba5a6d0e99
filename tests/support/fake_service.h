// A stand-in for the capture service inside a test: it offers the service's
// pipe (a named pipe on Windows, the Unix domain socket elsewhere), takes a
// given number of connections one after the other on a thread of its own,
// reads each request and answers it as the test says: with some bytes, or by
// closing without a reply.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

// Where the service's socket lives, for the length of one test: a private
// directory made the runtime directory of this process ($XDG_RUNTIME_DIR).
// Nothing on Windows, whose pipes belong to the Wine prefix of the build.
class ServiceEndpointSandbox {
public:
    ServiceEndpointSandbox();
    ~ServiceEndpointSandbox();
    ServiceEndpointSandbox(const ServiceEndpointSandbox&) = delete;
    ServiceEndpointSandbox& operator=(const ServiceEndpointSandbox&) = delete;

    const std::string& directory() const { return directory_; }

private:
    std::string directory_;
    std::optional<std::string> previous_;
};

class FakeService {
public:
    // The bytes to answer a request with; no value closes the connection
    // without a reply.
    using Answer = std::function<std::optional<std::vector<uint8_t>>(const std::vector<uint8_t>& request)>;

    FakeService(const std::string& pipeName, Answer answer, int connections = 1);
    ~FakeService();  // waits for the connections (ends the wait when a test failed early)
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    std::vector<std::vector<uint8_t>> requests() const;

private:
    void serve();
    void wakeListener();

    std::string pipeName_;
    Answer answer_;
    int connections_;
    intptr_t listener_ = -1;  // the socket, or the pipe instance waiting for a client
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> requests_;
    bool finished_ = false;
    std::thread thread_;
};

// A reply message: 82 216 bytes of zeros with the given status and data.
std::vector<uint8_t> serviceReply(int32_t status, uint32_t dataLength, const std::vector<uint8_t>& data = {},
                                  int32_t deviceCount = 0);

}  // namespace kvtest
