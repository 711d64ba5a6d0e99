// A folder of captured images named <finger>_<impression>.pgm, extracted
// image by image, with what each extraction gave.
#pragma once

#include "evaluation.h"
#include "template_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvfp {

struct SampleResult {
    std::string path;
    SampleName name;
    int32_t result = 0;             // of the extraction: 0, 1 or 2
    TemplateBytes templateBytes{};  // all zero unless result is 0
    int32_t foregroundPercent = 0;
    // From minutiae detection on the thinned image, when the pipeline got
    // that far (also when the template was then refused).
    bool detected = false;
    int32_t minutiae = 0;
    int32_t quality = 0;
    int32_t endings = 0;
    int32_t bifurcations = 0;
};

struct SampleSet {
    std::string name;    // the set's name: the folder, or its parent for .../256x304
    std::string folder;
    std::vector<SampleResult> samples;  // sorted by finger and impression
    std::vector<std::string> ignored;   // files of the folder not named <finger>_<impression>.pgm
};

// A progress bar on standard error, drawn only when that is a terminal.
class ProgressBar {
public:
    explicit ProgressBar(std::size_t total);
    ~ProgressBar();
    void advance(const std::string& label);

private:
    void draw();
    std::size_t total_;
    std::size_t done_ = 0;
    std::string label_;
    bool enabled_;
};

// The images of a folder, in order, without extracting them. ToolError when
// the folder is missing or holds none.
SampleSet listSampleSet(const std::string& folder);

// Extracts every image of the set (advancing the bar once per image).
void extractSampleSet(SampleSet& set, ProgressBar& progress);

}  // namespace kvfp
