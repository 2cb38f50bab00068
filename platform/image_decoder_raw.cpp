// Camera raw decoding for the image decoder: LVLibRaw over the caller's bytes, processed as a
// desktop raw viewer shows a photo (the camera's white balance, sRGB primaries and LibRaw's
// default BT.709 curve and brightness, 16 bits, the camera's orientation applied), plus the
// embedded preview (JPEG through our JPEG decoder, or LibRaw's RGB bitmap), turned the same
// way. A file whose raw data cannot be processed gives its preview alone; one whose declared
// sensor needs more pixels than its bytes can code, or on which LibRaw reports corrupt data,
// counts as such (a file stripped of its image data would otherwise decode to black or noise).
// A file whose header LibRaw would overflow while naming the camera (libraw_refusal) is
// refused before LibRaw sees it.
// Every LibRaw call is checked; its own error printing is off. LibRaw reads through a stream of
// ours with an I/O budget: some of its parsers loop on counts read from the file and would
// otherwise spin for billions of reads at the end of a forged file. Each thread keeps one
// LibRaw object and reuses it from file to file: a new one clears over a megabyte, which cost
// more than reading a small file.
#include <cstring>
#include <memory>
#include <new>

#include "imaging/fileio/byte_reader.h"
#include "imaging/fileio/lvlibraw.h"
#include "imaging/fileio/raw_rules.h"
#include "platform/image_decoder.h"
#include "platform/image_decoder_internal.h"

namespace platform::decoder {
namespace {

// Reads the caller's bytes for LibRaw, ending the call with LibRaw's I/O exception (which
// every LibRaw entry turns into an error code) once a budget is spent. A decode makes about
// one call a byte at most (the raw data's bit reader), and the sample cameras' headers take
// under two thousand; the budget allows many times that. A whole file is read at or past its
// end a few times at most (a stray offset, the bit reader's look-ahead), so far fewer such
// reads are allowed: a parser counting through entries that are not there ends soon.
class BoundedStream : public LibRaw_buffer_datastream {
  public:
    BoundedStream(std::span<const uint8_t> bytes)
        // LibRaw reads the buffer only; the cast is its API's.
        : LibRaw_buffer_datastream(const_cast<uint8_t*>(bytes.data()), bytes.size()),
          m_left(16 * uint64_t(bytes.size()) + kHeaderCalls),
          m_pastEndLeft(kPastEndReads) {}

    int read(void* ptr, size_t size, size_t count) override {
        spend(true);
        return LibRaw_buffer_datastream::read(ptr, size, count);
    }
    int seek(INT64 offset, int whence) override {
        spend(false);
        return LibRaw_buffer_datastream::seek(offset, whence);
    }
    char* gets(char* s, int size) override {
        spend(true);
        return LibRaw_buffer_datastream::gets(s, size);
    }
    int scanf_one(const char* fmt, void* value) override {
        spend(true);
        return LibRaw_buffer_datastream::scanf_one(fmt, value);
    }
    int get_char() override {
        spend(true);
        return LibRaw_buffer_datastream::get_char();
    }

  private:
    static constexpr uint64_t kHeaderCalls = uint64_t(1) << 16;
    static constexpr uint64_t kPastEndReads = 4096;

    void spend(bool reading) {
        if (m_left == 0) throw LIBRAW_EXCEPTION_IO_EOF;
        --m_left;
        if (reading && tell() >= size()) {
            if (m_pastEndLeft == 0) throw LIBRAW_EXCEPTION_IO_EOF;
            --m_pastEndLeft;
        }
    }
    uint64_t m_left;
    uint64_t m_pastEndLeft;
};

void count_data_error(void* counter, const char*, const int) {
    ++*static_cast<int*>(counter);
}

// out(row, col) = in(LibRaw's flip_index(row, col)): flip bit 4 transposes, 2 turns rows
// upside down, 1 mirrors columns, in that order.
Bitmap oriented(const Bitmap& in, int flip) {
    if ((flip & 7) == 0 || in.isNull()) return in;
    const bool swap = flip & 4;
    const int W = swap ? in.height() : in.width();
    const int H = swap ? in.width() : in.height();
    Bitmap out = Bitmap::allocate(W, H, in.samplesPerPixel(), in.bitsPerSample(), in.hasAlpha(),
                                  in.alphaFirst());
    if (out.isNull()) return {};
    const size_t px = size_t(in.bitsPerPixel() / 8);
    for (int r = 0; r < H; ++r) {
        uint8_t* dst = out.row(r);
        for (int c = 0; c < W; ++c) {
            int sr = swap ? c : r;
            int sc = swap ? r : c;
            if (flip & 2) sr = in.height() - 1 - sr;
            if (flip & 1) sc = in.width() - 1 - sc;
            std::memcpy(dst + size_t(c) * px, in.row(sr) + size_t(sc) * px, px);
        }
    }
    out.setIccProfile(in.iccProfile());
    return out;
}

// (LibRaw 0.20 spells these flags "OPIONS".)
constexpr unsigned kLibRawFlags =
    LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK;

// The thread's LibRaw object and the processing options it had when new. LibRaw forgets the
// last file when it opens the next (open_datastream recycles it); the options are the
// caller's, and are put back here.
struct ThreadRaw {
    std::unique_ptr<LVLibRaw> raw;
    libraw_output_params_t fresh{};
    bool lent = false;
};
thread_local ThreadRaw t_raw;

// One LibRaw reading of the file, on the thread's object (a new one when a reading is under
// way on this thread already): the stream outlives the reading, and the data error count has
// a fixed address for LibRaw's callback. When the reading ends the object lets go of the
// file and its memory, so that a thread keeps no image between calls.
class Session {
  public:
    explicit Session(std::span<const uint8_t> bytes) : stream(bytes) {
        if (!t_raw.raw) {
            t_raw.raw = std::make_unique<LVLibRaw>(kLibRawFlags);
            t_raw.fresh = t_raw.raw->imgdata.params;
        }
        if (t_raw.lent) {
            m_own = std::make_unique<LVLibRaw>(kLibRawFlags);
            m_raw = m_own.get();
        } else {
            t_raw.lent = true;
            m_raw = t_raw.raw.get();
            m_raw->imgdata.params = t_raw.fresh;
        }
        m_raw->set_dataerror_handler(count_data_error, &dataErrors);
        opened = m_raw->open_datastream(&stream);
    }
    ~Session() {
        m_raw->recycle();
        m_raw->set_dataerror_handler(nullptr, nullptr);
        if (!m_own) t_raw.lent = false;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    LVLibRaw& raw() { return *m_raw; }

    BoundedStream stream;
    int dataErrors = 0;
    int opened = LIBRAW_UNSPECIFIED_ERROR;

  private:
    std::unique_ptr<LVLibRaw> m_own;
    LVLibRaw* m_raw = nullptr;
};

Bitmap preview(LVLibRaw& raw) {
    if (raw.unpack_thumb() != LIBRAW_SUCCESS) return {};
    const auto& T = raw.imgdata.thumbnail;
    if (!T.thumb || T.tlength == 0) return {};
    const auto* data = reinterpret_cast<const uint8_t*>(T.thumb);
    const size_t length = T.tlength;
    Bitmap b;
    if (T.tformat == LIBRAW_THUMBNAIL_JPEG) {
        QString ignored;
        if (!decode_jpeg({data, length}, &b, &ignored)) return {};
    } else if (T.tformat == LIBRAW_THUMBNAIL_BITMAP || T.tformat == LIBRAW_THUMBNAIL_BITMAP16) {
        const int bits = T.tformat == LIBRAW_THUMBNAIL_BITMAP ? 8 : 16;
        const uint64_t need = uint64_t(T.twidth) * T.theight * 3 * (bits / 8);
        if (T.tcolors != 3 || need == 0 || need > length) return {};
        b = Bitmap::allocate(T.twidth, T.theight, 3, bits);
        if (b.isNull()) return {};
        std::memcpy(b.bits(), data, need);
    } else {
        return {};
    }
    return oriented(b, raw.imgdata.sizes.flip);
}

Bitmap processed(LVLibRaw& raw, uint64_t fileBytes, const int& dataErrors, QString* reason) {
    const auto& S = raw.imgdata.sizes;
    if (!plausible_size(S.raw_width, S.raw_height, fileBytes, kRawPixelsPerByte)) {
        *reason = QStringLiteral("raw: a %1 x %2 sensor cannot be coded in %3 bytes")
                      .arg(S.raw_width)
                      .arg(S.raw_height)
                      .arg(fileBytes);
        return {};
    }
    auto& O = raw.imgdata.params;
    O.use_camera_wb = 1;
    O.output_color = 1;  // sRGB
    O.output_bps = 16;
    O.half_size = 0;
    int r = raw.unpack();
    if (r != LIBRAW_SUCCESS) {
        *reason = QStringLiteral("raw: cannot unpack: %1").arg(libraw_strerror(r));
        return {};
    }
    if (dataErrors > 0) {
        *reason = QStringLiteral("raw: the raw data is corrupt or truncated");
        return {};
    }
    r = raw.lv_raw_process(nullptr);
    if (r < 0 || dataErrors > 0) {
        *reason = QStringLiteral("raw: processing failed (%1)").arg(r);
        return {};
    }
    int w = 0, h = 0, colors = 0, bps = 0;
    raw.get_mem_image_format(&w, &h, &colors, &bps);
    if ((colors != 1 && colors != 3) || bps != 16 || !plausible_size(w, h, UINT64_MAX, 1)) {
        *reason =
            QStringLiteral("raw: unexpected output %1 x %2, %3 colours").arg(w).arg(h).arg(colors);
        return {};
    }
    Bitmap b = Bitmap::allocate(w, h, colors, 16);
    if (b.isNull() || b.bytesPerRow() > size_t(INT32_MAX)) {
        *reason = QStringLiteral("raw: no memory for %1 x %2 pixels").arg(w).arg(h);
        return {};
    }
    r = raw.copy_mem_image(b.bits(), int(b.bytesPerRow()), 0);
    if (r != LIBRAW_SUCCESS) {
        *reason = QStringLiteral("raw: cannot render: %1").arg(libraw_strerror(r));
        return {};
    }
    return b;
}

}  // namespace

QList<Bitmap> decode_raw(std::span<const uint8_t> bytes, QString* reason) {
    QList<Bitmap> out;
    {
        lv::fileio::ByteReader header(bytes);
        const auto refusal = lv::fileio::libraw_refusal(header);
        if (refusal != lv::fileio::LibRawRefusal::None) {
            *reason = QStringLiteral("raw: refused: %1")
                          .arg(QLatin1String(lv::fileio::libraw_refusal_text(refusal)));
            return {};
        }
    }
    try {
        auto session = std::make_unique<Session>(bytes);
        if (session->opened != LIBRAW_SUCCESS) {
            *reason = QStringLiteral("raw: %1").arg(libraw_strerror(session->opened));
            return {};
        }
        // The preview first, so that it is there when the raw data fails.
        Bitmap small = preview(session->raw());
        // A failed LibRaw step forgets the file: a broken preview must not cost the image.
        if (!(session->raw().imgdata.progress_flags & LIBRAW_PROGRESS_IDENTIFY)) {
            session.reset();  // gives the thread's object back for the new reading
            session = std::make_unique<Session>(bytes);
        }
        Bitmap full;
        if (session->opened == LIBRAW_SUCCESS)
            full = processed(session->raw(), bytes.size(), session->dataErrors, reason);
        else
            *reason = QStringLiteral("raw: %1").arg(libraw_strerror(session->opened));
        if (!full.isNull()) out.append(full);
        if (!small.isNull()) out.append(small);
        if (out.size() == 2 && out[1].area() > out[0].area()) out.swapItemsAt(0, 1);
    } catch (const std::bad_alloc&) {
        out.clear();
        *reason = QStringLiteral("raw: no memory");
    } catch (...) {
        out.clear();
        *reason = QStringLiteral("raw: LibRaw failed");
    }
    return out;
}

}  // namespace platform::decoder
