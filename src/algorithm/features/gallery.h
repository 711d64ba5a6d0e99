// A gallery of enrolled templates held in memory for one-to-many
// identification: every template scored against a probe, as matchTemplates
// scores (enrolled, probe), by the threads of a worker pool.
#pragma once

#include "algorithm/features/prepared_templates.h"
#include "algorithm/features/worker_pool.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace kv {

struct GalleryCandidate {
    uint32_t id;
    int32_t score;
};

class Gallery {
public:
    // Searches use `threads` threads, the caller's among them (at least 1).
    // Throws std::system_error when a thread cannot be started.
    explicit Gallery(int32_t threads);

    // False when the id is present already or decodeTemplate refuses the
    // template. Throws std::bad_alloc.
    bool add(uint32_t id, const uint8_t* enrolledTemplate);
    // False when the id is absent.
    bool remove(uint32_t id);
    int32_t count() const;

    // The candidates whose score the level keeps (level 0 every one, levels
    // 1 to 5 those matchDecision accepts), best score first, equal scores by
    // ascending id, at most maxCandidates of them. Throws std::bad_alloc.
    std::vector<GalleryCandidate> identify(const uint8_t* probe, int32_t level, int32_t maxCandidates);

    // The score of every enrolled template, in the gallery's order: exact
    // from `floor` up, and below `floor` for those whose score is (0 or 1:
    // every score exact).
    std::vector<GalleryCandidate> scoreAll(const uint8_t* probe, int32_t floor = 0);

    int32_t threads() const { return pool_.threads(); }
    // Bytes held for the enrolled templates.
    std::size_t memoryBytes() const;

private:
    std::shared_lock<std::shared_mutex> lockShared() const;
    std::unique_lock<std::shared_mutex> lockAlone();

    struct Entry {
        uint32_t id;
        EnrolledTemplate enrolled;
    };

    WorkerPool pool_;
    // Additions and removals take it alone, searches shared. A search
    // passes the gate to take its share, an addition or removal holds the
    // gate while it waits: searches that keep coming cannot keep it waiting.
    mutable std::shared_mutex mutex_;
    mutable std::mutex gate_;
    std::vector<Entry> entries_;
    std::unordered_map<uint32_t, std::size_t> positions_;  // id -> index in entries_
};

}  // namespace kv
