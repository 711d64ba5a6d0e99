// What the Linux device backend asks of the kernel, behind one small
// interface: opening a SCSI generic node, the SG_IO request, closing, and the
// sysfs folder the nodes are listed in. The library always uses the kernel
// itself and /sys; tests put a stand-in of their own in its place, to see
// every request the backend builds and to answer it as a device would.
#pragma once

#include <scsi/sg.h>

#include <string>

namespace kv::platform::scsi_generic {

class SystemCalls {
public:
    virtual ~SystemCalls() = default;
    // open(2): a file descriptor, or -1 with errno set.
    virtual int open(const char* path, int flags) = 0;
    // ioctl(fd, SG_IO, request): 0, or -1 with errno set.
    virtual int sgIo(int fd, sg_io_hdr_t* request) = 0;
    // close(2).
    virtual int close(int fd) = 0;
};

// The calls the backend uses now.
SystemCalls& systemCalls();

// The sysfs root the devices are listed from ("/sys" unless replaced).
const std::string& sysfsRoot();

// Replaces the kernel and the sysfs root for the calls that follow; null and
// an empty root bring back the real ones. Not for use while a device call
// runs. Whatever the root, the backend opens only /dev/sg<number> nodes: the
// root decides which numbers are listed, never what path is opened.
void useSystemCalls(SystemCalls* calls);
void useSysfsRoot(const std::string& root);

}  // namespace kv::platform::scsi_generic
