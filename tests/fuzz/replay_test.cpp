// Every input the fuzzer ever found troublesome, replayed as an ordinary test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(KOSHADOW_FUZZ_SUITE, ReplayKeptInputs) {
    const std::filesystem::path dir = KOSHADOW_FUZZ_REGRESSIONS;
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // Subfolders and dot files are passed over, so neither is fed to the target as an input.
        if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
        std::ifstream f(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        // EXPECT lets the remaining inputs run after a nonzero return; the trace names the file.
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
        ++replayed;
    }
    RecordProperty("replayed", replayed);
}
