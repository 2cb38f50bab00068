// Replays saved inputs through a fuzz target without libFuzzer, so that the g++ test build
// runs every seed and every saved crash input. Arguments are files or folders (their regular
// files, in name order); "testdata:<folder>" names a folder of the real sample files, and the
// run is skipped (code 77) when the samples are absent.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"

namespace fs = std::filesystem;

namespace {

fs::path testdata_root() {
    if (const char* env = std::getenv("LV_TESTDATA"); env && *env) return env;
    return fs::path(LV_SOURCE_DIR) / ".." / "shared" / "testdata";
}

bool replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        fs::path path = arg;
        if (arg.rfind("testdata:", 0) == 0) {
            path = testdata_root() / arg.substr(9);
            std::error_code ec;
            if (!fs::is_directory(path, ec)) {
                std::printf("replay: %s absent; skipped\n", path.c_str());
                return 77;
            }
        }
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            std::vector<fs::path> files;
            for (const auto& e : fs::directory_iterator(path, ec))
                if (e.is_regular_file()) files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files)
                ok = replay(f) && ok, ++count;
        } else if (fs::exists(path, ec)) {
            ok = replay(path) && ok;
            ++count;
        }
    }
    std::printf("replay: %d inputs\n", count);
    return ok ? 0 : 1;
}
