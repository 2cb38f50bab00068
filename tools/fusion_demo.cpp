// fusion-demo: "Fusion/Natural" or "Fusion/Interior" of a bracket into a 16-bit TIFF or a JPEG,
// rendered through the Fusion object as the application renders.
//
//   fusion-demo [--method natural|interior|average|2images|auto|intensive] [--ghost]
//               [--out natural.jpg] [--size WxH]
//               [--bits 8|16] [--photos N] [--sharpness S] [--ppm view.ppm] [photo ...]
//
// Without photos it fuses the synthetic interior of the test support: N photos (default 5) at
// EV -4 to +4 in equal steps, 1800 x 1200, 8 bits, and prints beside the EV 0 photo's figures
// the share of clipped pixels in the window glass (all three samples at 250 of 255 or more)
// and the mean luma of the darkest box. Given photos (TIFF or JPEG, all of one size and depth),
// it fuses those: grey photos are tripled and alpha is dropped. --out ends in .tif/.tiff (16-bit
// TIFF with the settings packet) or .jpg/.jpeg (quality 95). --sharpness sets slot 8 (2).
// --ppm also writes the picture as an 8-bit PPM for a quick look. --method picks the method
// (natural by default) with its default settings; "average" (or 14), "2images" (or 13, photos
// from slots 0 and 1 of its defaults) and "intensive" (or 11, radius 70) render "Average",
// "Fusion/2 images" and "Fusion/Intensive" through the method dispatcher hdr_process, as does
// "auto" (or 12), the automatic method, with a cache of width x height x 2 bytes as the preset
// thumbnails pass. --ghost detects the moving areas with lv_ghost_detect at strength 70 and hands
// the mask to the object: the synthetic bracket is then the moving-square bracket of the test
// support (EV -2, 0, +2), and the photos' EXIF exposures (for real photos, when they have them)
// become the object's metadata records, from which it takes the photo of median exposure for the
// moving areas. --threads is accepted for old scripts: the object uses every core.
//
// Exit status: 0 success, 1 the fusion or the write failed, 2 usage or unreadable photos.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/input_file.h"
#include "imaging/fileio/fileio.h"
#include "imaging/fusion/fusion.h"
#include "imaging/merge/merge.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/fileio/meta_data.h"
#include "objects/fusion/fusion.h"
#include "platform/alerts.h"
#include "platform/image_decoder.h"
#include "tests/support/bracket.h"
#include "tools/tool_args.h"

namespace {

struct Options {
    std::string out = "natural.jpg";
    int method = kMethodFusionNatural;
    bool ghost = false;
    int w = 1800, h = 1200, bits = 8, photos = 5, threads = 0;
    float sharpness = 2.0f;
    std::string ppm;
    std::vector<std::string> paths;
};

const lvtool::Usage kUsage{
    "fusion-demo",
    "usage: fusion-demo [--method natural|interior|average|2images|auto|intensive] [--ghost]\n"
    "                   [--out file.tif|file.jpg]\n"
    "                   [--size WxH] [--bits 8|16]\n"
    "                   [--photos N] [--sharpness S] [--threads N] [--ppm view.ppm]\n"
    "                   [photo ...]\n"};

int usage(const std::string& why) {
    return lvtool::usageError(kUsage, why);
}

bool ends_with(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    std::string end = s.substr(s.size() - n);
    std::transform(end.begin(), end.end(), end.begin(), ::tolower);
    return end == tail;
}

// Loads the photos as packed 3-sample rows; all must share size and depth.
bool load_photos(const std::vector<std::string>& paths, int* w, int* h, int* bits,
                 std::vector<uint8_t>* out) {
    for (size_t i = 0; i < paths.size(); ++i) {
        QString reason;
        const auto reps = platform::ImageDecoder::representationsOfFile(
            QString::fromStdString(paths[i]), platform::ImageDecoder::TypeHint::Any, &reason);
        if (reps.isEmpty()) {
            std::fprintf(stderr, "cannot read %s: %s\n", paths[i].c_str(), qPrintable(reason));
            return false;
        }
        const platform::Bitmap& b = reps.front();
        if (i == 0) {
            *w = b.width();
            *h = b.height();
            *bits = b.bitsPerSample();
        } else if (b.width() != *w || b.height() != *h || b.bitsPerSample() != *bits) {
            std::fprintf(stderr, "%s is %d x %d at %d bits, not %d x %d at %d bits like %s\n",
                         paths[i].c_str(), b.width(), b.height(), b.bitsPerSample(), *w, *h, *bits,
                         paths[0].c_str());
            return false;
        }
        const int spp = b.samplesPerPixel();
        const int colour = spp >= 3 ? 3 : 1;  // grey (+ alpha) or RGB (+ alpha)
        const int first = (b.hasAlpha() && b.alphaFirst()) ? 1 : 0;
        const size_t bytes = size_t(*bits / 8);
        for (int y = 0; y < *h; ++y) {
            const uint8_t* row = b.row(y);
            for (int x = 0; x < *w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const uint8_t* s =
                        row +
                        (size_t(x) * size_t(spp) + size_t(first + (colour == 3 ? c : 0))) * bytes;
                    out->insert(out->end(), s, s + bytes);
                }
        }
    }
    return true;
}

// An ExifBuf of a photo taken for `seconds` at f/8 and ISO 100.
QByteArray exif_record(double seconds) {
    ExifBuf e{};
    e.words[0] = int32_t(seconds * 1e6 + 0.5);
    e.words[1] = 1000000;
    e.words[2] = 8;
    e.words[3] = 1;
    e.words[5] = 100;
    return QByteArray(reinterpret_cast<const char*>(&e), sizeof e);
}

// The EXIF record of a TIFF or JPEG photo, or a null array when it has none.
QByteArray exif_of(const std::string& path) {
    ExifInfo info{};
    const int kind = ends_with(path, ".jpg") || ends_with(path, ".jpeg") ? kExifJpeg : kExifTiff;
    if (getExifData(path.c_str(), kind, &info) < 1) return QByteArray();
    ExifBuf e{};
    GpsBuf g{};
    metadataBufFromExifInfo(&info, &e, &g);
    if (e.words[0] <= 0 || e.words[1] <= 0) return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(&e), sizeof e);
}

// High byte of sample i of an 8- or 16-bit image.
unsigned byte_at(const uint8_t* img, int bits, size_t i) {
    if (bits == 8) return img[i];
    uint16_t v;
    std::memcpy(&v, img + 2 * i, 2);
    return v >> 8;
}

struct Figures {
    double clipped = 0, darkLuma = 0;
};

Figures measure(const uint8_t* img, int bits, int w, int h) {
    const auto& layout = lvtest::scene_layout();
    Figures f;
    const auto glass = lvtest::pixel_rect(layout.windowGlass, w, h);
    int64_t n = 0, c = 0;
    for (int y = glass.y0; y < glass.y1; ++y)
        for (int x = glass.x0; x < glass.x1; ++x, ++n) {
            const size_t p = (size_t(y) * size_t(w) + size_t(x)) * 3;
            c += (byte_at(img, bits, p) >= 250 && byte_at(img, bits, p + 1) >= 250 &&
                  byte_at(img, bits, p + 2) >= 250);
        }
    f.clipped = n ? double(c) / double(n) : 0;
    const auto dark = lvtest::pixel_rect(layout.darkest, w, h);
    double s = 0;
    n = 0;
    for (int y = dark.y0; y < dark.y1; ++y)
        for (int x = dark.x0; x < dark.x1; ++x, ++n) {
            const size_t p = (size_t(y) * size_t(w) + size_t(x)) * 3;
            s += (54 * byte_at(img, bits, p) + 183 * byte_at(img, bits, p + 1) +
                  19 * byte_at(img, bits, p + 2)) /
                 256.0;
        }
    f.darkLuma = n ? s / double(n) : 0;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    ignore_file_size_signal();  // a write past the file-size limit fails, not the process
    if (const int status = lvtool::screenArguments(argc, argv, kUsage,
                                                   {{"--method", 1},
                                                    {"--ghost"},
                                                    {"--out", 1},
                                                    {"--size", 1},
                                                    {"--bits", 1},
                                                    {"--photos", 1},
                                                    {"--sharpness", 1},
                                                    {"--ppm", 1},
                                                    {"--threads", 1}});
        status >= 0)
        return status;
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return argv[++i]; };
        const char* v = nullptr;
        if (a == "--method") {
            v = value();
            if (std::strcmp(v, "natural") == 0)
                o.method = kMethodFusionNatural;
            else if (std::strcmp(v, "interior") == 0)
                o.method = kMethodFusionInterior;
            else if (std::strcmp(v, "average") == 0 || std::strcmp(v, "14") == 0)
                o.method = kMethodAverage;
            else if (std::strcmp(v, "2images") == 0 || std::strcmp(v, "13") == 0)
                o.method = kMethodFusionTwoImages;
            else if (std::strcmp(v, "auto") == 0 || std::strcmp(v, "12") == 0)
                o.method = kMethodAutoCombining;
            else if (std::strcmp(v, "intensive") == 0 || std::strcmp(v, "11") == 0)
                o.method = kMethodFusionIntensive;
            else
                return usage(std::string("no method ") + v);
        } else if (a == "--ghost") {
            o.ghost = true;
        } else if (a == "--out") {
            o.out = value();
        } else if (a == "--size") {
            if (std::sscanf(value(), "%dx%d", &o.w, &o.h) != 2)
                return usage(std::string("--size wants WxH, not ") + argv[i]);
        } else if (a == "--bits") {
            o.bits = std::atoi(value());
        } else if (a == "--photos") {
            o.photos = std::atoi(value());
        } else if (a == "--sharpness") {
            o.sharpness = float(std::atof(value()));
        } else if (a == "--ppm") {
            o.ppm = value();
        } else if (a == "--threads") {
            o.threads = std::atoi(value());
        } else {
            o.paths.push_back(a);
        }
    }
    const bool tiff = ends_with(o.out, ".tif") || ends_with(o.out, ".tiff");
    const bool jpeg = ends_with(o.out, ".jpg") || ends_with(o.out, ".jpeg");
    if (!tiff && !jpeg) return usage("--out names a .tif, .tiff, .jpg or .jpeg file");
    if (o.paths.empty() && (o.w < 8 || o.h < 8))
        return usage("each side of the synthetic photos is at least 8 pixels");
    if (o.paths.empty() && o.bits != 8 && o.bits != 16) return usage("--bits is 8 or 16");
    if (o.paths.empty() && (o.photos < 1 || o.photos > 19)) return usage("--photos is 1 to 19");

    std::vector<uint8_t> photos;
    QVariantList records;
    int count = 0, ev0 = -1;
    if (o.paths.empty()) {
        lvtest::BracketOptions b;
        if (o.ghost) {
            b = lvtest::moving_square_demo_options(o.w, o.h);
            ev0 = 1;
        } else {
            b.evs.clear();
            for (int i = 0; i < o.photos; ++i) {
                const double ev = o.photos == 1 ? 0.0 : -4.0 + 8.0 * i / (o.photos - 1);
                b.evs.push_back(ev);
                if (ev == 0.0) ev0 = i;
            }
        }
        b.bits = o.bits;
        const lvtest::Bracket br = lvtest::make_bracket(o.w, o.h, b);
        if (o.bits == 8) {
            photos = lvtest::stacked_photos8(br);
        } else {
            const auto p16 = lvtest::stacked_photos16(br);
            photos.resize(p16.size() * 2);
            std::memcpy(photos.data(), p16.data(), photos.size());
        }
        count = int(br.photos.size());
        for (const auto& p : br.photos)
            records.push_back(exif_record(p.exposureTime));
    } else {
        if (!load_photos(o.paths, &o.w, &o.h, &o.bits, &photos)) return 2;
        count = int(o.paths.size());
        for (const auto& path : o.paths) {
            const QByteArray e = exif_of(path);
            if (e.isNull()) {
                records.clear();
                break;
            }
            records.push_back(e);
        }
    }

    std::printf("metadata: %lld EXIF records\n", static_cast<long long>(records.size()));

    // The moving areas, from the EXIF exposures when every photo has them.
    QByteArray mask;
    if (o.ghost) {
        mask = QByteArray(qsizetype(ghost_mask_bytes(o.w, o.h)), '\0');
        std::vector<float> ev(size_t(count), 0.0f);
        float evStep = 2.0f;
        if (records.size() == count) {
            const QByteArray e = MetaData().getEV(records);
            std::memcpy(ev.data(), e.constData(), std::min(size_t(e.size()), ev.size() * 4));
            evStep = -1.0f;
        }
        float params[kDeghostParamCount] = {};
        params[kDeghostStrength] = 70.0f;
        const int marked = lv_ghost_detect(params, count, o.w, o.h, 3, o.bits, evStep, 0, ev.data(),
                                           photos.data(), reinterpret_cast<uint8_t*>(mask.data()));
        int64_t set = 0;
        for (const char c : mask)
            set += __builtin_popcount(unsigned(uint8_t(c)));
        if (marked < 0) std::printf("ghost detection failed: %d\n", marked);
        std::printf("ghost mask: %lld of %d pixels moving\n", static_cast<long long>(set),
                    o.w * o.h);
    }

    MethodSettings s{};
    def_param(o.method, &s);
    s[8] = o.sharpness;
    Fusion fusion;
    fusion.setParam(QByteArray(reinterpret_cast<const char*>(&s), sizeof s));
    fusion.setImageDimsFrom(image_dims_to_data({o.w, o.h, 3, o.bits, 16, o.w * 3}));
    fusion.setImageCount(count);
    fusion.setMetadataArr(records);
    // No window here: an alert is printed.
    platform::Alerts::setHandler([](const platform::AlertRequest& a) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(a.title), qPrintable(a.message));
        return 0;
    });
    const auto t0 = std::chrono::steady_clock::now();
    QByteArray result;
    int dispatched = 0;
    if (o.method == kMethodAverage || o.method == kMethodFusionTwoImages ||
        o.method == kMethodAutoCombining || o.method == kMethodFusionIntensive) {
        // The combining methods have no object: the method dispatcher renders them into 16 bits.
        result = QByteArray(qsizetype(size_t(o.w) * size_t(o.h) * 3 * 2), '\0');
        std::vector<uint8_t> cache(o.method == kMethodAutoCombining ? size_t(o.w) * size_t(o.h) * 2
                                                                    : 0);
        dispatched = hdr_process(int32_t(std::thread::hardware_concurrency()), count, o.w, o.h, 3,
                                 o.w * 3, o.bits, 16, o.method, s.slot, nullptr, nullptr, 0, 0, 0,
                                 0, cache.empty() ? nullptr : cache.data(), nullptr, nullptr,
                                 photos.data(), result.data());
        if (dispatched <= 0) result = QByteArray();
    } else {
        result = fusion.processFusion(
            QByteArray(reinterpret_cast<const char*>(photos.data()), qsizetype(photos.size())),
            mask, o.method);
        dispatched = fusion.lastResult();
    }
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("Fusion (%s%s): %d photos of %d x %d, %d bits: %.3f s, result %d\n",
                o.method == kMethodFusionInterior    ? "interior"
                : o.method == kMethodAverage         ? "average"
                : o.method == kMethodFusionTwoImages ? "2 images"
                : o.method == kMethodAutoCombining   ? "automatic"
                : o.method == kMethodFusionIntensive ? "intensive"
                                                     : "natural",
                o.ghost ? ", ghost mask" : "", count, o.w, o.h, o.bits, t, dispatched);
    if (result.isNull()) {
        std::fprintf(stderr, "fusion-demo: the fusion failed (result %d)\n", dispatched);
        return 1;
    }
    std::vector<uint16_t> out(size_t(result.size()) / 2);
    std::memcpy(out.data(), result.constData(), out.size() * 2);

    if (o.paths.empty()) {
        const Figures fused = measure(reinterpret_cast<const uint8_t*>(out.data()), 16, o.w, o.h);
        std::printf("window glass clipped: fused %.4f", fused.clipped);
        if (ev0 >= 0) {
            const size_t photoBytes = size_t(o.w) * size_t(o.h) * 3 * size_t(o.bits / 8);
            const Figures ref = measure(photos.data() + size_t(ev0) * photoBytes, o.bits, o.w, o.h);
            std::printf(", EV 0 photo %.4f\n", ref.clipped);
            std::printf("darkest box mean luma: fused %.2f, EV 0 photo %.2f\n", fused.darkLuma,
                        ref.darkLuma);
        } else {
            std::printf("\ndarkest box mean luma: fused %.2f\n", fused.darkLuma);
        }
    }

    ImageFileInfo info;
    info.words[0] = o.w;
    info.words[1] = o.h;
    info.words[2] = 3;
    info.words[3] = tiff ? 16 : 8;
    info.words[4] = info.words[5] = 300;
    const int w =
        tiff ? buf2tif(out.data(), &info, o.w * 3 * 2, nullptr, nullptr, nullptr, 0, nullptr,
                       o.method, &s, 0, nullptr, o.out.c_str())
             : (info.words[7] = 1, LVwritejpg(o.out.c_str(), 95, &info, o.w * 3, nullptr, nullptr,
                                              nullptr, 0, nullptr, o.method, &s, out.data()));
    if (w <= 0) {
        std::fprintf(stderr, "writing %s failed: %d\n", o.out.c_str(), w);
        return 1;
    }
    std::printf("wrote %s (%s)\n", o.out.c_str(), tiff ? "16-bit TIFF" : "JPEG, quality 95");
    if (!o.ppm.empty()) {
        FILE* f = std::fopen(o.ppm.c_str(), "wb");
        bool ok = f != nullptr;
        if (f) {
            std::fprintf(f, "P6\n%d %d\n255\n", o.w, o.h);
            for (size_t i = 0; i < size_t(o.w) * size_t(o.h) * 3; ++i)
                std::fputc(out[i] >> 8, f);
            ok = std::fclose(f) == 0;
        }
        if (!ok) {
            std::fprintf(stderr, "writing %s failed\n", o.ppm.c_str());
            return 1;
        }
        std::printf("wrote %s\n", o.ppm.c_str());
    }
    return 0;
}
