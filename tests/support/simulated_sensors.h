// A fixture for tests of the device code in this process: a simulated
// computer without disks on the simulated clock, module settings at their
// initial values, and the capture flags of the tested indexes cleared.
#pragma once

#include "platform/sim/simulated_machine.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kvtest {

class SimulatedSensorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    kv::sim::SimulatedMachine& machine() { return kv::sim::simulatedMachine(); }

    // A sensor at the end of the disk list, showing the given timeline.
    std::shared_ptr<kv::sim::SimulatedSensor> addSensor(kv::sim::FingerTimeline timeline = {});

private:
    // A failing direct route asks the capture service: none answers here.
    ServiceEndpointSandbox noService_;
};

// A 256 x 304 image the finger presence test reads as a finger.
const std::vector<uint8_t>& fingerImage();

// Another finger (the first one turned upside down).
const std::vector<uint8_t>& otherFingerImage();

// Whether a captured image is that finger: the simulated sensor's frame keeps
// rows 3, 7, ..., 303 of a finger image exactly through the resampling.
bool capturedFinger(const std::vector<uint8_t>& captured, const std::vector<uint8_t>& finger);

}  // namespace kvtest
