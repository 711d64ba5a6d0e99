// A stand-in for the kernel below the Linux device backend: SCSI generic
// nodes that open or refuse to, answer the INQUIRY with an identity, and
// answer every other request from a script; a sysfs folder that lists them.
// Every request the backend makes is recorded as it was built.
#pragma once

#include "platform/linux/scsi_generic_system.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace kvtest {

// The outcome of one request as the kernel reports it.
struct SgAnswer {
    int ioctlErrno = 0;              // nonzero: the ioctl fails with it
    uint8_t status = 0;              // SCSI status byte
    uint16_t hostStatus = 0;
    uint16_t driverStatus = 0;
    std::vector<uint8_t> sense;      // returned in the sense buffer
    std::vector<uint8_t> data;       // data in; resid is what is left of dxfer_len
    bool residGiven = false;         // use resid below instead
    int resid = 0;

    static SgAnswer good(std::vector<uint8_t> bytes = {}) {
        SgAnswer answer;
        answer.data = std::move(bytes);
        return answer;
    }
};

// One SG_IO request as the backend built it.
struct SgRequest {
    std::string path;
    sg_io_hdr_t header;                 // its pointers refer to the caller's memory at the time
    std::vector<uint8_t> cdb;           // cmd_len bytes
    std::vector<uint8_t> dataOut;       // the bytes sent, for SG_DXFER_TO_DEV
};

struct FakeNode {
    int openErrno = 0;                  // nonzero: open fails with it
    std::vector<uint8_t> inquiry;       // the standard INQUIRY data
    std::deque<SgAnswer> script;        // answers to other requests; then a good one with no data
};

class FakeKernel final : public kv::platform::scsi_generic::SystemCalls {
public:
    int open(const char* path, int flags) override;
    int sgIo(int fd, sg_io_hdr_t* request) override;
    int close(int fd) override;

    std::map<std::string, FakeNode> nodes;  // by device path
    std::vector<SgRequest> requests;
    std::vector<int> openFlags;
    int openDescriptors() const { return static_cast<int>(open_.size()); }

private:
    std::map<int, std::string> open_;
    int nextFd_ = 3;
};

// The 36 bytes of INQUIRY data answering with identity (28 characters) from byte 8.
std::vector<uint8_t> inquiryData(const std::string& identity);

constexpr char kSensorIdentity[] = "      . Finger FlashDisk0100";
constexpr char kDiskIdentity[] = "ATA     Samsung SSD 870 1B6Q";

// A sysfs tree of SCSI generic nodes, in a folder of the test's own.
class FakeSysfs {
public:
    // root/class/scsi_generic/<name>/device/type holding type (none: no file).
    void addNode(const std::string& name, int type = 0);
    void addNodeWithoutType(const std::string& name);
    std::string root() const { return folder_.path().string(); }

private:
    TempDir folder_;
};

}  // namespace kvtest
