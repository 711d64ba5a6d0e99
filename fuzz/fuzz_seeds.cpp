// Writes the seed inputs of every fuzz target under the folder it is given,
// one subfolder a target, each emptied first: images, templates, template
// texts, BMP files and finger image records made from the fingerprint images
// of the data folder (and from one drawn image, so that every target has
// seeds where the data folder is absent). With FINGERS, only that many fingers
// of each set are used (a quicker start for short runs).
//
//   fuzz_seeds OUTPUT_FOLDER [FINGERS]
#include "kvoptical.h"
#include "records/finger_image_record.h"
#include "service/service_message.h"
#include "support/synthetic_finger.h"
#include "support/test_data.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

class SeedWriter {
public:
    explicit SeedWriter(fs::path root) : root_(std::move(root)) {}

    fs::path folder(const std::string& target) {
        const fs::path dir = root_ / target;
        if (counts_.emplace(target, 0).second) {
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
        return dir;
    }

    // The next free file name of a target's folder.
    std::string nextPath(const std::string& target) {
        const fs::path dir = folder(target);
        return (dir / ("seed-" + std::to_string(counts_[target]++))).string();
    }

    void write(const std::string& target, const Bytes& bytes) {
        std::ofstream out(nextPath(target), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    void report() const {
        for (const auto& [target, count] : counts_) std::printf("%s: %d seeds\n", target.c_str(), count);
    }

private:
    fs::path root_;
    std::map<std::string, int> counts_;
};

Bytes concatenated(std::initializer_list<const Bytes*> parts) {
    Bytes out;
    for (const Bytes* part : parts) out.insert(out.end(), part->begin(), part->end());
    return out;
}

Bytes templateText(const Bytes& featureTemplate) {
    Bytes text(KV_TEMPLATE_BASE64_CHARS);
    kvBase64Encode(featureTemplate.data(), KV_TEMPLATE_BYTES, text.data(), KV_TEMPLATE_BASE64_CHARS);
    return text;
}

// One finger: its impressions' images and the templates of those that gave one.
struct Finger {
    std::vector<Bytes> images;
    std::vector<Bytes> templates;
};

void addImage(Finger& finger, const Bytes& image) {
    finger.images.push_back(image);
    Bytes t(KV_TEMPLATE_BYTES);
    if (kvGetTz256(image.data(), t.data()) == 0) finger.templates.push_back(t);
}

// Impressions 1 to 3 of the first fingersPerSet fingers of every set of the
// data folder, a finger named by set and finger number.
std::vector<Finger> fingersOfTheData(int fingersPerSet) {
    std::map<std::string, Finger> byFinger;
    std::map<std::string, int> fingersOfSet;
    for (const std::string& path : kvtest::capturedImagePaths()) {  // sorted by set, finger, impression
        const fs::path p(path);
        const std::string set = p.parent_path().parent_path().filename().string();
        const std::string stem = p.stem().string();  // finger_impression
        const auto underscore = stem.find('_');
        if (underscore == std::string::npos || std::atoi(stem.c_str() + underscore + 1) > 3) continue;
        const std::string name = set + "/" + stem.substr(0, underscore);
        if (!byFinger.count(name) && fingersOfSet[set]++ >= fingersPerSet) continue;
        const auto image = kvtest::readPgm(path);
        if (!image || image->pixels.size() != KV_IMAGE_BYTES) continue;
        addImage(byFinger[name], image->pixels);
    }
    std::vector<Finger> fingers;
    for (auto& [name, finger] : byFinger) fingers.push_back(std::move(finger));
    return fingers;
}

void writeTemplateSeeds(SeedWriter& seeds, const std::vector<Finger>& fingers) {
    const Bytes* previousFirst = nullptr;
    for (const Finger& f : fingers) {
        const auto& t = f.templates;
        if (t.empty()) continue;
        seeds.write("base64", t[0]);
        seeds.write("base64", templateText(t[0]));
        if (t.size() >= 2) {  // a genuine pair
            seeds.write("match", concatenated({&t[0], &t[1]}));
            const Bytes texts[2] = {templateText(t[0]), templateText(t[1])};
            seeds.write("match_text", concatenated({&texts[0], &texts[1]}));
        }
        if (previousFirst) {  // an impostor pair
            seeds.write("match", concatenated({previousFirst, &t[0]}));
            const Bytes texts[2] = {templateText(*previousFirst), templateText(t[0])};
            seeds.write("match_text", concatenated({&texts[0], &texts[1]}));
        }
        if (previousFirst && t.size() >= 2) {  // this finger twice and another enrolled, this one searched
            const Bytes& probe = t[t.size() > 2 ? 2 : 0];
            seeds.write("gallery", concatenated({&t[1], previousFirst, &t[0], &probe}));
        }
        previousFirst = &t[0];
        const Bytes& second = t[t.size() > 1 ? 1 : 0];
        const Bytes& third = t[t.size() > 2 ? 2 : 0];
        seeds.write("enrol", concatenated({&t[0], &second, &third}));
        const Bytes texts[3] = {templateText(t[0]), templateText(second), templateText(third)};
        seeds.write("enrol_text", concatenated({&texts[0], &texts[1], &texts[2]}));
    }
}

void writeImageSeeds(SeedWriter& seeds, const std::vector<Finger>& fingers) {
    // Every first impression for the extraction; the first few also as BMP
    // files and finger image records, whose fuzzers need only a few.
    constexpr size_t kFileSeeds = 3;
    size_t files = 0;
    for (const Finger& f : fingers) {
        if (f.images.empty()) continue;
        const Bytes& image = f.images[0];
        seeds.write("extract", image);
        if (files++ >= kFileSeeds) continue;
        kvSaveBMP(seeds.nextPath("read_bmp").c_str(), image.data(), KV_IMAGE_WIDTH, KV_IMAGE_HEIGHT);
        Bytes record(KV_ISO_RECORD_BYTES);
        kv::buildFingerImageRecord(image.data(), record.data());
        seeds.write("record_to_file", record);
    }
}

// Small inputs that reach the other paths at once.
void writeSmallSeeds(SeedWriter& seeds, const Bytes& image) {
    for (const char* text : {"YWJj", "YQ==", "YR==", "Y===", "YW J", "QUJDRA=="})
        seeds.write("base64", Bytes(text, text + std::string(text).size()));

    // A 16 x 8 corner of the image, a top-down header, and rows of width 0.
    Bytes corner(16 * 8);
    for (size_t r = 0; r < 8; ++r) std::copy_n(&image[r * KV_IMAGE_WIDTH], 16, &corner[r * 16]);
    kvSaveBMP(seeds.nextPath("read_bmp").c_str(), corner.data(), 16, 8);
    kvSaveBMP(seeds.nextPath("read_bmp").c_str(), corner.data(), 16, -8);
    kvSaveBMP(seeds.nextPath("read_bmp").c_str(), corner.data(), 0, 8);

    // A record header for a 16 x 8 image, followed by the corner.
    Bytes record(46);
    kv::WriteFingerImageHeader(record.data(), 500, 16, 8);
    record.insert(record.end(), corner.begin(), corner.end());
    seeds.write("record_to_file", record);
}

// Whole messages of the capture service: a request of each command (for the
// request target, after its first byte, whose low bit asks for a whole
// message), and replies with a status, a device count and data of the sizes
// the requests expect, one longer than the image and one longer than the data
// field.
void writeServiceSeeds(SeedWriter& seeds) {
    const uint32_t commands[] = {kv::kServiceGetDeviceNum, kv::kServiceGetImage, kv::kServiceCancelGetImage,
                                 kv::kServiceGetDeviceVersion, kv::kServiceGetDeviceSerial,
                                 kv::kServiceGetDeviceLogo};
    for (uint32_t command : commands) {
        kv::ServiceMessage message{};
        message.command = command;
        message.deviceIndex = 1;
        message.dataLength = command == kv::kServiceGetImage ? KV_IMAGE_BYTES : 0;
        Bytes request(1 + 32, 1);
        std::memcpy(request.data() + 1, &message, 32);
        seeds.write("service_request", request);
    }
    for (uint32_t length : {0u, 8u, 20u, 24u, uint32_t{KV_IMAGE_BYTES}, KV_IMAGE_BYTES + 1u, 0xFFFFFFFFu}) {
        auto reply = std::make_unique<kv::ServiceMessage>();
        std::memset(reply.get(), 0, sizeof *reply);
        reply->deviceCount = 2;
        reply->dataLength = length;
        std::memset(reply->data, 0x42, sizeof reply->data);
        const auto* bytes = reinterpret_cast<const uint8_t*>(reply.get());
        seeds.write("service_reply", Bytes(bytes, bytes + sizeof *reply));
    }
    kv::ServiceMessage failed{};
    failed.status = KV_ERR_TIMEOUT;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&failed);
    seeds.write("service_reply", Bytes(bytes, bytes + 32));
}

}  // namespace

int main(int argc, char** argv) {
    const int fingersPerSet = argc == 3 ? std::atoi(argv[2]) : 1000;
    if ((argc != 2 && argc != 3) || fingersPerSet < 0) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [FINGERS]\n", argv[0]);
        return 2;
    }
    SeedWriter seeds{fs::path(argv[1])};
    std::vector<Finger> fingers = fingersOfTheData(fingersPerSet);
    if (fingers.empty()) std::printf("fingerprint images not found at %s; drawn image only\n", KV_TEST_DATA_DIR);
    Finger drawn;
    const Bytes synthetic = kvtest::syntheticFingerprint();
    addImage(drawn, synthetic);
    fingers.push_back(drawn);

    writeTemplateSeeds(seeds, fingers);
    writeImageSeeds(seeds, fingers);
    writeSmallSeeds(seeds, synthetic);
    writeServiceSeeds(seeds);
    seeds.report();
    return 0;
}
