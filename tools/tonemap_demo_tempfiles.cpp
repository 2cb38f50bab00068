// tonemap-demo --temp-files: the Details Enhancer's temporary-file mode against the in-memory
// run. The window scene goes to a Radiance file; each smoothing mode ("Light" as a plain run
// and on its large-image path, "Slider") renders it at 16 bits from memory and then with the
// mode on, from the file, through six temporary paths in a private folder; the demo reports
// whether the two outputs are identical byte for byte and whether the folder holds nothing
// but files at those six paths afterwards. The mode-on renders are written as 8-bit PPM.
#include <dirent.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imaging/fileio/fileio.h"
#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap.h"
#include "tests/support/rgbe_images.h"

namespace {

// The difference is taken on the monotonic clock. A negative nanosecond difference still comes out
// right: 2 s and -0.3e9 ns give 1.7 s.
double seconds_since(const timespec& t0) {
    timespec t1;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    return double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) * 1e-9;
}

// The high byte of each 16-bit sample.
bool write_ppm16_as_8(const std::string& path, const std::vector<uint8_t>& px, int w, int h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    // Reads px as native-order 16-bit samples, w*3 per row, so px must hold at least w*h*6 bytes.
    // render guarantees this by resizing its output.
    const uint16_t* s = reinterpret_cast<const uint16_t*>(px.data());
    std::vector<uint8_t> row(size_t(w) * 3);
    bool ok = true;
    for (int y = 0; y < h && ok; ++y) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t(s[size_t(y) * row.size() + i] >> 8);
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    return std::fclose(f) == 0 && ok;
}

// One render's return code, its duration in seconds, and the first w*h*6 bytes of its work buffer,
// which are read as 16-bit RGB.
struct Run {
    int rc = 0;
    double seconds = 0;
    std::vector<uint8_t> out;
};

// When paths is null, the source comes from memory and the thread count is set. Otherwise the
// entry gets the file name hdr and the six paths, and a null source. Both kinds of run share the
// defaults, with slot 16 set to mode.
Run render(float mode, int runMode, int w, int h, const uint8_t* source, const char* hdr,
           char* const paths[6]) {
    MethodSettings s{};
    def_param(kMethodDetailsEnhancer, &s);
    s[16] = mode;
    const DimParams d = lvtest::rgbe_dims(w, h, 16);
    int64_t plan[2];
    size_t total = 0;
    // total is the size of the work buffer, and the output is read back from the start of that
    // buffer.
    mem4enhancer(0, s.slot, plan, &total, d);
    std::vector<uint8_t> work(total, 0);
    std::vector<float> table(256);
    exp_lut(table.data(), -8);
    OptimParams o;
    init_optim_param(&o);
    o.runMode = runMode;
    if (paths) {
        o.tempFileMode = 1;
        o.sourceFile = const_cast<char*>(hdr);
        o.tempPath1 = paths[0];
        o.tempPath2 = paths[1];
        o.tempPath3 = paths[2];
        o.tempPath4 = paths[3];
        o.tempPath5 = paths[4];
        o.tempPath6 = paths[5];
    } else {
        // hardware_concurrency may return 0; the clamp turns that into 1 and holds the count
        // within 1..32.
        o.nbProc = int(std::clamp(std::thread::hardware_concurrency(), 1u, 32u));
    }
    LogLumStats stats{};
    Run r;
    timespec t0;
    // Only the enhancer call is timed.
    clock_gettime(CLOCK_MONOTONIC, &t0);
    r.rc = lv_tm_enhancer(0, s.slot, nullptr, &stats, table.data(), nullptr, d, o, nullptr,
                          paths ? nullptr : source, work.data());
    r.seconds = seconds_since(t0);
    // Resizing keeps the leading w*h*6 bytes (two bytes for each of three samples), or zero-fills
    // the rest if total was smaller.
    work.resize(size_t(w) * size_t(h) * 6);
    r.out = std::move(work);
    return r;
}

}  // namespace

// Returns 1 when the scene file or the folder cannot be created, or when any case fails, differs,
// leaves a file at another path or cannot be written as PPM. Otherwise it returns 0.
int temp_files_demo(const std::string& dir, const std::vector<uint8_t>& rgbe, int w, int h) {
    const std::string tag = std::to_string(w) + "x" + std::to_string(h);
    const std::string hdr = dir + "scene-" + tag + ".hdr";
    if (lv_io_rgbe_write(hdr.c_str(), w, h, nullptr, nullptr, rgbe.data()) != h) {
        std::fprintf(stderr, "cannot write %s\n", hdr.c_str());
        return 1;
    }
    std::string pattern = dir + "enhancer-temp-XXXXXX";
    // mkdtemp replaces XXXXXX in place, so pattern then holds the created folder's name.
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "cannot create a temporary folder in %s\n", dir.c_str());
        return 1;
    }
    const std::string tmp = pattern;
    std::string names[6];
    char* paths[6];
    for (int i = 0; i < 6; ++i) {
        names[i] = tmp + "/temp" + std::to_string(i + 1) + ".bin";
        // The paths point into the strings in names, so names must outlive every render call; both
        // last until the function returns.
        paths[i] = names[i].data();
    }
    std::printf("scene %s written to %s; temporary paths in %s\n", tag.c_str(), hdr.c_str(),
                tmp.c_str());

    int status = 0;
    struct Case {
        const char* name;
        float mode;
        int runMode;
    } cases[] = {{"light", 0.0f, 0}, {"light-large-image-path", 0.0f, 1}, {"slider", 1.0f, 0}};
    for (const Case& c : cases) {
        const Run mem = render(c.mode, c.runMode, w, h, rgbe.data(), nullptr, nullptr);
        const Run file = render(c.mode, c.runMode, w, h, nullptr, hdr.c_str(), paths);
        std::printf(
            "enhancer %-22s 16-bit: in memory %.3f s (rc %d), temporary files %.3f s (rc %d): ",
            c.name, mem.seconds, mem.rc, file.seconds, file.rc);
        // A return code of zero or below counts as failure, and the byte comparison and PPM output
        // are then skipped.
        if (mem.rc <= 0 || file.rc <= 0) {
            std::printf("FAILED\n");
            status = 1;
            continue;
        }
        size_t differ = 0;
        // Both outputs were resized to w*h*6 bytes, so indexing file.out by mem.out's size stays
        // in range.
        for (size_t i = 0; i < mem.out.size(); ++i)
            differ += mem.out[i] != file.out[i];
        if (differ == 0) {
            std::printf("identical, %zu bytes\n", mem.out.size());
        } else {
            std::printf("DIFFERENT in %zu of %zu bytes\n", differ, mem.out.size());
            status = 1;
        }
        const std::string ppm = dir + "enhancer-tempfiles-" + c.name + "-" + tag + ".ppm";
        if (!write_ppm16_as_8(ppm, file.out, w, h)) {
            std::fprintf(stderr, "cannot write %s\n", ppm.c_str());
            status = 1;
        }
    }

    // What the runs left in the temporary folder: files at the six paths, nothing else.
    std::vector<std::string> left, stray;
    // If the folder cannot be opened, both lists stay empty and the check reports no stray files.
    if (DIR* d = opendir(tmp.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            left.push_back(name);
            const std::string full = tmp + "/" + name;
            // Entries are compared as full paths, so a file counts as stray unless tmp + "/" +
            // name equals one of the six paths exactly.
            if (std::find(std::begin(names), std::end(names), full) == std::end(names))
                stray.push_back(name);
        }
        closedir(d);
    }
    // Sorting makes the listing independent of the order readdir returns.
    std::sort(left.begin(), left.end());
    std::printf("temporary folder holds %zu files:", left.size());
    for (const std::string& n : left)
        std::printf(" %s", n.c_str());
    std::printf("\n%s\n", stray.empty() ? "only files at the six temporary paths given"
                                        : "FILES AT OTHER PATHS in the temporary folder");
    if (!stray.empty()) status = 1;
    return status;
}
