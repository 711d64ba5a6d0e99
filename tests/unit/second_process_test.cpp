// The library used by two processes at once: the test program starts a second
// program that loads the same library and works alongside it.
#include "kvoptical.h"
#include "support/child_process.h"
#include "support/synthetic_finger.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

TEST(SecondProcess, ExtractsTheSameTemplateAsThisProcessMeanwhile) {
    kvtest::TempDir dir;
    const std::string out = dir.file("child.tz");
    kvtest::ChildProcess child(kvtest::testChildProgram(), {"extract-synthetic", out});
    ASSERT_TRUE(child.started()) << kvtest::testChildProgram();

    const std::vector<uint8_t> image = kvtest::syntheticFingerprint();
    std::array<unsigned char, KV_TEMPLATE_BYTES> mine{};
    ASSERT_EQ(kvGetTz256(image.data(), mine.data()), 0);

    ASSERT_EQ(child.wait(120000), 0);
    const std::vector<uint8_t> theirs = kvtest::readFileBytes(out);
    ASSERT_EQ(theirs.size(), mine.size());
    EXPECT_TRUE(std::equal(mine.begin(), mine.end(), theirs.begin()));
}

TEST(SecondProcess, AnUnknownCommandEndsWithItsOwnStatus) {
    kvtest::ChildProcess child(kvtest::testChildProgram(), {"no-such-command"});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(120000), 2);
}

}  // namespace
