/*
 * Keeps enrolled templates in a vector with an id-to-index map and scores a probe against all of
 * them on the worker pool. Both locking paths pass the gate mutex before the shared mutex.
 * Additions and removals take it exclusively; counts, size estimates and searches share it.
 * identify runs scoreAll, then filters by level, ranks and truncates.
 */
#include "algorithm/features/gallery.h"

#include "algorithm/features/matcher.h"
#include "algorithm/features/matcher_internal.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace kv {

namespace {

// Templates scored by one part of a search: enough that handing parts out
// costs little, few enough that the threads end close together.
constexpr std::size_t kTemplatesPerPart = 64;

// Higher score first, then lower id: id 3 score 80 comes before id 7 score 80, and both come
// before id 1 score 70.
bool ranksBefore(const GalleryCandidate& x, const GalleryCandidate& y) {
    return x.score != y.score ? x.score > y.score : x.id < y.id;
}

}  // namespace

Gallery::Gallery(int32_t threads) : pool_(std::max(threads, 1)) {}

std::shared_lock<std::shared_mutex> Gallery::lockShared() const {
    // The gate is released on return while the shared lock lives on, so it is held only while
    // waiting to acquire.
    std::lock_guard<std::mutex> gate(gate_);
    return std::shared_lock<std::shared_mutex>(mutex_);
}

std::unique_lock<std::shared_mutex> Gallery::lockAlone() {
    std::lock_guard<std::mutex> gate(gate_);
    return std::unique_lock<std::shared_mutex>(mutex_);
}

bool Gallery::add(uint32_t id, const uint8_t* enrolledTemplate) {
    Entry entry{id, {}};
    // Decoding happens before locking, so a refused template never touches the gallery or holds up
    // searches.
    if (!entry.enrolled.prepare(enrolledTemplate)) return false;
    auto lock = lockAlone();
    if (positions_.contains(id)) return false;
    entries_.push_back(std::move(entry));
    try {
        positions_.emplace(id, entries_.size() - 1);
    } catch (...) {
        entries_.pop_back();
        throw;
    }
    return true;
}

bool Gallery::remove(uint32_t id) {
    auto lock = lockAlone();
    const auto found = positions_.find(id);
    if (found == positions_.end()) return false;
    // The last entry takes the place of the removed one.
    const std::size_t position = found->second;
    positions_.erase(found);
    // Moving the last entry keeps removal constant-time but changes the order scoreAll reports.
    if (position + 1 != entries_.size()) {
        entries_[position] = std::move(entries_.back());
        positions_[entries_[position].id] = position;
    }
    entries_.pop_back();
    return true;
}

int32_t Gallery::count() const {
    auto lock = lockShared();
    return static_cast<int32_t>(entries_.size());
}

std::vector<GalleryCandidate> Gallery::scoreAll(const uint8_t* probe, int32_t floor) {
    const auto prepared = std::make_unique<ProbeTemplate>();
    prepared->prepare(probe);
    auto lock = lockShared();
    // Each part writes only its own slots of the presized result, so threads need no further
    // locking while the shared lock is held. 130 entries make 3 parts of 64, 64 and 2; an empty
    // gallery makes none.
    std::vector<GalleryCandidate> scored(entries_.size());
    const std::size_t parts = (entries_.size() + kTemplatesPerPart - 1) / kTemplatesPerPart;
    pool_.run(static_cast<int32_t>(parts), [&](int32_t part) {
        // One scratch per part, reused for each of its templates.
        ComparisonScratch scratch;
        scratch.reset();
        const std::size_t first = static_cast<std::size_t>(part) * kTemplatesPerPart;
        const std::size_t end = std::min(first + kTemplatesPerPart, entries_.size());
        for (std::size_t k = first; k < end; ++k)
            scored[k] = {entries_[k].id, matchPrepared(entries_[k].enrolled, *prepared, scratch, floor)};
    });
    return scored;
}

std::vector<GalleryCandidate> Gallery::identify(const uint8_t* probe, int32_t level, int32_t maxCandidates) {
    // A level keeps only the scores from its threshold up, which need
    // not be found exactly below it.
    std::vector<GalleryCandidate> candidates = scoreAll(probe, level == 0 ? 0 : securityThreshold(level));
    if (level != 0)
        std::erase_if(candidates, [level](const GalleryCandidate& c) { return matchDecision(c.score, level) == 0; });
    // A negative maxCandidates keeps nothing.
    const std::size_t kept = std::min(candidates.size(), static_cast<std::size_t>(std::max(maxCandidates, 0)));
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end(),
                      ranksBefore);
    candidates.resize(kept);
    return candidates;
}

std::size_t Gallery::memoryBytes() const {
    auto lock = lockShared();
    std::size_t bytes = entries_.capacity() * sizeof(Entry) +
                        positions_.size() * (sizeof(std::pair<const uint32_t, std::size_t>) + 2 * sizeof(void*)) +
                        positions_.bucket_count() * sizeof(void*);
    // Each template's inline size is already counted in the vector's capacity, so only what it
    // holds beyond that is added.
    for (const Entry& entry : entries_) bytes += entry.enrolled.memoryBytes() - sizeof(EnrolledTemplate);
    return bytes;
}

}  // namespace kv
