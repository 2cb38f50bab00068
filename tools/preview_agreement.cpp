// preview-agreement: whether the step-2 preview and the preset pictures predict the saved
// picture. Every method's defaults and every factory preset is rendered three ways, through
// the application's own code:
//
//   preview  the step-2 controller at its starting zoom level (changeBasePreviewSizeTo, then
//            refreshPreview on the GUI thread) from the preview merge of photos reduced as Next
//            reduces them (ImageSelectionController::processGenerateHDR);
//   preset   the preset-picture batch (calculateThumbImages through hdr_process) at its
//            computation size, from the same preview merge;
//   full     the full-size job's renderers (ToneMap with the full-size flag, 16-bit output;
//            Fusion over the full-size photos), from the full-size merge.
//
// The full-size picture is brought to 8 bits and reduced (lv_downsample) to the preview's and
// to the preset picture's size; per preset the table gives the mean luma of each picture, the
// darkest and the brightest tenth (mean luma of the 10 % darkest and brightest pixels) and the
// per-sample RMS difference of preview and preset picture against the reduced full size. The
// preset pictures are computed from a point-sampled source, so the full-size picture is
// reduced for them as that source is (area reduction to the preview merge's size, then
// decimation). A pair agrees when its means are within 3 levels and its RMS within 8.
//
//   preview-agreement [--size WxH] [--desk FOLDER] [--only NAME] [--pictures FOLDER]
//
// The synthetic interior is made at WxH (default 3000 x 2000, three photos EV -2, 0, +2); with
// --desk the real bracket desk_ev-4.jpg .. desk_ev+4.jpg of FOLDER follows. --only renders the
// presets whose name contains NAME; --pictures writes each triple side by side as PNG.
// Exit status 0 when every row agrees, 1 otherwise, 2 for bad arguments.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "adjust/image_adjustment_controller.h"
#include "adjust/preset_thumbs.h"
#include "adjust/vexo_misc_utils.h"
#include "app/image_selection_controller.h"
#include "imaging/core/core.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/app/lv_hdr_image_document.h"
#include "objects/app/preview_levels.h"
#include "objects/fusion/fusion.h"
#include "objects/image_dims.h"
#include "objects/tonemap/tone_map.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/image_decoder.h"
#include "platform/notification_center.h"
#include "tests/support/bracket.h"

namespace {

constexpr double kMeanTolerance = 3.0;
constexpr double kRmsTolerance = 8.0;
constexpr int kThreads = 3;

struct Input {
    std::string name;
    int w = 0, h = 0, count = 0;
    QByteArray photos;  // count 8-bit RGB photos, one after another
};

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // w x h x 3
    bool empty() const { return px.empty(); }
};

struct Levels {
    double mean = 0, dark = 0, bright = 0;
};

Levels levelsOf(const Picture& p) {
    Levels l;
    const size_t n = size_t(p.w) * size_t(p.h);
    if (n == 0 || p.px.size() < n * 3) return l;
    std::vector<float> luma(n);
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* s = &p.px[i * 3];
        luma[i] = float(54 * s[0] + 183 * s[1] + 19 * s[2]) / 256.0f;
        sum += luma[i];
    }
    std::sort(luma.begin(), luma.end());
    const size_t tenth = std::max<size_t>(1, n / 10);
    double d = 0, b = 0;
    for (size_t i = 0; i < tenth; ++i) {
        d += luma[i];
        b += luma[n - 1 - i];
    }
    l.mean = sum / double(n);
    l.dark = d / double(tenth);
    l.bright = b / double(tenth);
    return l;
}

double rms(const Picture& a, const Picture& b) {
    if (a.w != b.w || a.h != b.h || a.px.size() != b.px.size() || a.px.empty()) return -1;
    double s = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        const double d = double(a.px[i]) - double(b.px[i]);
        s += d * d;
    }
    return std::sqrt(s / double(a.px.size()));
}

Picture reduced(const Picture& full, int w, int h) {
    if (full.w == w && full.h == h) return full;
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 3, 0)};
    if (lv_downsample(full.w, full.h, full.w * 3, w, h, w * 3, 3, 8, full.px.data(), p.px.data()) <=
        0)
        return {};
    return p;
}

// The full-size picture as the preset picture's source is taken: reduced to the preview
// merge's size as Next reduces the photos, then decimated to the computation size as the
// preset batch takes its source. The preset picture samples its source by point, so only a
// picture reduced the same way can be compared pixel by pixel on a textured scene.
Picture sampledAsPresets(const Picture& full, int pw, int ph, int w, int h) {
    const Picture merged = reduced(full, pw, ph);
    if (merged.empty()) return {};
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 3, 0)};
    if (extract_basepreview(8, pw, ph, 3, 3 * pw, w, h, 1, merged.px.data(), nullptr,
                            p.px.data()) <= 0)
        return {};
    return p;
}

// The synthetic interior at w x h: EV -2, 0 and +2.
Input interior(int w, int h) {
    Input in;
    in.name = "interior";
    in.w = w;
    in.h = h;
    lvtest::BracketOptions o;
    o.evs = {-2, 0, 2};
    const std::vector<uint8_t> stack = lvtest::stacked_photos8(lvtest::make_bracket(w, h, o));
    in.photos = QByteArray(reinterpret_cast<const char*>(stack.data()), qsizetype(stack.size()));
    in.count = 3;
    return in;
}

bool desk(const QString& folder, Input& in) {
    in.name = "desk";
    for (const char* ev : {"-4", "-2", "+0", "+2", "+4"}) {
        QString reason;
        const QString path = folder + "/desk_ev" + ev + ".jpg";
        const auto bitmaps = platform::ImageDecoder::representationsOfFile(
            path, platform::ImageDecoder::TypeHint::Jpeg, &reason);
        if (bitmaps.isEmpty() || bitmaps[0].samplesPerPixel() != 3 ||
            bitmaps[0].bitsPerSample() != 8) {
            std::fprintf(stderr, "cannot read %s %s\n", qPrintable(path), qPrintable(reason));
            return false;
        }
        const platform::Bitmap& b = bitmaps[0];
        if (in.count == 0) {
            in.w = b.width();
            in.h = b.height();
        } else if (b.width() != in.w || b.height() != in.h) {
            std::fprintf(stderr, "%s: another size\n", qPrintable(path));
            return false;
        }
        for (int y = 0; y < in.h; ++y)
            in.photos.append(reinterpret_cast<const char*>(b.row(y)), qsizetype(in.w) * 3);
        ++in.count;
    }
    return true;
}

struct Preset {
    QString name;
    int method = 0;
    QByteArray record;
};

// Each method's defaults, then the step-2 window's factory presets in its column's order.
std::vector<Preset> presetList(int photoCount) {
    std::vector<Preset> list;
    for (int m : {1, 2, 3, 4, 10, 15}) {
        MethodSettings s{};
        def_param(m, &s);
        list.push_back({QString("defaults of %1").arg(m), m,
                        QByteArray(reinterpret_cast<const char*>(&s), qsizetype(sizeof s))});
    }
    for (const QVariantMap& entry : ImageAdjustmentController::windowPresetList()) {
        const int m = entry.value("PresetMethod").toInt();
        if ((m == 10 || m == 15) && photoCount < 2) continue;
        const std::optional<QByteArray> record =
            ImageAdjustmentController::factoryPresetRecord(entry);
        if (!record) continue;
        list.push_back({entry.value("PresetName").toString(), m, *record});
    }
    return list;
}

// The full-size worker's render of one method (its ToneMap and Fusion set-up), 16 bits to 8.
Picture fullSize(const Preset& p, const Input& in, const QByteArray& hdr) {
    ImageDimsRecord r;
    r.width = in.w;
    r.height = in.h;
    r.samplesPerPixel = 3;
    r.bitsPerSample = 8;
    r.bitsPerSampleOut = 16;
    r.resolutionOrRowLength = in.w * 3;
    QByteArray out;
    if (p.method == 10 || p.method == 15) {
        Fusion fusion;
        fusion.setParam(p.record);
        fusion.setImageDimsFrom(image_dims_to_data(r));
        fusion.setImageCount(in.count);
        fusion.setMetadataArr({});
        out = fusion.processFusion(in.photos, {}, p.method);
    } else {
        ToneMap tm([]() -> std::optional<long long> { return kThreads; });
        switch (p.method) {
            case 1:
                tm.setTMParam1(p.record);
                break;
            case 2:
                tm.setTMParam2(p.record);
                break;
            case 3:
                tm.setTMParam3(p.record);
                break;
            default:
                tm.setTMParam4(p.record);
                break;
        }
        tm.setImageDimsFrom(image_dims_to_data(r));
        tm.setDocType(0);
        switch (p.method) {
            case 1:
                out = tm.enhancerToneMap(true, hdr);
                break;
            case 2:
                out = tm.compressorToneMap(true, hdr);
                break;
            case 3:
                out = tm.optimizerToneMap(true, false, hdr, {});
                break;
            default:
                out = tm.balancerTonemapped(true, hdr);
                break;
        }
    }
    const size_t n = size_t(in.w) * size_t(in.h) * 3;
    if (size_t(out.size()) < n * 2) return {};
    Picture pic{in.w, in.h, std::vector<uint8_t>(n)};
    const auto* s = reinterpret_cast<const uint16_t*>(out.constData());
    for (size_t i = 0; i < n; ++i)
        pic.px[i] = uint8_t((uint32_t(s[i]) * 255 + 32767) / 65535);
    return pic;
}

QImage imageOf(const Picture& p) {
    QImage img(p.w, p.h, QImage::Format_RGB888);
    for (int y = 0; y < p.h; ++y)
        std::memcpy(img.scanLine(y), p.px.data() + size_t(y) * size_t(p.w) * 3, size_t(p.w) * 3);
    return img;
}

void writeTriple(const QString& path, const Picture& preview, const Picture& preset,
                 const Picture& full) {
    const Picture* all[] = {&preview, &preset, &full};
    int w = 0, h = 0;
    for (const Picture* p : all) {
        w += p->w + 8;
        h = std::max(h, p->h);
    }
    QImage sheet(w, h, QImage::Format_RGB888);
    sheet.fill(QColor(40, 40, 40));
    QPainter painter(&sheet);
    int x = 0;
    for (const Picture* p : all) {
        if (!p->empty()) painter.drawImage(x, 0, imageOf(*p));
        x += p->w + 8;
    }
    painter.end();
    sheet.save(path);
}

// One input through the three paths; prints its rows. Returns the number of rows that disagree.
int runInput(const Input& in, const QString& only, const QString& pictures) {
    QTemporaryDir folder;
    platform::Defaults defaults(folder.filePath("defaults.ini"));
    ImageSelectionController step1(defaults, platform::Bundle::main());

    // The full-size merge, as the worker's merge runs it.
    step1.setCurImage(in.w, in.h, 3, 8);
    const QByteArray fullHdr =
        step1.processGenerateHDR(in.count, in.photos, true, {}, 0, 0.0f, false, 0, {});
    // Next: the photos reduced to the largest level's preview size, then the preview merge.
    const QVariantMap levels = lv_objects::getBasePreviewSizes(in.w, in.h, defaults);
    const int minLevel = levels.value(lv_objects::kPreviewMinSizeKey).toInt();
    const int maxLevel = levels.value(lv_objects::kPreviewMaxSizeKey).toInt();
    const int startLevel = levels.value(lv_objects::kPreviewDefaultSizeKey).toInt();
    const QSizeF biggest = VexoMiscUtils::tm3BasePreviewSize(
        VexoMiscUtils::previewDimForSizeLevel(maxLevel, in.w, in.h), QSizeF(in.w, in.h));
    int pw = int(biggest.width()), ph = int(biggest.height());
    QByteArray previewPhotos;
    if (in.w > pw) {
        previewPhotos = QByteArray(qsizetype(pw) * ph * 3 * in.count, '\0');
        for (int k = 0; k < in.count; ++k)
            lv_downsample(in.w, in.h, in.w * 3, pw, ph, pw * 3, 3, 8,
                          in.photos.constData() + qsizetype(in.w) * in.h * 3 * k,
                          previewPhotos.data() + qsizetype(pw) * ph * 3 * k);
    } else {
        pw = in.w;
        ph = in.h;
        previewPhotos = in.photos;
    }
    step1.setCurImage(pw, ph, 3, 8);
    const QByteArray previewHdr =
        step1.processGenerateHDR(in.count, previewPhotos, false, {}, 0, 0.0f, false, 0, {});
    if (fullHdr.isNull() || previewHdr.isNull()) {
        std::fprintf(stderr, "%s: a merge failed\n", in.name.c_str());
        return 1;
    }

    LVHdrImageDocument doc;
    doc.setLVImageInfosFrom({{LVHdrImageDocument::kWidthPreview, pw},
                             {LVHdrImageDocument::kHeightPreview, ph},
                             {LVHdrImageDocument::kSamplesPerPixel, 3},
                             {LVHdrImageDocument::kBitsPerSampleOrig, 8},
                             {LVHdrImageDocument::kCountSourcePhotos, in.count}});
    doc.setAlignedPhotosForPreview(previewPhotos);
    doc.setMergedHdrForPreview(previewHdr);
    ImageDimsRecord dims;
    dims.width = pw;
    dims.height = ph;
    dims.samplesPerPixel = 3;
    dims.bitsPerSample = 8;
    dims.bitsPerSampleOut = 8;
    dims.resolutionOrRowLength = 300;
    dims.orientation = 1;
    dims.previewSizeLevel = startLevel;

    ImageAdjustmentController step2(defaults, platform::NotificationCenter::defaultCenter(),
                                    []() -> std::optional<long long> { return kThreads; });
    step2.setIsRealtorEdition(1);
    step2.setImageCount(in.count);
    step2.setOrigImageDim(QSizeF(in.w, in.h));
    step2.setIndexBasePhoto(step1.indexBasePhoto());
    step2.setBiggestPreviewDim(QSizeF(pw, ph));
    step2.setImageDimsData(image_dims_to_data(dims));
    step2.setMinMaxPreviewSize(QPointF(minLevel, maxLevel));
    step2.pointToLVDocInfo(&doc);
    step2.setRenderOnThread(false);
    step2.buildInitialSettingValuesDico();
    step2.changeBasePreviewSizeTo(startLevel);

    const std::vector<Preset> presets = presetList(in.count);
    // The preset pictures: the window's batch, on this thread.
    adjust::PresetThumbJob job;
    for (const Preset& p : presets)
        job.presets.push_back({p.name, p.method, p.record});
    job.w0 = pw;
    job.h0 = ph;
    job.spp = 3;
    job.photoCount = in.count;
    job.threads = 2;
    job.hdrImage = previewHdr;
    job.photos = previewPhotos;
    std::vector<Picture> thumbs(presets.size());
    std::atomic<bool> stop{false};
    adjust::calculateThumbImages(
        job, stop,
        [&](adjust::PresetThumbPicture pic) {
            Picture& t = thumbs[pic.index];
            t.w = pic.width;
            t.h = pic.height;
            t.px.assign(pic.pixels.begin(), pic.pixels.end());
        },
        hdr_process);

    const QSize previewSize = step2.previewSize();
    std::printf(
        "\n%s: photos %d x %d (%d), preview merge %d x %d, start level %d (preview %d x "
        "%d), preset pictures %d x %d\n",
        in.name.c_str(), in.w, in.h, in.count, pw, ph, startLevel, previewSize.width(),
        previewSize.height(), adjust::presetThumbCalculSize(pw, ph).width(),
        adjust::presetThumbCalculSize(pw, ph).height());
    std::printf("%-18s %2s | %-17s | %-17s | %-17s | %-13s | %-13s | %s\n", "preset", "m",
                "preview mean d b", "preset mean d b", "full mean d b", "pv-full dm rms",
                "ps-full dm rms", "verdict");
    int disagree = 0;
    for (size_t i = 0; i < presets.size(); ++i) {
        const Preset& p = presets[i];
        if (!only.isEmpty() && !p.name.contains(only, Qt::CaseInsensitive)) continue;
        step2.setCurMethod(p.method);
        step2.updateSettingValuesDicoMethod(p.method, p.record);
        step2.refreshPreview();
        Picture preview;
        const QByteArray& shown = step2.tonemappedImageData();
        const QSize rendered = p.method == 3 ? step2.tm3BasePreviewSize() : previewSize;
        preview.w = rendered.width();
        preview.h = rendered.height();
        if (size_t(shown.size()) == size_t(preview.w) * size_t(preview.h) * 3)
            preview.px.assign(shown.begin(), shown.end());
        const Picture full = fullSize(p, in, fullHdr);
        const Picture& thumb = thumbs[i];
        const Picture fullAtPreview =
            full.empty() ? Picture{} : reduced(full, preview.w, preview.h);
        const Picture fullAtThumb =
            full.empty() ? Picture{} : sampledAsPresets(full, pw, ph, thumb.w, thumb.h);
        const Levels lp = levelsOf(preview), lt = levelsOf(thumb), lf = levelsOf(full);
        const Levels lfp = levelsOf(fullAtPreview), lft = levelsOf(fullAtThumb);
        const double dp = lp.mean - lfp.mean, dt = lt.mean - lft.mean;
        const double rp = rms(preview, fullAtPreview), rt = rms(thumb, fullAtThumb);
        const bool missing = preview.empty() || thumb.empty() || full.empty();
        const bool okPreview = !missing && std::fabs(dp) <= kMeanTolerance && rp <= kRmsTolerance;
        const bool okThumb = !missing && std::fabs(dt) <= kMeanTolerance && rt <= kRmsTolerance;
        std::printf(
            "%-18s %2d | %5.1f %5.1f %5.1f | %5.1f %5.1f %5.1f | %5.1f %5.1f %5.1f | %+6.1f %5.1f "
            "| "
            "%+6.1f %5.1f | %s\n",
            qPrintable(p.name.left(18)), p.method, lp.mean, lp.dark, lp.bright, lt.mean, lt.dark,
            lt.bright, lf.mean, lf.dark, lf.bright, dp, rp, dt, rt,
            missing                  ? "NO PICTURE"
            : okPreview && okThumb   ? "agrees"
            : !okPreview && !okThumb ? "OUTSIDE (preview, preset)"
            : !okPreview             ? "OUTSIDE (preview)"
                                     : "OUTSIDE (preset)");
        std::fflush(stdout);
        if (!(okPreview && okThumb)) ++disagree;
        if (!pictures.isEmpty()) {
            QString file = QString::fromStdString(in.name) + "_" + p.name + ".png";
            file.replace(QRegularExpression("[^A-Za-z0-9_.-]"), "_");
            writeTriple(pictures + "/" + file, preview, thumb, fullAtPreview);
        }
    }
    return disagree;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int w = 3000, h = 2000;
    QString deskFolder, only, pictures;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 64 || h < 64 || w > 12000 ||
                h > 12000) {
                std::fprintf(stderr,
                             "preview-agreement: --size wants WxH, each side 64 to 12000\n");
                return 2;
            }
        } else if (a == "--desk" && i + 1 < argc) {
            deskFolder = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--only" && i + 1 < argc) {
            only = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--pictures" && i + 1 < argc) {
            pictures = QString::fromLocal8Bit(argv[++i]);
            QDir().mkpath(pictures);
        } else {
            std::fprintf(stderr,
                         "usage: preview-agreement [--size WxH] [--desk FOLDER] [--only NAME] "
                         "[--pictures FOLDER]\n");
            return 2;
        }
    }
    platform::Alerts::setHandler([](const platform::AlertRequest& a) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(a.title), qPrintable(a.message));
        return 0;
    });
    std::printf(
        "tolerance: mean luma within %.0f levels and per-sample RMS within %.0f (8-bit), "
        "each of preview and preset picture against the full-size picture reduced to its "
        "size (for the preset picture as its source is sampled); d, b: mean luma of the "
        "darkest and brightest tenth\n",
        kMeanTolerance, kRmsTolerance);
    int disagree = runInput(interior(w, h), only, pictures);
    if (!deskFolder.isEmpty()) {
        Input d;
        if (!desk(deskFolder, d)) return 1;
        disagree += runInput(d, only, pictures);
    }
    std::printf("\n%d row(s) outside the tolerance\n", disagree);
    return disagree ? 1 : 0;
}
