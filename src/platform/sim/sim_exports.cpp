// The scripting interface that only kvoptical_sim exports, over the
// simulated machine of the process. No exception leaves it.
#include "kvoptical_sim.h"
#include "platform/platform.h"
#include "platform/sim/simulated_machine.h"

#ifndef _WIN32
#include "platform/posix/shared_capture_flags.h"
#endif

#include <atomic>
#include <cstring>
#include <vector>

namespace {

using kv::sim::FingerTimeline;
using kv::sim::SimulatedSensor;

// Negative positions are rejected before the cast to size_t, where -1 would become a huge index.
// The machine returns null past the end and also for a disk that is not a sensor.
std::shared_ptr<SimulatedSensor> sensorAt(int position) {
    if (position < 0) return nullptr;
    return kv::sim::simulatedMachine().sensorAt(static_cast<size_t>(position));
}

// Runs change on the sensor's timeline: 0, or -1 when position names no sensor.
template <typename Change>
int changeTimeline(int position, Change change) {
    // The timeline is copied out, changed and written back through setTimeline, which also clears
    // the start time and the frame count, so any change restarts playback at the next frame read.
    // When change returns false the copy is dropped and the old timeline stays.
    try {
        std::shared_ptr<SimulatedSensor> sensor = sensorAt(position);
        if (!sensor) return -1;
        FingerTimeline timeline = sensor->timeline();
        if (!change(timeline)) return -1;
        sensor->setTimeline(std::move(timeline));
        return 0;
    } catch (...) {
        return -1;
    }
}

// Runs action on the sensor at position and returns its result, or -1 when there is no sensor
// there or anything throws.
template <typename Action>
int withSensor(int position, Action action) {
    try {
        std::shared_ptr<SimulatedSensor> sensor = sensorAt(position);
        if (!sensor) return -1;
        return action(*sensor);
    } catch (...) {
        return -1;
    }
}

// Returns action's result, turning any exception into -1 so that none crosses the C boundary.
template <typename Action>
int guarded(Action action) {
    try {
        return action();
    } catch (...) {
        return -1;
    }
}

}  // namespace

extern "C" {

KV_API void KV_STDCALL kvSimReset(void) {
    guarded([] {
        kv::sim::simulatedMachine().reset();
        return 0;
    });
}

KV_API int KV_STDCALL kvSimAddSensor(const char* revision) {
    return guarded([&] {
        kv::sim::SimulatedMachine& machine = kv::sim::simulatedMachine();
        // A null revision means the default, and addSensor appends, so the new sensor sits at the
        // disk count minus one: the third disk added is at position 2.
        machine.addSensor(revision ? revision : kv::sim::kSensorRevision);
        return static_cast<int>(machine.diskCount()) - 1;
    });
}

KV_API int KV_STDCALL kvSimAddDisk(const char* identity) {
    return guarded([&] {
        // addOrdinaryDisk pads the identity with spaces or cuts it to 28 characters; the result is
        // the new disk's position.
        return static_cast<int>(
            kv::sim::simulatedMachine().addOrdinaryDisk(identity ? identity : kv::sim::kOrdinaryDiskIdentity));
    });
}

KV_API int KV_STDCALL kvSimAddUnopenableDisk(void) {
    return guarded([] { return static_cast<int>(kv::sim::simulatedMachine().addUnopenableDisk()); });
}

KV_API int KV_STDCALL kvSimRemoveDisk(int position) {
    return guarded([&] {
        kv::sim::SimulatedMachine& machine = kv::sim::simulatedMachine();
        // Unlike removeDisk, which ignores bad positions, this reports them as -1. Later disks
        // move down one place.
        if (position < 0 || static_cast<uint32_t>(position) >= machine.diskCount()) return -1;
        machine.removeDisk(static_cast<size_t>(position));
        return 0;
    });
}

KV_API void KV_STDCALL kvSimUseSimulatedClock(int simulated) {
    kv::sim::simulatedMachine().useSimulatedClock(simulated != 0);
}

KV_API int KV_STDCALL kvSimClearTimeline(int position) {
    return withSensor(position, [](SimulatedSensor& sensor) {
        // The empty timeline also resets the start time and the count of frames sent.
        sensor.setTimeline(FingerTimeline());
        return 0;
    });
}

KV_API int KV_STDCALL kvSimAddNoFinger(int position, unsigned int durationMs) {
    return changeTimeline(position, [&](FingerTimeline& timeline) {
        timeline.noFinger(durationMs);
        return true;
    });
}

KV_API int KV_STDCALL kvSimAddFinger(int position, const unsigned char* image, unsigned int durationMs) {
    // image must hold KV_IMAGE_BYTES bytes, and they are copied now, so the caller may free it on
    // return.
    if (!image) return -1;
    return changeTimeline(position, [&](FingerTimeline& timeline) {
        timeline.finger(std::vector<uint8_t>(image, image + KV_IMAGE_BYTES), durationMs);
        return true;
    });
}

KV_API int KV_STDCALL kvSimAddFingerFile(int position, const char* path, unsigned int durationMs) {
    if (!path) return -1;
    return changeTimeline(position, [&](FingerTimeline& timeline) {
        // An unreadable file makes the lambda return false, so the result is -1 and the timeline
        // is left as it was.
        auto image = kv::sim::readFingerImageFile(path);
        if (!image) return false;
        timeline.finger(*image, durationMs);
        return true;
    });
}

KV_API int KV_STDCALL kvSimAddFingerGenerator(int position, KvSimImageGenerator generator, void* context,
                                              unsigned int durationMs) {
    if (!generator) return -1;
    return changeTimeline(position, [&](FingerTimeline& timeline) {
        // The step holds copies of the generator pointer and context and passes context back on
        // each call; whatever context points to stays the caller's.
        timeline.finger([generator, context](uint32_t msIntoStep, uint8_t* image) { generator(context, msIntoStep, image); },
                        durationMs);
        return true;
    });
}

KV_API int KV_STDCALL kvSimRepeatTimeline(int position, int repeat) {
    return changeTimeline(position, [&](FingerTimeline& timeline) {
        timeline.repeat(repeat != 0);
        return true;
    });
}

KV_API int KV_STDCALL kvSimFailWrites(int position, unsigned int count, unsigned int systemError) {
    return withSensor(position, [&](SimulatedSensor& sensor) {
        sensor.failWrites(count, systemError);
        return 0;
    });
}

KV_API int KV_STDCALL kvSimFailReplies(int position, unsigned int count, int fault) {
    // fault is cast straight to ReplyFault, so values outside the KV_SIM_ reply constants are
    // refused before they can become unnamed enumerators.
    if (fault < KV_SIM_NO_REPLY || fault > KV_SIM_FAILURE_STATUS) return -1;
    return withSensor(position, [&](SimulatedSensor& sensor) {
        sensor.failReplies(count, static_cast<kv::sim::ReplyFault>(fault));
        return 0;
    });
}

KV_API int KV_STDCALL kvSimFailFrames(int position, unsigned int count, int fault) {
    // Frame faults get the same range check before the cast to FrameFault.
    if (fault < KV_SIM_NO_FRAME || fault > KV_SIM_SHORT_FRAME) return -1;
    return withSensor(position, [&](SimulatedSensor& sensor) {
        sensor.failFrames(count, static_cast<kv::sim::FrameFault>(fault));
        return 0;
    });
}

KV_API int KV_STDCALL kvSimFramesSent(int position) {
    return withSensor(position, [](SimulatedSensor& sensor) { return static_cast<int>(sensor.framesSent()); });
}

KV_API int KV_STDCALL kvSimOutput(int position, int selector) {
    // Only selectors 1 and 2 are read back, though the sensor keeps three output slots.
    if (selector != 1 && selector != 2) return -1;
    return withSensor(position,
                      [&](SimulatedSensor& sensor) { return static_cast<int>(sensor.output(static_cast<uint16_t>(selector))); });
}

// flags must hold 32 bytes: bytes 0 to 15 get the cancel flags and bytes 16 to 31 the get-image
// flags. Each is loaded through atomic_ref because other threads may change them meanwhile.
KV_API void KV_STDCALL kvSimReadCaptureFlags(unsigned char* flags) {
    kv::platform::CaptureFlags& shared = kv::platform::captureFlags();
    for (int i = 0; i < 16; ++i) {
        flags[i] = std::atomic_ref<uint8_t>(shared.m_IsCancelGetImage[i]).load();
        flags[16 + i] = std::atomic_ref<uint8_t>(shared.m_IsGetFingerImage[i]).load();
    }
}

#ifndef _WIN32
// Returns 0 when useCaptureFlagsObject accepts the name, and -1 when it refuses or the name is
// null.
KV_API int KV_STDCALL kvSimUseCaptureFlags(const char* name) {
    if (!name) return -1;
    return kv::platform::useCaptureFlagsObject(name) ? 0 : -1;
}
#endif

}  // extern "C"
