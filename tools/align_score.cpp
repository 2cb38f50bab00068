// align-score: aligns hand-held sets made by the shared generator (generate.py) and prints,
// for every photo, the largest distance at the four frame corners between the aligner's
// chained transform and the known motion, with the largest of the set.
//
// Usage: align-score [--affine] [--threads N] [--high-bytes] DIR...
//   DIR is a folder of brk_*.jpg or brk_*.tif with meta.json beside them or in a folder above
//   (the shared set; <out>/2mp/shifted/tif16), or the generator's output folder <out>, in which
//   every <size>/shifted/{jpg,tif16} folder is scored. --high-bytes aligns a 16-bit set as its high
//   bytes.
// Exit status: 0 when every set was read and aligned, 1 otherwise, 2 usage.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "tests/support/hand_held_set.h"
#include "tools/tool_args.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    int perspective = 1;
    int threads = 8;
    bool highBytes = false;
};

bool score(const std::string& dir, const std::string& meta, const Options& o) {
    lvtest::HandHeldSet set;
    const std::string e = lvtest::load_hand_held_set(dir, meta, &set);
    if (!e.empty()) {
        std::printf("%s: %s\n", dir.c_str(), e.c_str());
        return false;
    }
    if (o.highBytes) set = lvtest::high_bytes(set);
    const int w = set.width, h = set.height;
    AlignmentPlan plan;
    const auto t0 = std::chrono::steady_clock::now();
    const int r = rt_align_plan(o.threads, int(0.1 * w), int(0.1 * h), o.perspective, set.count(),
                                w, h, set.spp, set.bits, false, set.photos.data(), nullptr, &plan);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s: %d photos, %d x %d, %d-bit, %s model, %.2f s\n", dir.c_str(), set.count(), w,
                h, set.bits, o.perspective ? "perspective" : "affine", secs);
    if (r < 0) {
        std::printf("  rt_align_plan failed: %d\n", r);
        return false;
    }
    const int ref = plan.order[0];
    double worst = 0;
    for (int k = 1; k < set.count(); ++k) {
        const int photo = plan.order[size_t(k)];
        double largest = 0;
        for (int c = 0; c < 4; ++c) {
            const float cx = (c & 1) ? float(w) : 0.0f, cy = (c & 2) ? float(h) : 0.0f;
            float x, y;
            plan_map_point(plan, k, cx, cy, &x, &y);
            const lvtest::Point t = set.truth(ref, photo, {cx, cy});
            largest = std::max(largest, std::hypot(x - t.x, y - t.y));
        }
        worst = std::max(worst, largest);
        std::printf("  %-16s  largest corner error %.3f px\n", set.names[size_t(photo)].c_str(),
                    largest);
    }
    std::printf("  reference %s; largest corner error of the set: %.3f px%s\n",
                set.names[size_t(ref)].c_str(), worst, plan.gaveUp ? " (alignment gave up)" : "");
    return true;
}

// meta.json for a folder of brk_* photos, or an empty string when the folder holds none.
std::string meta_for_photos(const std::string& dir) {
    bool photos = false;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        photos = photos || e.path().filename().string().rfind("brk_", 0) == 0;
    if (!photos) return {};
    fs::path p = fs::absolute(dir, ec);
    for (int up = 0; up < 4 && !p.empty(); ++up, p = p.parent_path())
        if (fs::exists(p / "meta.json")) return (p / "meta.json").string();
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const lvtool::Usage usage{
        "align-score", "usage: align-score [--affine] [--threads N] [--high-bytes] DIR...\n"};
    if (const int status = lvtool::screenArguments(
            argc, argv, usage, {{"--affine"}, {"--high-bytes"}, {"--threads", 1}});
        status >= 0)
        return status;
    Options o;
    std::vector<std::string> dirs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--affine")
            o.perspective = 0;
        else if (a == "--high-bytes")
            o.highBytes = true;
        else if (a == "--threads")
            o.threads = std::atoi(argv[++i]);
        else
            dirs.push_back(a);
    }
    if (dirs.empty()) return lvtool::usageError(usage, "no folder of photos given");
    bool ok = true;
    for (const std::string& d : dirs) {
        // A folder of photos: meta.json beside them or in a folder above (the generator's
        // <out>/<size>/shifted/<kind> layout).
        const std::string meta = meta_for_photos(d);
        if (!meta.empty()) {
            ok = score(d, meta, o) && ok;
            continue;
        }
        bool any = false;
        for (const char* size : {"2mp", "24mp"})
            for (const char* kind : {"jpg", "tif16"}) {
                const fs::path sub = fs::path(d) / size / "shifted" / kind;
                if (!fs::is_directory(sub)) continue;
                any = true;
                ok = score(sub.string(), (fs::path(d) / "meta.json").string(), o) && ok;
            }
        if (!any) {
            std::printf("%s: no photos with a meta.json, and no <size>/shifted/<kind> folders\n",
                        d.c_str());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
