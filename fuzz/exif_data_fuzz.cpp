// getExifData in its three kinds (TIFF, JPEG, PSD) over the same bytes: every walk must end,
// and every block it records (thumbnail, IPTC, XMP) must lie inside the data, since the
// step-1 controller allocates and reads by these words.
#include "fuzz/fuzz_target.h"
#include "imaging/fileio/reader_cores.h"

namespace {

bool inside(int32_t position, int32_t length, size_t size) {
    if (position == 0 && length == 0) return true;
    return position >= 0 && length >= 0 && uint64_t(position) + uint64_t(length) <= size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lv::fileio;
    for (int kind : {kExifTiff, kExifJpeg, kExifPsd}) {
        ExifInfo info;
        ByteReader in({data, size});
        exif_data(in, kind, &info);
        LV_FUZZ_CHECK(inside(info.thumbnailPosition, info.thumbnailLength, size));
        LV_FUZZ_CHECK(inside(info.iptcPosition, info.iptcLength, size));
        LV_FUZZ_CHECK(inside(info.xmpPosition, info.xmpLength, size));
        LV_FUZZ_CHECK(info.model[63] == 0 && info.dateTime[19] == 0 && info.lens[63] == 0);
        LV_FUZZ_CHECK(info.gpsDate[10] == 0);
        ExifBuf buf{};
        GpsBuf gps{};
        metadataBufFromExifInfo(&info, &buf, &gps);
    }
    return 0;
}
