// factory-presets: the settings of the factory presets, kept in one table, written as the XMP
// resources the step-2 window reads, and rendered for a look at each.
//
//   factory-presets write FOLDER          writes <PresetFileName>.xmp for every preset
//   factory-presets render OUT.png [--desk FOLDER] [--size WxH]
//
// render draws a contact sheet: every preset of the table (and each method's defaults, for
// comparison) rendered as the preset thumbnails are, through hdr_process, on the synthetic
// interior with its bright window (default 440 x 294) and, with --desk, on the real bracket
// desk_ev-4.jpg .. desk_ev+4.jpg of FOLDER merged at the same size.
//
// A slot not named in a row keeps the method's factory default. Values stay inside the
// window's slider spans, so that a preset shown in the controls is the preset rendered.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include "imaging/core/core.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/image_dims.h"
#include "objects/merge/merge_to_hdr.h"
#include "platform/image_decoder.h"
#include "tests/support/bracket.h"
#include "tests/support/rgbe_scene.h"
#include "tools/tool_args.h"

namespace {

struct SlotValue {
    int slot;
    float value;
};

struct PresetRow {
    const char* fileName;
    const char* name;
    int method;
    std::vector<SlotValue> values;
};

// Details Enhancer slots: 0 tone compression, 1 strength, 2 saturation, 5 light level (0 very
// high to 4 very low smoothing), 6 microcontrast, 8 brightness, 12 temperature, 16 smoothing
// mode (1 slider, 0 light levels), 17 smoothing. Tone Compressor: 0 brightness, 1 compression,
// 2 contrast, 12 temperature, 13 saturation. Contrast Optimizer: 0 strength, 1 tone compression,
// 2 lighting effect, 8 brightness, 13 saturation. Tone Balancer: 0 strength, 1 lighting, 2 boost,
// 8 brightness, 13 saturation. Fusion/Natural: 0 accentuation, 1 exposure balance, 3 saturation,
// 6 brightness, 8 sharpness. Fusion/Interior: 1 highlights, 2 shadows, 3 saturation,
// 6 brightness, 8 local contrast.
const std::vector<PresetRow> kPresets = {
    {"Painterly", "Painterly", 1, {{0, 2}, {1, 100}, {2, 4}, {6, 3}, {16, 0}, {5, 2}}},
    {"Painterly2", "Painterly 2", 1, {{0, 0}, {1, 90}, {2, 3}, {6, 5}, {8, 1}, {16, 0}, {5, 1}}},
    {"Painterly3", "Painterly 3", 1, {{0, 4}, {1, 100}, {2, 5}, {6, 2}, {16, 0}, {5, 3}}},
    {"Painterly4", "Painterly 4", 1, {{0, 3}, {1, 85}, {2, 2}, {6, 4}, {17, -6}}},
    {"Painterly5", "Painterly 5", 10, {{0, 8}, {1, 2}, {3, 5}, {8, 8}}},
    {"Vibrant", "Vibrant", 3, {{0, 70}, {1, 3}, {2, 30}, {8, 1}, {13, 6}}},
    {"Enhanced", "Enhanced", 1, {{0, 1}, {1, 80}, {2, 2}, {6, 2}, {17, 2}}},
    {"Enhanced2", "Enhanced 2", 3, {{0, 65}, {1, 2}, {2, 25}, {13, 2}}},
    {"Realistic2", "Realistic 2", 4, {{0, 80}, {1, -3}, {2, 10}, {13, 1}}},
    {"Interior2", "Interior 2", 15, {{1, -8}, {2, 3}, {3, 1}, {6, 1}, {8, 3}}},
    {"Interior3", "Architecture", 3, {{0, 60}, {1, 4}, {2, 15}, {8, 1}, {13, 1}}},
    {"Architecture2", "Architecture 2", 1, {{0, 2}, {1, 75}, {2, 1}, {6, 4}, {17, 4}}},
    {"Architecture3", "Architecture 3", 4, {{0, 90}, {1, -2}, {2, 15}, {13, 1}}},
    {"CompressorDeep", "Deep", 2, {{0, -2}, {1, 4}, {2, 6}, {13, 3}}},
    {"Vibrant2", "Vibrant 2", 4, {{0, 70}, {1, 3}, {2, 30}, {13, 6}}},
    {"Surreal", "Surreal", 1, {{0, 6}, {1, 100}, {2, 6}, {6, 8}, {8, 2}, {16, 0}, {5, 4}}},
    {"Surreal2", "Surreal 2", 10, {{0, 10}, {3, 7}, {6, 2}, {8, 10}}},
    {"Grunge", "Grunge", 1, {{0, 3}, {1, 100}, {2, -4}, {6, 10}, {16, 0}, {5, 4}}},
    {"Grunge2", "Grunge 2", 1, {{0, 5}, {1, 100}, {2, -6}, {6, 8}, {17, -10}}},
    {"Creative",
     "Creative",
     1,
     {{0, 2}, {1, 100}, {2, 8}, {6, 6}, {8, 2}, {12, 2}, {16, 0}, {5, 3}}},
    {"Creative2", "Creative 2", 1, {{0, 4}, {1, 100}, {2, 7}, {6, 5}, {12, -3}, {17, -8}}},
    {"Creative3", "Creative 3", 1, {{0, 5}, {1, 95}, {2, 9}, {6, 7}, {8, 3}, {16, 0}, {5, 2}}},
    {"Soft", "Soft", 3, {{0, 35}, {1, 3}, {2, 10}, {8, 3}, {13, 1}}},
    {"Soft2", "Soft 2", 1, {{1, 50}, {2, 1}, {6, -3}, {17, 8}}},
    {"Soft3", "Soft 3", 1, {{1, 40}, {6, -5}, {8, 1}, {17, 10}}},
    {"Soft4", "Soft 4", 10, {{0, -3}, {3, 1}, {6, 1}, {8, 0.5f}}},
    {"Smooth", "Smooth", 1, {{1, 60}, {2, 1}, {6, -2}, {17, 6}}},
    {"Smooth2", "Smooth 2", 1, {{1, 50}, {6, -4}, {17, 9}}},
    {"Smooth3", "Smooth 3", 1, {{1, 65}, {8, 1}, {17, 7}}},
    {"DefaultBW", "Monochrome", 1, {{1, 70}, {2, -10}, {6, 2}, {17, 2}}},
    {"BW2", "Monochrome 2", 1, {{0, 3}, {1, 100}, {2, -10}, {6, 6}, {16, 0}, {5, 3}}},
    {"BW3", "Monochrome 3", 3, {{0, 80}, {1, 3}, {2, 40}, {13, -10}}},
    {"RealisticBW", "B&W Realistic", 4, {{0, 80}, {1, -2}, {2, 10}, {13, -10}}},
    {"PhotographicBW", "B&W Photographic", 2, {{0, 2}, {1, 2}, {2, 3}, {13, -10}}},
    {"ArtisticBW", "B&W Artistic", 1, {{0, 5}, {1, 100}, {2, -10}, {6, 9}, {16, 0}, {5, 4}}},
    {"FusionBW", "B&W Natural", 10, {{0, 2}, {3, -10}, {8, 3}}},
};

MethodSettings recordOf(const PresetRow& row) {
    MethodSettings s{};
    def_param(row.method, &s);
    for (const SlotValue& v : row.values)
        s[v.slot] = v.value;
    return s;
}

int writeAll(const char* folder) {
    if (!QDir().mkpath(QString::fromUtf8(folder))) {
        std::fprintf(stderr, "cannot make %s\n", folder);
        return 1;
    }
    for (const PresetRow& row : kPresets) {
        const MethodSettings s = recordOf(row);
        const std::string path = std::string(folder) + "/" + row.fileName + ".xmp";
        const int rc = write_xmp(path.c_str(), row.method, &s);
        if (rc <= 0) {
            std::fprintf(stderr, "%s: write_xmp %d\n", path.c_str(), rc);
            return 1;
        }
    }
    std::printf("%zu presets written to %s\n", kPresets.size(), folder);
    return 0;
}

// One input scene at w x h: the HDR image (planar RGBE) and the photos (8-bit RGB, stacked).
struct Input {
    std::vector<uint8_t> hdr;
    std::vector<uint8_t> photos;
    int count = 0;
};

// One picture as the preset thumbnails render it. Null image on failure.
QImage render(const Input& in, int w, int h, int method, MethodSettings s) {
    const size_t wh = size_t(w) * size_t(h);
    const bool tone = method <= 4;
    if (!tone && in.count < 2) return {};
    std::vector<uint8_t> source = tone ? in.hdr : in.photos;
    std::vector<uint8_t> cache;
    if (method == 1) cache.assign((6 * wh) / 4 * 4, 0);
    if (method == 3) cache.assign(size_t(pyram_len2(w, h)) * 4, 0);
    if (method == 15) {
        cache.assign(wh * 3 * 2, 0);
        s[14] = 0;
    }
    size_t outBytes = wh * 3;
    if (method == 3) outBytes = wh * 4;
    if (method == 10 || method == 15) outBytes = size_t(pyram_len2(w, h)) * 3 * 2;
    std::vector<uint8_t> out(outBytes, 0);
    std::vector<int32_t> list(size_t(std::max(in.count, 1)), -1);
    LogLumStats stats{};
    const int rc = hdr_process(0, in.count, w, h, 3, w * 3, tone ? 32 : 8, 8, method, s.slot,
                               nullptr, &stats, 0, 0, 0, 0, cache.empty() ? nullptr : cache.data(),
                               list.data(), nullptr, source.data(), out.data());
    if (rc <= 0) return {};
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        std::memcpy(image.scanLine(y), out.data() + size_t(y) * size_t(w) * 3, size_t(w) * 3);
    return image;
}

Input syntheticInput(int w, int h) {
    Input in;
    in.hdr = lvtest::scene_rgbe(w, h);
    lvtest::BracketOptions o;
    o.evs = {-2, 0, 2};
    in.photos = lvtest::stacked_photos8(lvtest::make_bracket(w, h, o));
    in.count = 3;
    return in;
}

// The real desk bracket, each photo point-sampled to w x h, merged as step 1 merges a preview.
bool deskInput(const char* folder, int w, int h, Input& in) {
    const char* names[] = {"desk_ev-4.jpg", "desk_ev-2.jpg", "desk_ev+0.jpg", "desk_ev+2.jpg",
                           "desk_ev+4.jpg"};
    std::vector<float> times;
    for (int k = 0; k < 5; ++k) {
        QString reason;
        const auto bitmaps = platform::ImageDecoder::representationsOfFile(
            QString::fromUtf8(folder) + "/" + names[k], platform::ImageDecoder::TypeHint::Jpeg,
            &reason);
        if (bitmaps.isEmpty() || bitmaps[0].samplesPerPixel() != 3 ||
            bitmaps[0].bitsPerSample() != 8) {
            std::fprintf(stderr, "cannot read %s/%s %s\n", folder, names[k], qPrintable(reason));
            return false;
        }
        const platform::Bitmap& b = bitmaps[0];
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = b.row(int(int64_t(y) * b.height() / h));
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = row + size_t(int64_t(x) * b.width() / w) * 3;
                in.photos.insert(in.photos.end(), p, p + 3);
            }
        }
        times.push_back(float(std::exp2(-4 + 2 * k)));
    }
    in.count = 5;
    ImageDimsRecord dims;
    dims.width = w;
    dims.height = h;
    dims.samplesPerPixel = 3;
    dims.bitsPerSample = 8;
    MergeToHDR merge;
    merge.setImageDims(image_dims_to_data(dims));
    merge.setImageCount(5);
    merge.setDeltaT(QByteArray(reinterpret_cast<const char*>(times.data()),
                               qsizetype(times.size() * sizeof(float))));
    merge.setCamCurve(merge.makeCurve(2.2f, 1));
    const int32_t request[2] = {0, 70};
    const QByteArray photos(reinterpret_cast<const char*>(in.photos.data()),
                            qsizetype(in.photos.size()));
    const QByteArray hdr = merge.mergeImagesToHDR(0, photos, 1, 0.0f, request);
    if (hdr.size() != qsizetype(size_t(w) * size_t(h) * 4)) {
        std::fprintf(stderr, "the desk bracket's merge failed (%d)\n", merge.lastResult());
        return false;
    }
    in.hdr.assign(hdr.begin(), hdr.end());
    return true;
}

int renderSheet(const char* outPath, const char* desk, int w, int h) {
    std::vector<Input> inputs{syntheticInput(w, h)};
    if (desk) {
        Input in;
        if (!deskInput(desk, w, h, in)) return 1;
        inputs.push_back(std::move(in));
    }
    struct Tile {
        std::string title;
        int method;
        MethodSettings s;
    };
    std::vector<Tile> tiles;
    for (int m : {1, 2, 3, 4, 10, 15}) {
        MethodSettings s{};
        def_param(m, &s);
        tiles.push_back({"defaults of " + std::to_string(m), m, s});
    }
    for (const PresetRow& row : kPresets)
        tiles.push_back({row.name, row.method, recordOf(row)});

    const int columns = 6, caption = 18;
    const int rows = int((tiles.size() + columns - 1) / columns) * int(inputs.size());
    QImage sheet(columns * w, rows * (h + caption), QImage::Format_RGB888);
    sheet.fill(QColor(40, 40, 40));
    QPainter painter(&sheet);
    painter.setPen(QColor(220, 220, 220));
    for (size_t i = 0; i < tiles.size(); ++i) {
        for (size_t k = 0; k < inputs.size(); ++k) {
            const int col = int(i % columns);
            const int row = int(i / columns) * int(inputs.size()) + int(k);
            const QImage picture = render(inputs[k], w, h, tiles[i].method, tiles[i].s);
            const QPoint at(col * w, row * (h + caption));
            if (!picture.isNull()) painter.drawImage(at + QPoint(0, caption), picture);
            painter.drawText(QRect(at, QSize(w, caption)), Qt::AlignCenter,
                             QString::fromStdString(tiles[i].title));
        }
    }
    painter.end();
    if (!sheet.save(QString::fromUtf8(outPath))) {
        std::fprintf(stderr, "cannot write %s\n", outPath);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const lvtool::Usage usage{
        "factory-presets",
        "usage: factory-presets write FOLDER | render OUT.png [--desk FOLDER] "
        "[--size WxH]\n"};
    if (const int status =
            lvtool::screenArguments(argc, argv, usage, {{"--desk", 1}, {"--size", 1}});
        status >= 0)
        return status;
    if (argc == 3 && !std::strcmp(argv[1], "write")) return writeAll(argv[2]);
    if (argc >= 3 && !std::strcmp(argv[1], "render")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        const char* desk = nullptr;
        int w = 440, h = 294;
        for (int i = 3; i < argc; i += 2) {
            if (!std::strcmp(argv[i], "--desk"))
                desk = argv[i + 1];
            else if (!std::strcmp(argv[i], "--size")) {
                if (std::sscanf(argv[i + 1], "%dx%d", &w, &h) != 2 || w < 16 || h < 16)
                    return lvtool::usageError(usage, "--size wants WxH, each side at least 16");
            } else
                return lvtool::usageError(usage, std::string("unexpected argument ") + argv[i]);
        }
        return renderSheet(argv[2], desk, w, h);
    }
    return lvtool::usageError(
        usage, argc < 2 ? "no command given" : std::string("wrong arguments: ") + argv[1]);
}
