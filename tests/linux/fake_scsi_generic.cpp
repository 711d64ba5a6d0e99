/*
 * Stands in for the system calls of the Linux SCSI generic backend: open hands out descriptors
 * from 3 upward for paths listed in nodes, sgIo records each request as it was built and then
 * fills the caller's header from the node's INQUIRY data or the front of its script, and close
 * forgets the descriptor. Tests fill nodes first and read requests, openFlags and openDescriptors
 * afterwards. FakeSysfs writes the matching sysfs folders into a temporary directory, so the
 * backend's listing finds the same names.
 */
#include "linux/fake_scsi_generic.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kvtest {

int FakeKernel::open(const char* path, int flags) {
    // Flags are kept for every attempt, including the ones refused below.
    openFlags.push_back(flags);
    const auto node = nodes.find(path);
    if (node == nodes.end()) {
        errno = ENOENT;
        return -1;
    }
    if (node->second.openErrno != 0) {
        errno = node->second.openErrno;
        return -1;
    }
    // Descriptors are never reused: each successful open takes the next number.
    open_[nextFd_] = path;
    return nextFd_++;
}

int FakeKernel::sgIo(int fd, sg_io_hdr_t* request) {
    const auto opened = open_.find(fd);
    if (opened == open_.end()) {
        errno = EBADF;
        return -1;
    }
    // The request is recorded before it is answered, so failing ioctls show in requests too.
    SgRequest recorded;
    recorded.path = opened->second;
    recorded.header = *request;
    const auto* cdb = static_cast<const uint8_t*>(request->cmdp);
    recorded.cdb.assign(cdb, cdb + request->cmd_len);
    if (request->dxfer_direction == SG_DXFER_TO_DEV) {
        const auto* out = static_cast<const uint8_t*>(request->dxferp);
        recorded.dataOut.assign(out, out + request->dxfer_len);
    }
    requests.push_back(recorded);

    FakeNode& node = nodes[opened->second];
    SgAnswer answer;
    // Opcode 0x12 is answered from the node's INQUIRY data without touching the script. Other
    // blocks take the script's front, or a default good answer with no data once the script is
    // empty.
    if (cdb[0] == 0x12) {
        answer = SgAnswer::good(node.inquiry);
    } else if (!node.script.empty()) {
        answer = node.script.front();
        node.script.pop_front();
    }
    if (answer.ioctlErrno != 0) {
        errno = answer.ioctlErrno;
        return -1;
    }
    size_t moved = 0;
    if (request->dxfer_direction == SG_DXFER_FROM_DEV) {
        moved = std::min<size_t>(answer.data.size(), request->dxfer_len);
        if (moved) std::memcpy(request->dxferp, answer.data.data(), moved);
    } else if (request->dxfer_direction == SG_DXFER_TO_DEV) {
        moved = request->dxfer_len;
    }
    // Without a given resid, it is what was asked minus what moved: asking for 26 bytes with 10
    // bytes of data leaves resid 16.
    request->resid = answer.residGiven ? answer.resid : static_cast<int>(request->dxfer_len - moved);
    request->status = answer.status;
    // masked_status is the status shifted right one bit, so CHECK CONDITION 0x02 becomes 1.
    request->masked_status = static_cast<uint8_t>((answer.status >> 1) & 0x7F);
    request->host_status = answer.hostStatus;
    request->driver_status = answer.driverStatus;
    // Sense is cut to the caller's buffer size, and sb_len_wr tells how much was written.
    const size_t sense = std::min<size_t>(answer.sense.size(), request->mx_sb_len);
    if (sense) std::memcpy(request->sbp, answer.sense.data(), sense);
    request->sb_len_wr = static_cast<uint8_t>(sense);
    request->info = (answer.status | answer.hostStatus | answer.driverStatus) != 0 ? SG_INFO_CHECK : SG_INFO_OK;
    return 0;
}

int FakeKernel::close(int fd) {
    if (open_.erase(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

// Byte 4 holds 31 because 5 + 31 = 36 bytes; the 28-character identities fill bytes 8 through 35.
std::vector<uint8_t> inquiryData(const std::string& identity) {
    std::vector<uint8_t> data(36, 0);
    data[4] = 31;  // additional length
    std::copy(identity.begin(), identity.end(), data.begin() + 8);
    return data;
}

// The device folder gets no type file, so the listing meets a node of unknown type.
void FakeSysfs::addNodeWithoutType(const std::string& name) {
    std::filesystem::create_directories(folder_.path() / "class" / "scsi_generic" / name / "device");
}

void FakeSysfs::addNode(const std::string& name, int type) {
    addNodeWithoutType(name);
    std::ofstream(folder_.path() / "class" / "scsi_generic" / name / "device" / "type") << type << "\n";
}

}  // namespace kvtest
