// The TIFF tools beside the writer over one input: the tag finder, then the offset-array and
// strip readers driven by what the header reader reports, as a caller would. The input is
// handed over as an in-memory file, so the path-based tools read it without touching a disk.
// Sizes are capped so that a hostile header cannot make the target itself allocate gigabytes;
// the readers must stay inside the file and inside the buffers sized from their arguments.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "imaging/fileio/fileio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("tiff_tools", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 0 && ::write(fd, data, size) != ssize_t(size)) {
        ::close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint32_t count = 0, value = 0;
        for (int tag : {273, 278, 34675}) {
            const int64_t at = get_tif_tag(f, tag, &count, &value);
            LV_FUZZ_CHECK(at < 0 || uint64_t(at) + 12 <= size);
        }
        std::fclose(f);
    }

    ImageFileInfo info;
    const int order = getTiffInfo(path.c_str(), &info);
    const int32_t* w = info.words;
    const int64_t width = w[0], height = w[1], bits = w[2], spp = w[3], rps = w[7];
    if (order > 0 && width > 0 && height > 0 && spp > 0 && rps > 0 && width * spp <= 4096 &&
        height <= 4096) {
        const int64_t strips = (height + rps - 1) / rps;
        std::vector<uint32_t> offsets(size_t(strips), 0);
        const int n =
            arr_from_tiffOffset(path.c_str(), int(strips), uint32_t(w[5]), offsets.data());
        LV_FUZZ_CHECK(n <= std::max<int64_t>(strips, 1));
        const int band = 1, bandHeight = int(std::min<int64_t>(rps, 64));
        const int rowsWanted = bandHeight;
        std::vector<uint16_t> out(size_t(rowsWanted) * size_t(width * spp), 0);
        const int r =
            read_strip_tif(path.c_str(), band, bandHeight, int(width), rowsWanted, int(spp),
                           int(bits), int(rps), int(height), offsets.data(), order, out.data());
        LV_FUZZ_CHECK(r <= rowsWanted);
    }
    ::close(fd);
    return 0;
}
