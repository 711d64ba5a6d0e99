// The capture flags of this process alone while the object lives. kvfp's
// simulated sensors belong to its own process, so a capture that another
// program runs on the same device index (the flags of the default object are
// shared by every process of the user) does not concern them.
#pragma once

#include "platform/posix/shared_capture_flags.h"

#include <string>

#include <unistd.h>

namespace kvfp {

class PrivateCaptureFlags {
public:
    PrivateCaptureFlags()
        : name_("/kvfp-capture-flags-" + std::to_string(getpid())),
          owned_(kv::platform::useCaptureFlagsObject(name_.c_str())) {}
    ~PrivateCaptureFlags() {
        if (owned_) kv::platform::removeCaptureFlagsObject(name_.c_str());
    }
    PrivateCaptureFlags(const PrivateCaptureFlags&) = delete;
    PrivateCaptureFlags& operator=(const PrivateCaptureFlags&) = delete;

private:
    std::string name_;
    bool owned_;
};

}  // namespace kvfp
