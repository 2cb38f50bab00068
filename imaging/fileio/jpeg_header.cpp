// JPEG header reader and ICC profile reader over libjpeg, and the error exit shared by every
// JPEG wrapper. The ICC profile of a JPEG is split into APP2 chunks ("ICC_PROFILE\0", sequence
// number, chunk count, data) that may be stored in any order; they are reassembled in sequence
// order only when they form one complete, consistent set.
//
// The resolution is reported in dots per inch, the unit the saved files state: the JFIF
// density when its unit is the inch or the centimetre, else the resolution of the EXIF block
// (IFD0's XResolution with its ResolutionUnit), else 0, "not stated". A JFIF density of unit
// 0 is only an aspect ratio, and libjpeg reports such a density (1:1) for a file without
// JFIF header, as cameras write them.
//
// The library reports errors through the error exit, which long-jumps back to the wrapper.
// The jump target lives in each call's own error manager, so the wrappers are safe on any
// thread. The frames that call setjmp hold no object with a destructor, since longjmp would
// skip it.
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/input_file.h"
#include "imaging/core/status.h"
#include "imaging/fileio/fileio_internal.h"

namespace lv::fileio {
namespace {

void no_output(j_common_ptr) {}

// A stdio source that ends (with the fake end-of-image marker libjpeg's own stdio source
// gives at the end of a file) after kJpegHeaderReach bytes: only the markers before the first
// scan are read, but libjpeg skips any garbage between them.
struct BoundedFileSource {
    jpeg_source_mgr pub;
    FILE* file;
    uint64_t left;
    JOCTET buffer[4096];
};

void bounded_init(j_decompress_ptr) {}
void bounded_term(j_decompress_ptr) {}

boolean bounded_fill(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<BoundedFileSource*>(cinfo->src);
    size_t n = 0;
    if (src->left > 0) {
        const size_t want = src->left < sizeof src->buffer ? size_t(src->left) : sizeof src->buffer;
        n = std::fread(src->buffer, 1, want, src->file);
        src->left -= n;
    }
    if (n == 0) {
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    return TRUE;
}

void bounded_skip(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr* src = cinfo->src;
    if (count <= 0) return;
    while (size_t(count) > src->bytes_in_buffer) {
        count -= long(src->bytes_in_buffer);
        bounded_fill(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

void bounded_file_src(j_decompress_ptr cinfo, BoundedFileSource* src, FILE* file) {
    src->pub.init_source = bounded_init;
    src->pub.fill_input_buffer = bounded_fill;
    src->pub.skip_input_data = bounded_skip;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = bounded_term;
    src->pub.next_input_byte = nullptr;
    src->pub.bytes_in_buffer = 0;
    src->file = file;
    src->left = kJpegHeaderReach;
    cinfo->src = &src->pub;
}

// The resolution in dots per inch that the JFIF header or else the first EXIF block states;
// 0 and 0 when neither does.
void stated_resolution(const jpeg_decompress_struct& cinfo, int32_t& x, int32_t& y) {
    // Density unit 1 is the inch, 2 the centimetre.
    if (cinfo.density_unit == 1 || cinfo.density_unit == 2) {
        const double unitsPerInch = cinfo.density_unit == 2 ? 2.54 : 1.0;
        x = stated_dpi(cinfo.X_density, unitsPerInch);
        y = stated_dpi(cinfo.Y_density, unitsPerInch);
        if (x > 0) return;
    }
    x = y = 0;
    static const uint8_t kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};
    for (auto m = cinfo.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= sizeof kExifId &&
            std::memcmp(m->data, kExifId, sizeof kExifId) == 0) {
            exif_dpi({m->data + sizeof kExifId, m->data_length - sizeof kExifId}, x, y);
            return;
        }
    }
}

// One pass over the header. Fills info (when given) and copies the profile into buf (when
// given and it fits). Returns 8 with info, the profile length without, or -3.
int read_jpeg_header(const JpegSource& src, ImageFileInfo* info, uint8_t* buf, size_t capacity,
                     const char* who) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    BoundedFileSource fileSource;
    cinfo.err = jpeg_errors_init(err);
    if (setjmp(err.jpeglib_erreur)) {
        std::fprintf(stderr, "jpeglib call from %s returned an error\n", who);
        jpeg_destroy_decompress(&cinfo);
        return -3;
    }
    jpeg_create_decompress(&cinfo);
    if (src.file)
        bounded_file_src(&cinfo, &fileSource, src.file);
    else
        jpeg_mem_src(&cinfo, src.mem.data(), static_cast<unsigned long>(src.mem.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    if (info) jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);

    int result;
    if (info) {
        jpeg_calc_output_dimensions(&cinfo);
        info->words[0] = int32_t(cinfo.image_width);
        info->words[1] = int32_t(cinfo.image_height);
        info->words[2] = cinfo.output_components;
        info->words[3] = 8;
        stated_resolution(cinfo, info->words[4], info->words[5]);
    }
    // Big (about 6 KiB) but plain data; kept off the stack of the setjmp frame.
    auto* plan = new (std::nothrow) IccChunkPlan;
    const size_t total = plan ? plan_icc_markers(cinfo.marker_list, *plan) : 0;
    if (info) {
        if (total > 0) info->words[6] = int32_t(total);
        result = 8;
    } else {
        result = 0;
        if (total > 0 && total <= capacity && buf) {
            for (int s = 1; s <= plan->count; ++s)
                std::memcpy(buf + plan->offset[s], plan->data[s], plan->length[s]);
            result = int(total);
        }
    }
    delete plan;
    jpeg_destroy_decompress(&cinfo);
    return result;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

}  // namespace

jpeg_error_mgr* jpeg_errors_init(JpegErrorManager& err) {
    jpeg_error_mgr* pub = jpeg_std_error(&err.pub);
    pub->error_exit = gere_jpeglib_erreur;
    pub->output_message = no_output;
    return pub;
}

size_t plan_icc_chunks(std::span<const App2Marker> markers, IccChunkPlan& plan) {
    static const uint8_t kTag[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    plan = IccChunkPlan{};
    bool seen[256] = {};
    int count = -1;
    for (const App2Marker& m : markers) {
        if (m.length < 14 || std::memcmp(m.data, kTag, 12) != 0) continue;
        int seq = m.data[12];
        const int n = m.data[13];
        if (count < 0)
            count = n;
        else if (n != count)
            return 0;
        if (seq == 0 && count == 1) seq = 1;
        if (seq == 0 || seq > count || seen[seq]) return 0;
        seen[seq] = true;
        plan.data[seq] = m.data + 14;
        plan.length[seq] = m.length - 14;
    }
    if (count <= 0) return 0;
    size_t total = 0;
    for (int s = 1; s <= count; ++s) {
        if (!seen[s]) return 0;
        plan.offset[s] = total;
        total += plan.length[s];
    }
    if (total == 0 || total > kMaxIccProfileBytes) return 0;
    plan.count = count;
    plan.total = total;
    return total;
}

size_t plan_icc_markers(jpeg_saved_marker_ptr list, IccChunkPlan& plan) {
    std::vector<App2Marker> markers;
    for (auto m = list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 2) markers.push_back({m->data, m->data_length});
    return plan_icc_chunks(markers, plan);
}

int jpeg_info(const JpegSource& src, ImageFileInfo* info) {
    return read_jpeg_header(src, info, nullptr, 0, "infojpg");
}

int jpeg_profile(const JpegSource& src, uint8_t* buf, size_t capacity) {
    return read_jpeg_header(src, nullptr, buf, capacity, "jpg_profile");
}

}  // namespace lv::fileio

void gere_jpeglib_erreur(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<lv::fileio::JpegErrorManager*>(cinfo->err);
    longjmp(err->jpeglib_erreur, 1);
}

int infojpg(const char* path, ImageFileInfo* info) {
    if (!info) return kErrOpen;
    lv::fileio::FilePtr f(open_input_stream(path));
    if (!f) return kErrOpen;
    return lv::fileio::jpeg_info({f.get(), {}}, info);
}

int jpg_profile(const char* path, uint8_t* buf, size_t capacity) {
    lv::fileio::FilePtr f(open_input_stream(path));
    if (!f) return kErrOpen;
    return lv::fileio::jpeg_profile({f.get(), {}}, buf, capacity);
}
