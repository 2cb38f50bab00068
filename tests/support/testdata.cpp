/*
 * Locates the sample folder and returns an empty path whenever it is absent, so callers, and
 * testdata_file in turn, need only test for emptiness.
 */
#include "tests/support/testdata.h"

#include <cstdlib>
#include <system_error>

namespace lvtest {

std::filesystem::path testdata() {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (const char* env = std::getenv("LV_TESTDATA"); env && *env) {
        fs::path p(env);
        // A set variable that names no folder gives an empty path; the folder beside the source
        // root is then not tried.
        return fs::is_directory(p, ec) ? p : fs::path();
    }
    fs::path p = fs::path(LV_SOURCE_DIR) / ".." / "shared" / "testdata";
    if (!fs::is_directory(p, ec)) return {};
    return fs::weakly_canonical(p, ec);
}

std::filesystem::path testdata_file(const std::string& relative) {
    const auto root = testdata();
    return root.empty() ? root : root / relative;
}

}  // namespace lvtest
