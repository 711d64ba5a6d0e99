// The SCSI generic devices that Linux presents as disks, as the Windows disk
// interface class lists them: read from sysfs, in a stable order.
#pragma once

#include <string>
#include <vector>

namespace kv::platform::scsi_generic {

// The device paths "/dev/sgN" of the nodes under root/class/scsi_generic
// whose SCSI device is a disk (peripheral types 0 direct access, 7 optical
// memory, 0x0E reduced block commands, 0x14 zoned block), in increasing N.
// Entries that are not named sg<number>, or whose type cannot be read, are
// not listed. Empty when the folder is missing (no SCSI generic driver).
std::vector<std::string> listDiskDevices(const std::string& root);

}  // namespace kv::platform::scsi_generic
