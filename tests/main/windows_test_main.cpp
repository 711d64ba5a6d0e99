// The main of the Windows test programs: GoogleTest with a result printer of
// our own. GoogleTest's default printer hands every failure and skip message
// to OutputDebugStringA, which raises an exception inside Wine; where 32-bit
// Wine runs under an emulator that exception takes the program down instead
// of being reported. This printer writes to standard output only, and ends
// with one line of counts named after the build.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdio>

namespace {

#ifdef _WIN64
constexpr const char* kBuildName = "win64";
#else
constexpr const char* kBuildName = "win32";
#endif

class PlainResultPrinter : public ::testing::EmptyTestEventListener {
public:
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (result.type() == ::testing::TestPartResult::kSuccess) return;
        std::printf("%s:%d: %s\n%s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
                    result.skipped() ? "Skipped" : "Failure", result.message());
        std::fflush(stdout);
    }

    void OnTestEnd(const ::testing::TestInfo& info) override {
        const ::testing::TestResult* result = info.result();
        if (result->Failed())
            std::printf("[  FAILED  ] %s.%s\n", info.test_suite_name(), info.name());
        else if (result->Skipped())
            std::printf("[  SKIPPED ] %s.%s\n", info.test_suite_name(), info.name());
        std::fflush(stdout);
    }

    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        std::printf("%s: %d passed, %d failed, %d skipped\n", kBuildName, unit.successful_test_count(),
                    unit.failed_test_count(), unit.skipped_test_count());
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new PlainResultPrinter);
    return RUN_ALL_TESTS();
}

#endif  // _WIN32
