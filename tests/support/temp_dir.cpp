/*
 * Creates a new directory under the system temporary directory. Its name is built from the running
 * test, a random value mixed with the clock, and a process-wide counter, and creation is retried
 * while the name is taken. The directory is removed recursively on destruction, and errors there
 * are ignored.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <random>

namespace kvtest {

namespace fs = std::filesystem;

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::string name = "kvoptical-test";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        name += '-';
        name += info->test_suite_name();
        name += '-';
        name += info->name();
    }
    // Everything except letters, digits and '-' becomes '_', so the test names form a single path
    // component.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
    std::random_device random;
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    for (;;) {
        const fs::path candidate = fs::temp_directory_path() / (name + '-' + std::to_string(random() ^ ticks) + '-' +
                                                                 std::to_string(counter++));
        std::error_code ec;
        // create_directory returns false with no error when the path already exists, so the loop
        // tries the next counter value; any real error throws instead.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
        if (ec) throw fs::filesystem_error("cannot create a test directory", candidate, ec);
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace kvtest
