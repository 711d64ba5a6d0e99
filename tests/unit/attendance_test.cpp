// The sample attendance application, run in this process against the
// library on a simulated sensor that synthetic people come to: its whole
// demo scenario, its database, and its answers when no finger comes.
#include "attendance.h"
#include "finger_source.h"

#include "support/simulated_sensors.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The demo's seed: its five people enrol, verify and identify, and its
// stranger is refused (kvfp demo uses the same).
constexpr uint64_t kDemoSeed = 21;

class Attendance : public kvtest::SimulatedSensorTest {
protected:
    // Runs the application with the arguments after its name; its standard
    // output in transcript.
    int run(std::vector<std::string> arguments, std::string& transcript) {
        arguments.insert(arguments.begin(), {"attendance", "--db", dir.file("attendance.db")});
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::testing::internal::CaptureStdout();
        const int status = attendance_main(static_cast<int>(arguments.size()), argv.data());
        transcript = ::testing::internal::GetCapturedStdout();
        return status;
    }

    void comeInOrder(const std::string& fingers) {
        kvfinger::CaptureSequence sequence(source, kvfinger::parseFingerList(fingers), 600, 800);
        addSensor(sequence.wholeList());
    }

    std::string database() const {
        std::ifstream file(dir.file("attendance.db"), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    kvtest::TempDir dir;
    kvfinger::FingerSource source{kDemoSeed};
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Attendance, TheDemoEnrolsVerifiesAndIdentifiesEveryoneAndRefusesAStranger) {
    comeInOrder(kvfinger::fingerListText(kvfinger::attendanceDemoFingers(5)));
    std::string transcript;
    EXPECT_EQ(run({"demo", "--people", "5", dir.path().string()}, transcript), 0) << transcript;
    EXPECT_TRUE(contains(transcript, "== summary: enrolled 5 of 5, verified 5 of 5, identified 5 of 5, stranger "
                                     "refused, record exported"))
        << transcript;
    EXPECT_TRUE(contains(transcript, "sensors: 1\n")) << transcript;
    EXPECT_TRUE(contains(transcript, "identify: nobody recognised among 5 people")) << transcript;

    // One line per person: ID, name and the 344 characters of the template.
    std::istringstream lines(database());
    std::string line;
    int people = 0;
    while (std::getline(lines, line)) {
        ++people;
        const size_t nameAt = line.find('\t');
        const size_t textAt = line.find('\t', nameAt + 1);
        ASSERT_NE(textAt, std::string::npos) << line;
        EXPECT_EQ(line.substr(0, nameAt), "P00" + std::to_string(people));
        EXPECT_EQ(line.size() - textAt - 1, 344u) << line;
    }
    EXPECT_EQ(people, 5);
    for (const char* name : {"capture.fir", "capture.bmp", "capture-from-record.bmp"})
        EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "capture.fir"), 77878u);
}

TEST_F(Attendance, BadIdsAndNamesAreRefusedBeforeAnyCapture) {
    auto sensor = addSensor();
    const std::string longName(65, 'n');
    const std::vector<std::vector<std::string>> cases = {
        {"", "Name"},        {"a b", "Name"},  {"a\tb", "Name"}, {"../x", "Name"},
        {std::string(33, 'i'), "Name"}, {"P1", ""}, {"P1", "Tab\there"}, {"P1", "Line\nbreak"},
        {"P1", "Bell\a"},    {"P1", longName},
    };
    for (const auto& idAndName : cases) {
        std::string transcript;
        EXPECT_EQ(run({"enrol", idAndName[0], idAndName[1]}, transcript), 1) << idAndName[0] << " " << idAndName[1];
    }
    EXPECT_EQ(sensor->framesSent(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("attendance.db")));
}

TEST_F(Attendance, ADamagedDatabaseIsReadAroundAndItsDamageKept) {
    comeInOrder("1,1,1");
    std::string transcript;
    ASSERT_EQ(run({"enrol", "P1", "Émilie Dupont"}, transcript), 0) << transcript;
    const std::string good = database();
    ASSERT_EQ(good.size(), std::string("P1\tÉmilie Dupont\t").size() + 344 + 1);

    const std::string goodText = good.substr(good.rfind('\t') + 1, 344);
    const std::vector<std::string> damaged = {
        "garbage without fields",
        "P2\tCut short\t" + goodText.substr(0, 300),
        "P3\tNot Base64\t" + std::string(342, '*') + "==",
        "P1\tA second P1\t" + goodText,
        "bad id!\tName\t" + goodText,
        "P4\tToo\tmany\t" + goodText,
    };
    std::string file = good;
    for (const std::string& line : damaged) file += line + "\r\n";
    file += std::string(5000, 'x') + "\n";  // longer than any line the program writes
    file += "\n";
    std::ofstream(dir.file("attendance.db"), std::ios::binary) << file;

    ASSERT_EQ(run({"list"}, transcript), 0);
    EXPECT_TRUE(contains(transcript, "1 people enrolled")) << transcript;
    EXPECT_TRUE(contains(transcript, "P1\tÉmilie Dupont")) << transcript;

    // Removing the one good person rewrites the file: the damaged lines stay
    // (with the program's own line ends), the overlong one goes.
    ASSERT_EQ(run({"remove", "P1"}, transcript), 0) << transcript;
    std::string expected;
    for (const std::string& line : damaged) expected += line + "\n";
    EXPECT_EQ(database(), expected);
    EXPECT_FALSE(std::filesystem::exists(dir.file("attendance.db.new")));
}

TEST_F(Attendance, ResultCodesArePrintedInWords) {
    addSensor();  // nobody comes
    std::string transcript;
    EXPECT_EQ(run({"--time-limit", "1000", "identify"}, transcript), 1);
    EXPECT_TRUE(contains(transcript, "kvGetImage: -3 (time limit reached: no finger, or the finger was not lifted, in "
                                     "time)"))
        << transcript;

    machine().reset();
    machine().useSimulatedClock(true);  // no sensor at all, and no capture service
    EXPECT_EQ(run({"devices"}, transcript), 1);
    EXPECT_TRUE(contains(transcript, "kvGetDeviceNum: -12 (no sensor here, and the capture service is not reachable)"))
        << transcript;
    EXPECT_EQ(run({"verify", "nobody"}, transcript), 1);
    EXPECT_TRUE(contains(transcript, "verify nobody: not enrolled")) << transcript;
}

}  // namespace
