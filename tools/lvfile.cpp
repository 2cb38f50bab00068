// lvfile: inspects and writes the files the imaging libraries read and write.
//
//   lvfile preset write <method> <path>   write the method's default preset
//   lvfile preset read <path>             print a preset's method and its 60 slots; a file
//                                         that is not one whole packet of a known method
//                                         is refused with the reason
//   lvfile info <file>                    print what the header and profile readers
//                                         learn from a TIFF, JPEG or PSD file
//   lvfile raw <file> [out.ppm]           print the raw probe's words and, with out.ppm,
//                                         write the type-0 conversion as a 16-bit PPM
//                                         (the raw library's own log lines only after
//                                         --debug)
//   lvfile exif <photo...>                print each photo's ExifBuf and GpsBuf as the
//                                         EXIF reader fills them, and its relative exposure
//                                         (MetaData getEV over all the photos given)
//   lvfile write-tiff <out> [--meta-from <photo>] [--method <id>]
//                                         write a 16-bit 1200 x 800 gradient through the TIFF
//                                         writer, with the photo's EXIF, GPS, IPTC and ICC
//                                         blocks and the method's default settings
//   lvfile write-jpeg <out> [--meta-from <photo>] [--method <id>] [--quality <q>]
//                                         the same picture through the JPEG writer, as the
//                                         saver calls it (16-to-8, quality 20 to 100)
//   lvfile thumb <photo> <out.ppm>        decode the photo's embedded JPEG thumbnail as the
//                                         photo list does (dark bands trimmed)
//   lvfile psd <file> <out.ppm>           decode an 8- or 16-bit PSD/PSB photo into a PPM
//   lvfile profile <code> <out.icc>       copy ICC profile resource 0 sRGB, 1 Adobe RGB
//                                         (1998) or 2 ProPhoto RGB
//   lvfile write-hdr <out.hdr> [--size WxH]
//                                         write the synthetic interior (default 1200 x 800)
//                                         as a Radiance file with a camera's metadata
//   lvfile hdr-info <file.hdr>            print a Radiance file's size, metadata lines and
//                                         smallest and largest luminance
//
// The info and exif commands take the type from the file's first bytes, so that a misnamed
// file is still read by the right reader. --debug before the command shows the log lines the
// raw probe and converter print. Every file read must be a regular file: a FIFO, a folder or
// a device is refused at once ("lvfile: <path>: not a regular file"), never waited on. A save
// that meets the file-size limit fails with the reason ("File too large") and leaves the old
// file as it was, with no temporary file beside it.
//
// Exit status: 0 success, 1 the operation failed (a line says why, with the library's code),
// 2 usage error (a quality outside 20 to 100, a method id that names no method, ...).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QVariantList>

#include "imaging/core/core.h"
#include "imaging/fileio/fileio.h"
#include "objects/fileio/manip.h"
#include "objects/fileio/meta_data.h"
#include "tools/lvfile_hdr.h"
#include "tools/tool_args.h"

// The raw library's words for its codes (its header clashes with ours, so only this one
// declaration is taken from it).
extern "C" const char* libraw_strerror(int code);

namespace {

// The raw library's code for corrupt or missing data, which the converter also gives a file
// too small for its sensor.
constexpr int kLibRawDataError = -100008;

bool g_debug = false;  // --debug: the raw library calls' own log lines are shown

// Silences the standard output and error of the calls in its scope (the raw probe and
// converter log what they do on both) unless --debug was given.
class QuietCalls {
  public:
    QuietCalls() {
        if (g_debug) return;
        std::fflush(stdout);
        std::fflush(stderr);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) return;
        out_ = ::dup(1);
        err_ = ::dup(2);
        if (out_ >= 0) ::dup2(null, 1);
        if (err_ >= 0) ::dup2(null, 2);
        ::close(null);
    }
    ~QuietCalls() {
        std::fflush(stdout);
        std::fflush(stderr);
        if (out_ >= 0) ::dup2(out_, 1), ::close(out_);
        if (err_ >= 0) ::dup2(err_, 2), ::close(err_);
    }
    QuietCalls(const QuietCalls&) = delete;
    QuietCalls& operator=(const QuietCalls&) = delete;

  private:
    int out_ = -1, err_ = -1;
};

// 0 (no method) or a rendering method's id.
bool known_method(int method) {
    switch (method) {
        case 0:
        case kMethodDetailsEnhancer:
        case kMethodToneCompressor:
        case kMethodContrastOptimizer:
        case kMethodToneBalancer:
        case kMethodFusionNatural:
        case kMethodFusionIntensive:
        case kMethodAutoCombining:
        case kMethodFusionTwoImages:
        case kMethodAverage:
        case kMethodFusionInterior:
            return true;
        default:
            return false;
    }
}

const lvtool::Usage kUsage{"lvfile",
                           "usage: lvfile [--debug] preset write <method> <path>\n"
                           "       lvfile preset read <path>\n"
                           "       lvfile info <file>\n"
                           "       lvfile raw <file> [out.ppm]\n"
                           "       lvfile exif <photo...>\n"
                           "       lvfile write-tiff <out> [--meta-from <photo>] [--method <id>]\n"
                           "       lvfile write-jpeg <out> [--meta-from <photo>] [--method <id>] "
                           "[--quality <q>]\n"
                           "       lvfile thumb <photo> <out.ppm>\n"
                           "       lvfile psd <file> <out.ppm>\n"
                           "       lvfile profile <code> <out.icc>\n"
                           "       lvfile write-hdr <out.hdr> [--size WxH]\n"
                           "       lvfile hdr-info <file.hdr>\n"
                           "       lvfile colour-wheel [folder]\n"};

int usage(const std::string& why) {
    return lvtool::usageError(kUsage, why);
}

bool parse_int(const char* text, int* value) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < -1000000 || v > 1000000) return false;
    *value = static_cast<int>(v);
    return true;
}

// Writes rows of 3 x width interleaved 8-bit or native 16-bit samples as a binary PPM
// (16-bit samples big-endian, as the format wants). Reports failures itself.
bool write_ppm(const char* out, int width, int height, int bits, const void* pixels) {
    FILE* f = std::fopen(out, "wb");
    if (!f) {
        std::fprintf(stderr, "lvfile: cannot write %s: %s\n", out, std::strerror(errno));
        return false;
    }
    std::fprintf(f, "P6\n%d %d\n%d\n", width, height, bits == 16 ? 65535 : 255);
    const size_t samples = size_t(width) * 3;
    std::vector<uint8_t> line(samples * size_t(bits / 8));
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        if (bits == 16) {
            const uint16_t* src = static_cast<const uint16_t*>(pixels) + size_t(y) * samples;
            for (size_t i = 0; i < samples; ++i) {
                line[2 * i] = uint8_t(src[i] >> 8);
                line[2 * i + 1] = uint8_t(src[i]);
            }
        } else {
            std::memcpy(line.data(), static_cast<const uint8_t*>(pixels) + size_t(y) * samples,
                        samples);
        }
        ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    }
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "lvfile: cannot write %s: %s\n", out, std::strerror(errno));
        std::remove(out);
        return false;
    }
    std::printf("wrote: %s (%d x %d, %d-bit)\n", out, width, height, bits);
    return true;
}

int preset_write(const char* methodText, const char* path) {
    int method = 0;
    if (!parse_int(methodText, &method) || method == 0 || !known_method(method)) {
        std::fprintf(stderr, "lvfile: not a method id: %s\n", methodText);
        return 2;
    }
    MethodSettings s;
    def_param(method, &s);
    errno = 0;
    const int r = write_xmp(path, method, &s);
    if (r != 1) {
        const int error = errno;
        std::fprintf(stderr, "lvfile: cannot write preset %s: %s (code %d)\n", path,
                     error ? std::strerror(error) : "write failed", r);
        return 1;
    }
    return 0;
}

// Why a preset is refused, from parse_xmp's result (a method query or a read).
const char* preset_refusal(int code) {
    switch (code) {
        case kErrOpen:
            return "cannot open it, or it is not a regular file";
        case -2:
            return "cannot read it whole (a short read, or larger than 1 MiB)";
        case kErrNoMemory:
            return "no memory to read it";
        case kXmpPresetCut:
            return "its settings packet stops before its end (a cut or damaged file)";
        case 0:
            return "no settings packet in it";
        case -5:
            return "no method line after a readable version line";
        default:
            return "not a settings packet";
    }
}

// A preset holds the settings of one known method and runs to its end; anything else is
// refused with the reason, never printed as a record of no method.
int preset_read(const char* path) {
    if (!lvfile_input(path)) return 1;
    MethodSettings s{};
    const int method = parse_xmp(path, -1, &s);
    if (method <= 0) {
        // 0 is both "no settings packet" and "a method name of no method": a read for no
        // method tells them apart (it finds the packet only in the second case).
        const char* reason = method == 0 && parse_xmp(path, 0, &s) > 0
                                 ? "it names no known rendering method"
                                 : preset_refusal(method);
        std::fprintf(stderr, "lvfile: cannot read preset %s: %s (code %d)\n", path, reason, method);
        return 1;
    }
    const int r = parse_xmp(path, method, &s);
    if (r <= 0) {
        std::fprintf(stderr, "lvfile: cannot read preset %s: %s (code %d)\n", path,
                     preset_refusal(r), r);
        return 1;
    }
    const char* name = method_name(method);
    std::printf("method %d \"%s\"\n", method, name ? name : "");
    for (int i = 0; i < kMethodSettingsSlots; ++i) {
        const char* tag = method_slot_name(method, i);
        std::printf("%2d  %-28s %.8g\n", i, tag ? tag : "-", static_cast<double>(s[i]));
    }
    return 0;
}

// Writes a binary PGM (P5) or PPM (P6) file; a failed write is reported and removed.
bool write_pnm(const char* out, int type, int width, int height, int maxval,
               const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(out, "wb");
    bool ok = f != nullptr;
    if (f) {
        std::fprintf(f, "P%d\n%d %d\n%d\n", type, width, height, maxval);
        ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        ok = std::fclose(f) == 0 && ok;
        if (!ok) std::remove(out);
    }
    if (!ok) std::fprintf(stderr, "lvfile: cannot write %s: %s\n", out, std::strerror(errno));
    return ok;
}

enum class Kind { Unknown, Tiff, Psd, Jpeg };

Kind sniff(const char* path) {
    FILE* f = open_input_stream(path);
    if (!f) return Kind::Unknown;
    unsigned char b[4] = {};
    const size_t n = std::fread(b, 1, 4, f);
    std::fclose(f);
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xD8) return Kind::Jpeg;
    if (n == 4 && std::memcmp(b, "8BPS", 4) == 0) return Kind::Psd;
    if (n >= 2 && ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'))) return Kind::Tiff;
    return Kind::Unknown;
}

// A float as its exact decimal value when that is short (1.80078125, a u8Fixed8 gamma), else
// as the shortest text that reads back as the same float (2.2).
void print_float(const char* label, float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", double(v));
    if (std::strlen(text) > 12) {
        for (int digits = 1; digits <= 9; ++digits) {
            std::snprintf(text, sizeof text, "%.*g", digits, double(v));
            if (std::strtof(text, nullptr) == v) break;
        }
    }
    std::printf("%s%s", label, text);
}

int info(const char* path) {
    if (!lvfile_input(path)) return 1;
    const Kind kind = sniff(path);
    ImageFileInfo fi;
    int result;
    const char* name;
    switch (kind) {
        case Kind::Tiff:
            result = getTiffInfo(path, &fi), name = "TIFF";
            break;
        case Kind::Psd:
            result = getPsdInfo(path, &fi), name = "PSD";
            break;
        case Kind::Jpeg:
            result = infojpg(path, &fi), name = "JPEG";
            break;
        default:
            std::fprintf(stderr, "lvfile: %s: not a TIFF, PSD or JPEG file (or cannot open)\n",
                         path);
            return 1;
    }
    std::printf("file: %s\ntype: %s\nresult: %d\nwords:", path, name, result);
    for (int32_t w : fi.words)
        std::printf(" %d", w);
    std::printf("\n");
    if (result < 0) {
        std::fprintf(stderr, "lvfile: %s: %s (code %d)\n", path,
                     result == -1 ? "cannot open or read it" : "not a header the reader accepts",
                     result);
        return 1;
    }
    // The JPEG reader keeps samples in word 2; the TIFF and PSD readers keep bits there.
    const bool jpeg = kind == Kind::Jpeg;
    std::printf("image: %d x %d, %d bits, %d samples\n", fi.words[0], fi.words[1],
                jpeg ? fi.words[3] : fi.words[2], jpeg ? fi.words[2] : fi.words[3]);

    const int32_t declared = fi.words[6];
    std::printf("profile length: %d\n", declared);
    if (declared <= 0) return 0;
    std::vector<uint8_t> profile(size_t(declared) + 1, 0);
    int got = 0;
    switch (kind) {
        case Kind::Tiff:
            got = tif_profile(path, profile.data(), profile.size());
            break;
        case Kind::Psd:
            got = psd_profile(path, profile.data(), profile.size());
            break;
        default:
            got = jpg_profile(path, profile.data(), profile.size());
            break;
    }
    std::printf("profile read: %d\n", got);
    if (got <= 0) return 0;
    float gamma = 2.2f;
    const int trc = trc_from_profile(profile.data(), size_t(got), &gamma);
    print_float("gamma: ", gamma);
    std::printf(" (trc result %d)\n", trc);
    char pname[33] = {};
    const int nr = get_profile_name(size_t(got), profile.data(), pname);
    std::printf("name: %s (%d)\n", nr > 0 ? pname : "-", nr);
    return 0;
}

// lvfile colour-wheel [dir]: writes dir/before.ppm and dir/after.ppm, a hue
// wheel (hue round the circle, saturation out from the centre) above a grey
// ramp, before and after lv_adjust_colors with the colour temperature at 10
// (3900 K) and the green hue shift at 10. Greys turn warmer, greens move
// toward aqua, reds keep their hue. Prints a few sample pixels.
int colour_wheel(int argc, char** argv) {
    if (argc > 3) return usage("colour-wheel takes one folder");
    const std::string dir = argc == 3 ? argv[2] : ".";
    constexpr int kSize = 512, kRampRows = 64, kGap = 8;
    constexpr int kHeight = kSize + kGap + kRampRows;
    const DimParams dim = make_dim_params(kSize, kHeight, 3, 8, 8, kSize * 3, kSize * 3);
    std::vector<uint8_t> image(size_t(kSize) * kHeight * 3, 128);
    const float centre = (kSize - 1) / 2.0f, radius = kSize / 2.0f - 4;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float dx = x - centre, dy = centre - y;
            const float r = std::sqrt(dx * dx + dy * dy) / radius;
            if (r > 1) continue;
            float hue = std::atan2(dy, dx) / 6.2831853f;
            if (hue < 0) hue += 1;
            const float hsv[3] = {hue, r, 1};
            float rgb[3] = {0, 0, 0};
            hsv2rgb_norm(hsv, rgb);
            uint8_t* px = image.data() + (size_t(y) * kSize + size_t(x)) * 3;
            for (int c = 0; c < 3; ++c)
                px[c] = static_cast<uint8_t>(rgb[c] * 255 + 0.5f);
        }
    for (int y = kSize + kGap; y < kHeight; ++y)
        for (int x = 0; x < kSize; ++x) {
            uint8_t* px = image.data() + (size_t(y) * kSize + size_t(x)) * 3;
            px[0] = px[1] = px[2] = static_cast<uint8_t>(x * 255 / (kSize - 1));
        }

    auto write_image = [&](const char* name) {
        return write_ppm((dir + "/" + name).c_str(), kSize, kHeight, 8, image.data());
    };
    // Pixels to show: a mid grey of the ramp, pure green and pure red of the rim.
    struct Probe {
        const char* name;
        int x, y;
    };
    const int rim = static_cast<int>(radius) - 2;
    const Probe probes[] = {
        {"grey ", kSize / 2, kSize + kGap + kRampRows / 2},
        {"green", static_cast<int>(centre - rim / 2.0f),
         static_cast<int>(centre - rim * 0.8660254f)},
        {"red  ", static_cast<int>(centre) + rim, static_cast<int>(centre)},
    };
    std::vector<uint8_t> before;
    auto show = [&](const char* when) {
        for (const Probe& p : probes) {
            const uint8_t* px = image.data() + (size_t(p.y) * kSize + size_t(p.x)) * 3;
            const float rgb[3] = {px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f};
            float hsv[3];
            rgb2hsv_norm(rgb, hsv);
            std::printf("%-6s %s  RGB %3d %3d %3d  hue %5.1f deg\n", when, p.name, px[0], px[1],
                        px[2], hsv[0] * 360.0);
        }
    };

    if (!write_image("before.ppm")) return 1;
    show("before");
    MethodSettings s{};
    s[12] = 10;  // ColorTemperature: 6500 - 260 x 10 = 3900 K
    s[34] = 10;  // TemperatureIndividualColors, green: the hue shift
    const unsigned cores = std::thread::hardware_concurrency();
    const int threads = cores < 1 ? 1 : (cores > 32 ? 32 : static_cast<int>(cores));
    const int r =
        lv_adjust_colors(threads, 0, kMethodDetailsEnhancer, &s, nullptr, image.data(), dim);
    if (r < 0) {
        std::fprintf(stderr, "lvfile: colour adjustment failed (code %d)\n", r);
        return 1;
    }
    show("after ");
    return write_image("after.ppm") ? 0 : 1;
}

// Why the raw probe refused a file.
const char* probe_failure(int code) {
    switch (code) {
        case -1:
            return "cannot open the file";
        case -2:
            return "no raw image the raw library can decode";
        case -3:
            return "the file is too small for its sensor's raw data (image data stripped or cut "
                   "off)";
        case -4:
            return "out of memory";
        default:
            return "the probe failed";
    }
}

// Why the converter refused a file: the raw library's words for its own codes.
const char* conversion_failure(int code) {
    switch (code) {
        case -4:
            return "out of memory";
        case -100:
            return "the processed image does not fit the buffer the probe sized";
        case kLibRawDataError:
            return "the raw data is missing, corrupt or cut off";
        default:
            return libraw_strerror(code);
    }
}

// The probe's words (the text words as text), then the live conversion: type 0, camera white
// balance, sRGB, into a buffer of the size the probe asks for. Nothing is written on failure.
int raw(const char* path, const char* out) {
    if (!lvfile_input(path)) return 1;
    OutColorSpaceInfo cs;
    RawInfo ri;
    int probe;
    {
        QuietCalls quiet;
        probe = get_raw_info(path, &cs, &ri);
    }
    std::printf("file: %s\nresult: %d\n", path, probe);
    if (probe < 0) {
        std::fprintf(stderr, "lvfile: %s: %s (code %d)\n", path, probe_failure(probe), probe);
        return 1;
    }
    std::printf("words:");
    for (int i = 0; i < 35; ++i)
        std::printf(" %d", ri.words[i]);
    const char* bytes = reinterpret_cast<const char*>(ri.words);
    std::printf("\ncamera: %.64s\ndate: %.20s\nlens: %.64s\n", bytes + 140, bytes + 204,
                bytes + 224);
    if (!out) return 0;

    const uint64_t area =
        std::max(uint64_t(std::max(ri.words[0], 0)) * uint64_t(std::max(ri.words[1], 0)),
                 uint64_t(std::max(ri.words[4], 0)) * uint64_t(std::max(ri.words[5], 0)));
    std::vector<uint16_t> buf(size_t(area) * 4, 0);  // 8 bytes a pixel
    RawConvertOptions options;
    int rows;
    {
        QuietCalls quiet;
        rows = raw_convert(0, path, &options, &ri, 0, 0, buf.data());
    }
    std::printf("conversion: %d\n", rows);
    if (rows <= 0) {
        std::fprintf(stderr, "lvfile: %s: cannot convert: %s (code %d)\n", path,
                     rows == 0 ? "no rows" : conversion_failure(rows), rows);
        return 1;
    }
    return write_ppm(out, ri.words[0], rows, 16, buf.data()) ? 0 : 1;
}

void print_pair(const char* label, const int32_t* w) {
    std::printf("%s: (%d, %d)\n", label, w[0], w[1]);
}

void print_text(const char* label, const char* text, size_t size) {
    std::printf("%s: \"%.*s\"\n", label, int(strnlen(text, size)), text);
}

// One photo's records; false when it is not a TIFF, JPEG or PSD file.
bool exif_records(const char* path, ExifBuf* buf, GpsBuf* gps) {
    std::printf("file: %s\n", path);
    if (!lvfile_input(path)) return false;
    const Kind kind = sniff(path);
    const int exifKind = kind == Kind::Jpeg ? kExifJpeg : kind == Kind::Psd ? kExifPsd : kExifTiff;
    if (kind == Kind::Unknown) {
        std::fprintf(stderr, "lvfile: %s: not a TIFF, PSD or JPEG file (or cannot open)\n", path);
        return false;
    }
    ExifInfo info;
    const int result = getExifData(path, exifKind, &info);
    metadataBufFromExifInfo(&info, buf, gps);
    const int32_t* w = buf->words;
    std::printf("result: %d\nExifBuf words:", result);
    for (int32_t v : buf->words)
        std::printf(" %d", v);
    std::printf("\n");
    print_pair("exposure time", &w[0]);
    print_pair("F-number", &w[2]);
    std::printf("ISO: %d\n", w[5]);
    print_pair("focal length", &w[10]);
    std::printf("35 mm focal length: %d\n", w[12]);
    print_pair("focal-plane X resolution", &w[13]);
    std::printf("resolution unit: %d\n", w[15]);
    print_text("model", buf->model, sizeof buf->model);
    print_text("date", buf->date, sizeof buf->date);
    print_text("lens", buf->lens, sizeof buf->lens);
    std::printf("orientation: %d\n", w[20]);
    std::printf("thumbnail: position %d, length %d\n", w[16], w[17]);
    std::printf("IPTC: position %d, length %d\n", w[18], w[19]);
    std::printf("XMP: position %d, length %d\n", w[21], w[22]);
    std::printf("GpsBuf words:");
    for (int32_t v : gps->words)
        std::printf(" %d", v);
    std::printf("\n");
    auto ref = [](char c) { return c >= 32 && c < 127 ? c : '-'; };
    std::printf("GPS references: latitude %c, longitude %c, altitude %d\n", ref(gps->latitudeRef),
                ref(gps->longitudeRef), gps->altitudeRef);
    print_text("GPS date", gps->date, sizeof gps->date);
    return true;
}

int exif(int count, char** paths) {
    QVariantList bufs;
    std::vector<const char*> read;
    int status = 0;
    for (int i = 0; i < count; ++i) {
        ExifBuf buf{};
        GpsBuf gps{};
        if (i > 0) std::printf("\n");
        if (!exif_records(paths[i], &buf, &gps)) {
            status = 1;
            continue;
        }
        bufs << QByteArray(reinterpret_cast<const char*>(&buf), sizeof buf);
        read.push_back(paths[i]);
    }
    const QByteArray ev = MetaData().getEV(bufs);
    std::printf("\n");
    for (size_t i = 0; i < read.size(); ++i) {
        float v;
        std::memcpy(&v, ev.constData() + i * sizeof v, sizeof v);
        std::printf("getEV: %.6g  %s\n", double(v), read[i]);
    }
    return status;
}

// The blocks the saver embeds, taken from a photo as the step-1 controller takes them: the
// ExifBuf and GpsBuf, the IPTC block, the ICC profile and the resolution.
struct PhotoBlocks {
    ExifBuf exif{};
    GpsBuf gps{};
    std::vector<uint8_t> icc;
    std::vector<uint8_t> iptc;
    int resolution = 0;
    int orientation = 1;  // of the saved picture: word 10 of the writers' ImageFileInfo
};

bool photo_blocks(const char* path, PhotoBlocks* out) {
    if (!lvfile_input(path)) return false;
    const Kind kind = sniff(path);
    if (kind == Kind::Unknown) {
        std::fprintf(stderr, "lvfile: %s: not a TIFF, PSD or JPEG file (or cannot open)\n", path);
        return false;
    }
    ExifInfo info;
    const int exifKind = kind == Kind::Jpeg ? kExifJpeg : kind == Kind::Psd ? kExifPsd : kExifTiff;
    getExifData(path, exifKind, &info);
    metadataBufFromExifInfo(&info, &out->exif, &out->gps);
    ImageFileInfo fi;
    const int header = kind == Kind::Jpeg  ? infojpg(path, &fi)
                       : kind == Kind::Psd ? getPsdInfo(path, &fi)
                                           : getTiffInfo(path, &fi);
    if (header < 0) {
        std::fprintf(stderr, "lvfile: cannot read the header of %s (code %d)\n", path, header);
        return false;
    }
    out->resolution = fi.words[4];
    // As the step-1 controller lists the photo: a JPEG whose EXIF orientation needs a quarter
    // turn, stored wider than high, has its pixels turned upright, so the picture saved from
    // it is upright (1); any other JPEG keeps its EXIF orientation, a TIFF or PSD the one its
    // header gives.
    const int exifOrientation = out->exif.words[20];
    if (kind == Kind::Jpeg)
        out->orientation = (exifOrientation == 6 || exifOrientation == 8) &&
                                   fi.words[0] > fi.words[1] && header == 8
                               ? 1
                               : exifOrientation;
    else
        out->orientation = fi.words[10];
    if (out->orientation < 1 || out->orientation > 8) out->orientation = 1;
    if (fi.words[6] > 0) {
        out->icc.assign(size_t(fi.words[6]) + 1, 0);
        const int n = kind == Kind::Jpeg  ? jpg_profile(path, out->icc.data(), out->icc.size())
                      : kind == Kind::Psd ? psd_profile(path, out->icc.data(), out->icc.size())
                                          : tif_profile(path, out->icc.data(), out->icc.size());
        out->icc.resize(n > 0 ? size_t(n) : 0);
    }
    const int32_t iptcLength = out->exif.words[19];
    if (iptcLength > 0) {
        out->iptc.assign(size_t(iptcLength) + 1, 0);
        const int n = read_iptc(path, iptcLength, out->exif.words[18], out->iptc.data());
        out->iptc.resize(n > 0 ? size_t(n) : 0);
    }
    return true;
}

// write-tiff and write-jpeg: a 16-bit 1200 x 800 gradient through the TIFF or the JPEG
// writer, with a photo's blocks and a method's default settings.
int write_image(int argc, char** argv, bool jpeg) {
    const char* out = nullptr;
    const char* photo = nullptr;
    int method = 0;
    int quality = 90;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--meta-from") == 0 && i + 1 < argc) {
            photo = argv[++i];
        } else if (std::strcmp(argv[i], "--method") == 0 && i + 1 < argc) {
            if (!parse_int(argv[++i], &method) || !known_method(method)) {
                std::fprintf(stderr, "lvfile: not a method id: %s\n", argv[i]);
                return 2;
            }
        } else if (jpeg && std::strcmp(argv[i], "--quality") == 0 && i + 1 < argc) {
            if (!parse_int(argv[++i], &quality) || quality < 20 || quality > 100) {
                std::fprintf(stderr, "lvfile: the quality is 20 to 100, not %s\n", argv[i]);
                return 2;
            }
        } else if (!out && argv[i][0] != '-') {
            out = argv[i];
        } else {
            return usage(std::string("unexpected argument ") + argv[i]);
        }
    }
    if (!out) return usage("no file to write");

    PhotoBlocks blocks;
    if (photo && !photo_blocks(photo, &blocks)) return 1;
    constexpr int kWidth = 1200, kHeight = 800;
    std::vector<uint16_t> pixels(size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint16_t* px = pixels.data() + (size_t(y) * kWidth + size_t(x)) * 3;
            px[0] = uint16_t(x * 65535 / (kWidth - 1));
            px[1] = uint16_t(y * 65535 / (kHeight - 1));
            px[2] = uint16_t(65535 - px[0] / 2 - px[1] / 2);
        }
    ImageFileInfo info;
    info.words[0] = kWidth;
    info.words[1] = kHeight;
    info.words[2] = 3;
    // As the saver does: a resolution below 72 dpi is written as 300.
    info.words[4] = blocks.resolution < 72 ? 300 : blocks.resolution;
    info.words[6] = int32_t(blocks.icc.size());
    info.words[10] = blocks.orientation;
    MethodSettings settings;
    def_param(method, &settings);
    int r;
    if (jpeg) {
        info.words[3] = 8;
        info.words[5] = info.words[4];
        info.words[7] = 1;  // 16-bit rows, narrowed to their high bytes
        r = LVwritejpg(out, quality, &info, kWidth * 3, blocks.icc.data(), &blocks.exif,
                       &blocks.gps, int(blocks.iptc.size()), blocks.iptc.data(), method, &settings,
                       pixels.data());
    } else {
        info.words[3] = 16;
        r = buf2tif(pixels.data(), &info, kWidth * 6, blocks.icc.data(), &blocks.exif, &blocks.gps,
                    int(blocks.iptc.size()), blocks.iptc.data(), method, &settings, 0, nullptr,
                    out);
    }
    if (r < 0) {
        // The writer printed the system's reason above.
        std::fprintf(stderr, "lvfile: cannot write %s (code %d)\n", out, r);
        return 1;
    }
    const char* name = method_name(method);
    std::printf("wrote: %s (%d x %d, %s; profile %zu bytes, IPTC %zu bytes, method %d%s%s)\n", out,
                kWidth, r, jpeg ? "JPEG" : "16-bit RGB", blocks.icc.size(), blocks.iptc.size(),
                method, name ? " " : "", name ? name : "");
    return 0;
}

// thumb: the embedded thumbnail at ExifBuf words 16 and 17, checked and decoded as the
// step-1 controller does (mode 1, a zero-filled buffer of that size, mode 2).
int thumb(const char* photo, const char* out) {
    PhotoBlocks blocks;
    if (!photo_blocks(photo, &blocks)) return 1;
    const int position = blocks.exif.words[16], length = blocks.exif.words[17];
    std::printf("thumbnail: position %d, length %d\n", position, length);
    if (position <= 0 || length < 4) {
        std::fprintf(stderr, "lvfile: %s has no embedded thumbnail\n", photo);
        return 1;
    }
    std::vector<uint8_t> jpeg(static_cast<size_t>(length));
    FILE* f = open_input_stream(photo);
    const bool read = f && std::fseek(f, position, SEEK_SET) == 0 &&
                      std::fread(jpeg.data(), 1, jpeg.size(), f) == jpeg.size();
    if (f) std::fclose(f);
    if (!read || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[jpeg.size() - 2] != 0xFF ||
        jpeg[jpeg.size() - 1] != 0xD9) {
        std::fprintf(stderr, "lvfile: %s: the thumbnail is not a whole JPEG\n", photo);
        return 1;
    }
    int width = 0, height = 0, components = 0;
    const int header =
        lvread_jpg_thumbnail(jpeg.data(), jpeg.size(), 1, &width, &height, &components, 0, nullptr);
    std::printf("mode 1: %d (%d x %d x %d)\n", header, width, height, components);
    if (header <= 0 || width <= 1 || height <= 1) {
        std::fprintf(stderr, "lvfile: %s: the thumbnail cannot be decoded (code %d)\n", photo,
                     header);
        return 1;
    }
    if (components != 1 && components != 3) {
        std::fprintf(stderr, "lvfile: %d components: no PPM form\n", components);
        return 1;
    }
    std::vector<uint8_t> pixels(size_t(width) * height * components, 0);
    const int decoded = lvread_jpg_thumbnail(jpeg.data(), jpeg.size(), 2, &width, &height,
                                             &components, 0, pixels.data());
    std::printf("mode 2: %d, height %d\n", decoded, height);
    if (decoded < 1) {
        std::fprintf(stderr, "lvfile: %s: the thumbnail cannot be decoded (code %d)\n", photo,
                     decoded);
        return 1;
    }
    pixels.resize(size_t(width) * height * components);
    if (!write_pnm(out, components == 1 ? 5 : 6, width, height, 255, pixels)) return 1;
    std::printf("wrote: %s (%d x %d)\n", out, width, height);
    return 0;
}

// lvfile psd <file> <out.ppm>: the merged image of an 8- or 16-bit PSD/PSB as Manip's
// readPSD decodes it.
int psd(const char* path, const char* out) {
    if (!lvfile_input(path)) return 1;
    ImageFileInfo info;
    const int r = getPsdInfo(path, &info);
    if (r < 0) {
        std::fprintf(stderr, "lvfile: not a readable RGB PSD: %s (code %d)\n", path, r);
        return 1;
    }
    const auto bitmap = Manip().readPSD(QFile::decodeName(path), &info);
    if (!bitmap) {
        std::fprintf(stderr, "lvfile: cannot decode %s (%d x %d, %d bits)\n", path, info.words[0],
                     info.words[1], info.words[2]);
        return 1;
    }
    return write_ppm(out, bitmap->width(), bitmap->height(), bitmap->bitsPerSample(),
                     bitmap->pixels())
               ? 0
               : 1;
}

// lvfile profile <code> <out.icc>: one of the ICC profiles among the resources, whole.
int profile(const char* codeText, const char* out) {
    int code = 0;
    if (!parse_int(codeText, &code))
        return usage(std::string("a profile code is a number, not ") + codeText);
    const Manip manip;
    const int length = manip.profileLength(code);
    if (length < 0) {
        std::fprintf(stderr, "lvfile: no profile resource %d (code %d)\n", code, length);
        return 1;
    }
    std::vector<char> bytes(static_cast<size_t>(length));
    const int r = manip.extract_profile(code, length, bytes.data());
    if (r != length) {
        std::fprintf(stderr, "lvfile: cannot read profile %d (code %d)\n", code, r);
        return 1;
    }
    FILE* f = std::fopen(out, "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "lvfile: cannot write %s: %s\n", out, std::strerror(errno));
        return 1;
    }
    std::printf("wrote: %s (%d bytes)\n", out, length);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A save that meets the file-size limit then fails as any failed write, and its writer
    // removes its temporary file.
    ignore_file_size_signal();
    if (const int status = lvtool::screenArguments(
            argc, argv, kUsage,
            {{"--debug"}, {"--meta-from", 1}, {"--method", 1}, {"--quality", 1}, {"--size", 1}});
        status >= 0)
        return status;
    if (argc >= 2 && std::strcmp(argv[1], "--debug") == 0) {
        g_debug = true;
        --argc;
        ++argv;
    }
    if (argc >= 2 && std::strcmp(argv[1], "preset") == 0) {
        if (argc == 5 && std::strcmp(argv[2], "write") == 0) return preset_write(argv[3], argv[4]);
        if (argc == 4 && std::strcmp(argv[2], "read") == 0) return preset_read(argv[3]);
    }
    if (argc == 3 && std::strcmp(argv[1], "info") == 0) return info(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "colour-wheel") == 0) return colour_wheel(argc, argv);
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "raw") == 0)
        return raw(argv[2], argc == 4 ? argv[3] : nullptr);
    if (argc >= 3 && std::strcmp(argv[1], "exif") == 0) return exif(argc - 2, argv + 2);
    if (argc >= 3 && std::strcmp(argv[1], "write-tiff") == 0)
        return write_image(argc - 2, argv + 2, false);
    if (argc >= 3 && std::strcmp(argv[1], "write-jpeg") == 0)
        return write_image(argc - 2, argv + 2, true);
    if (argc == 4 && std::strcmp(argv[1], "thumb") == 0) return thumb(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "psd") == 0) return psd(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "profile") == 0) return profile(argv[2], argv[3]);
    if (argc >= 3 && std::strcmp(argv[1], "write-hdr") == 0)
        return lvfile_write_hdr(argc - 2, argv + 2);
    if (argc == 3 && std::strcmp(argv[1], "hdr-info") == 0) return lvfile_hdr_info(argv[2]);
    if (argc < 2) return usage("no command given");
    for (const char* command : {"preset", "info", "colour-wheel", "raw", "exif", "write-tiff",
                                "write-jpeg", "thumb", "psd", "profile", "write-hdr", "hdr-info"})
        if (std::strcmp(argv[1], command) == 0)
            return usage(std::string("wrong arguments for ") + command);
    return usage(std::string("no command ") + argv[1]);
}
