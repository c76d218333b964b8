// Runs a fuzz target's entry point on stored inputs, without libFuzzer: the test
// build replays every seed and every kept finding with this driver.
//
//   fuzz_<name> DIR-OR-FILE...
//
// A directory gives all its files (a missing one, such as the findings of a
// target that has none yet, gives none); the run fails when no input was found.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Inputs(const fs::path& argument) {
    if (!fs::is_directory(argument)) {
        return fs::exists(argument) ? std::vector<fs::path>{argument} : std::vector<fs::path>{};
    }
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(argument)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::ranges::sort(files);
    return files;
}

std::vector<std::uint8_t> ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::vector<fs::path> files = Inputs(argv[i]);
        for (const fs::path& file : files) {
            const std::vector<std::uint8_t> bytes = ReadAll(file);
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        }
        std::printf("%zu inputs from %s\n", files.size(), argv[i]);
        replayed += files.size();
    }
    if (replayed == 0) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    return 0;
}
