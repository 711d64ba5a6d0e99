/*
 * Holds the current calls and the sysfs root as process-wide state; KernelCalls passes each call
 * unchanged to the kernel and is the default.
 */
#include "platform/linux/scsi_generic_system.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kv::platform::scsi_generic {

namespace {

class KernelCalls final : public SystemCalls {
public:
    int open(const char* path, int flags) override { return ::open(path, flags); }
    int sgIo(int fd, sg_io_hdr_t* request) override { return ::ioctl(fd, SG_IO, request); }
    int close(int fd) override { return ::close(fd); }
};

KernelCalls kernelCalls;
SystemCalls* currentCalls = &kernelCalls;

const std::string kSysfsRoot = "/sys";
std::string currentRoot = kSysfsRoot;

}  // namespace

SystemCalls& systemCalls() { return *currentCalls; }

const std::string& sysfsRoot() { return currentRoot; }

// Null brings back the kernel calls and an empty root brings back "/sys", so neither getter ever
// yields a null or empty value.
void useSystemCalls(SystemCalls* calls) { currentCalls = calls ? calls : &kernelCalls; }

void useSysfsRoot(const std::string& root) { currentRoot = root.empty() ? kSysfsRoot : root; }

}  // namespace kv::platform::scsi_generic
