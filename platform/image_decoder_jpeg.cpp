// JPEG decoding for the image decoder: libjpeg from memory into an 8-bit grey or RGB bitmap,
// with the ICC profile reassembled from its APP2 chunks in sequence order (a broken chunk set
// leaves the image without a profile). Errors long-jump back through the per-call error
// manager of lv_fileio; its message hook also turns "premature end of data" into an error, so
// that a truncated file fails instead of decoding grey rows, and a progress hook ends files
// with more scans than any encoder writes. The frame that calls setjmp holds no object with a
// destructor: what outlives it lives in the caller's Job.
#include <jerror.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/fileio/jpeg_services.h"
#include "platform/image_decoder_internal.h"

namespace platform::decoder {
namespace {

using lv::fileio::IccChunkPlan;
using lv::fileio::JpegErrorManager;

// The progress manager first, so that the hook finds the reason from cinfo->progress.
struct ScanLimit {
    jpeg_progress_mgr pub;
    QString* reason;
};

struct Job {
    Bitmap bitmap;
    QByteArray icc;
    QString reason;
    std::vector<JSAMPROW> rows;
};

void fail_on_truncation(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) cinfo->err->error_exit(cinfo);
    if (level < 0) ++cinfo->err->num_warnings;
}

void limit_scans(j_common_ptr cinfo) {
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > kJpegMaxScans) {
            *reinterpret_cast<ScanLimit*>(cinfo->progress)->reason =
                QStringLiteral("JPEG: more than %1 scans").arg(kJpegMaxScans);
            cinfo->err->error_exit(cinfo);
        }
    }
}

// Outside the setjmp frame: everything here may allocate and throw.
bool take_profile(jpeg_saved_marker_ptr markers, Job& job) {
    try {
        auto plan = std::make_unique<IccChunkPlan>();
        const size_t total = lv::fileio::plan_icc_markers(markers, *plan);
        if (total == 0) return true;
        job.icc.resize(qsizetype(total));
        for (int s = 1; s <= plan->count; ++s)
            std::memcpy(job.icc.data() + plan->offset[s], plan->data[s], plan->length[s]);
        return true;
    } catch (...) {
        job.reason = QStringLiteral("JPEG: no memory for the ICC profile");
        return false;
    }
}

bool make_bitmap(const jpeg_decompress_struct& cinfo, Job& job) {
    job.bitmap = Bitmap::allocate(int(cinfo.output_width), int(cinfo.output_height),
                                  cinfo.output_components, 8);
    if (job.bitmap.isNull()) {
        job.reason = QStringLiteral("JPEG: no memory for %1 x %2 pixels")
                         .arg(cinfo.output_width)
                         .arg(cinfo.output_height);
        return false;
    }
    try {
        job.rows.resize(size_t(cinfo.rec_outbuf_height > 0 ? cinfo.rec_outbuf_height : 1));
    } catch (...) {
        job.reason = QStringLiteral("JPEG: no memory");
        return false;
    }
    return true;
}

bool refuse(Job& job, const QString& why) {
    job.reason = why;
    return false;
}

// The setjmp frame. Returns true with job.bitmap filled, or false with job.reason.
bool run(std::span<const uint8_t> bytes, Job& job) {
    ScanLimit scans{};
    scans.pub.progress_monitor = limit_scans;
    scans.reason = &job.reason;
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    cinfo.err = lv::fileio::jpeg_errors_init(err);
    err.pub.emit_message = fail_on_truncation;
    if (setjmp(err.jpeglib_erreur)) {
        if (job.reason.isEmpty()) {
            char text[JMSG_LENGTH_MAX] = {};
            err.pub.format_message(reinterpret_cast<j_common_ptr>(&cinfo), text);
            job.reason = QStringLiteral("JPEG: ") + QString::fromLatin1(text);
        }
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &scans.pub;
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);

    bool ok = true;
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
        ok = refuse(job, QStringLiteral("JPEG: CMYK images are not decoded"));
    else if (cinfo.num_components != 1 && cinfo.num_components != 3)
        ok = refuse(job, QStringLiteral("JPEG: %1 components").arg(cinfo.num_components));
    else if (!plausible_size(cinfo.image_width, cinfo.image_height, bytes.size(),
                             kJpegPixelsPerByte))
        ok = refuse(job, QStringLiteral("JPEG: %1 x %2 pixels cannot be held by %3 bytes")
                             .arg(cinfo.image_width)
                             .arg(cinfo.image_height)
                             .arg(bytes.size()));
    if (ok) {
        cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        ok = take_profile(cinfo.marker_list, job);
    }
    if (ok) {
        jpeg_start_decompress(&cinfo);
        ok = make_bitmap(cinfo, job);
    }
    if (ok) {
        const int rowsAtOnce = int(job.rows.size());
        while (ok && cinfo.output_scanline < cinfo.output_height) {
            const int first = int(cinfo.output_scanline);
            const int n = std::min(rowsAtOnce, int(cinfo.output_height) - first);
            for (int i = 0; i < n; ++i)
                job.rows[size_t(i)] = job.bitmap.row(first + i);
            if (jpeg_read_scanlines(&cinfo, job.rows.data(), JDIMENSION(n)) == 0)
                ok = refuse(job, QStringLiteral("JPEG: no data for row %1").arg(first));
        }
    }
    // The rows are all there; what follows the last scan does not matter.
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

}  // namespace

bool decode_jpeg(std::span<const uint8_t> bytes, Bitmap* out, QString* reason) {
    Job job{};
    const bool ok = run(bytes, job);
    if (!ok) {
        if (reason) *reason = job.reason;
        return false;
    }
    job.bitmap.setIccProfile(job.icc);
    *out = job.bitmap;
    return true;
}

}  // namespace platform::decoder
