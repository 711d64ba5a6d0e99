// The capture service's end of the pipe: several instances served at once,
// one request and one whole reply per connection. A capture waits as long as
// its client asked (or until cancelled), so each capture gets an instance of
// its own beside the others: the requests of other clients, a cancel above
// all, always find the usual number of instances free. On Windows a named pipe
// that refuses remote clients; elsewhere the Unix domain socket of
// service_endpoint.h, refusing clients of other users.
#pragma once

#include "client_capture.h"
#include "device_access.h"
#include "request_log.h"
#include "service/service_message.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvservice {

struct ServerOptions {
    int instances = 4;  // besides one per capture under way
    std::string pipeName = kv::kServicePipeName;
    std::string socketDirectory;  // not on Windows; empty for the user's runtime directory
};

class ServiceServer {
public:
    ServiceServer(DeviceAccess& devices, RequestLog& log, ServerOptions options);
    ~ServiceServer();
    ServiceServer(const ServiceServer&) = delete;
    ServiceServer& operator=(const ServiceServer&) = delete;

    // Makes the pipe or socket. false, with the reason, when it cannot (for
    // example because another service already serves it).
    bool listen(std::string& error);

    // Serves until stop(); returns when every instance has ended.
    void serve();

    // From any thread: takes no more connections, cancels the captures that
    // wait for a finger and lets the requests under way finish.
    void stop();

    // Where clients reach the service (for the log).
    const std::string& endpoint() const { return endpoint_; }

    // At most this many captures run at once: one per device index.
    static constexpr int kMaxCaptures = 16;

private:
    struct Platform;
    void startWorker();
    void worker(int instance);  // platform: serves one instance until stop or retirement
    void wakeWorkers();  // platform: ends every wait for a client or a request
    void removeEndpoint();
    // Answers one request that arrived whole or not, and logs it. true when
    // its worker was the spare of a capture and is to end after this
    // connection.
    bool respond(const uint8_t* request, size_t length, kv::ServiceMessage& reply, ClientWatch& watch);

    DeviceAccess& devices_;
    RequestLog& log_;
    ServerOptions options_;
    ActiveCaptures active_;
    std::atomic<bool> stopping_{false};
    std::mutex stopMutex_;  // held while a stop runs
    std::string endpoint_;
    std::unique_ptr<Platform> platform_;
    std::mutex workersMutex_;
    std::vector<std::thread> workers_;  // those not yet joined
    int workerCount_ = 0;               // those still serving
    int capturing_ = 0;                 // captures under way
    int nextInstance_ = 0;
};

}  // namespace kvservice
