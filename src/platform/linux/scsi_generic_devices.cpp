/*
 * Lists the SCSI generic nodes whose device reports a disk type. Each sysfs entry named sg<number>
 * has its peripheral type read from its device folder, and the kept nodes are sorted by number and
 * turned into /dev paths.
 */
#include "platform/linux/scsi_generic_devices.h"

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <utility>

namespace kv::platform::scsi_generic {

namespace {

// N of a name "sgN" (at most 9 digits, so that it fits), or nothing.
std::optional<uint32_t> nodeNumber(const std::string& name) {
    // Eleven characters allow "sg" plus nine digits, and 999999999 fits in 32 bits, so the number
    // cannot overflow; "sg12" gives 12, while "sg", "sg1a", "." and ".." give nothing.
    if (name.size() < 3 || name.size() > 11 || name.compare(0, 2, "sg") != 0) return std::nullopt;
    uint32_t number = 0;
    for (size_t i = 2; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        number = number * 10 + static_cast<uint32_t>(name[i] - '0');
    }
    return number;
}

bool isDiskType(int type) { return type == 0x00 || type == 0x07 || type == 0x0E || type == 0x14; }

// The peripheral device type the SCSI device of the node reports.
std::optional<int> peripheralType(const std::string& nodeFolder) {
    std::ifstream file(nodeFolder + "/device/type");
    int type = -1;
    // A missing or non-numeric type file leaves the node out.
    if (!(file >> type)) return std::nullopt;
    return type;
}

}  // namespace

std::vector<std::string> listDiskDevices(const std::string& root) {
    const std::string folder = root + "/class/scsi_generic";
    std::vector<std::pair<uint32_t, std::string>> nodes;
    if (DIR* directory = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(directory)) {
            const std::string name = entry->d_name;
            const std::optional<uint32_t> number = nodeNumber(name);
            if (!number) continue;
            const std::optional<int> type = peripheralType(folder + "/" + name);
            if (type && isDiskType(*type)) nodes.emplace_back(*number, name);
        }
        closedir(directory);
    }
    // The pairs sort by number first, so sg2 comes before sg10 whatever order readdir returned
    // them in.
    std::sort(nodes.begin(), nodes.end());
    std::vector<std::string> paths;
    paths.reserve(nodes.size());
    // The path keeps the name as listed, so "sg01" becomes /dev/sg01.
    for (const auto& node : nodes) paths.push_back("/dev/" + node.second);
    return paths;
}

}  // namespace kv::platform::scsi_generic
