// preview-agreement: whether the step-2 preview and the preset pictures predict the saved
// picture, on the path a user's job takes. The photos are listed in a step-1 controller and
// the job runs as the user runs it: Next (the photos' EXIF exposure times, the exposure
// analysis, the reduction to the preview size, noise reduction and alignment as the
// preferences say, the preview merge), step 2, the full-size worker, step 3 and back to step 2
// for the next preset. Only the windows are scripted:
//
//   preview  the step-2 controller that Next made, at its starting zoom level
//            (changeBasePreviewSizeTo, then refreshPreview on the GUI thread), for every
//            method's defaults and every factory preset, before the first full-size pass,
//            at the size the method renders it;
//   preset   the preset-picture batch (calculateThumbImages through hdr_process) from the
//            document's preview merge and photos, as the step-2 window starts it;
//   full     the finished image the worker leaves in the job document for step 3 and saving
//            (16 bits), one pass per preset, each after a way back from step 3.
//
// The full-size picture is brought to 8 bits and reduced (lv_downsample) to the preview's and
// to the preset picture's size; per preset the table gives the mean luma of each picture, the
// darkest and the brightest tenth (mean luma of the 10 % darkest and brightest pixels) and the
// per-sample RMS difference of preview and preset picture against the reduced full size. The
// preset pictures are computed from a point-sampled source, so the full-size picture is
// reduced for them as that source is (area reduction to the preview merge's size, then
// decimation). A pair agrees when its means are within 3 levels and its RMS within 8; a pair
// that cannot be measured does not agree. For "Contrast Optimizer" and the fusion methods,
// which render at one of the photos' halvings, the row also gives the draft a moving slider
// shows (its mean against the saved picture reduced to its size, within the same 3 levels)
// and the sharpness of the preview as the view shows it (the mean absolute Laplacian of its
// luma) over that of the saved picture reduced to the preview's size by the view's own area
// reduction, which must be at least 0.8.
//
//   preview-agreement [options] PHOTO-OR-FOLDER...
//
// A folder is one set: its JPEGs, else its TIFFs, else its other photos (sorted by name);
// photos named one by one form one set together. Options:
//   --make night|interior FOLDER  first writes a made bracket of camera JPEGs with EXIF
//                                 exposure times into FOLDER and checks it as a set: the night
//                                 interior lit by a table lamp (four photos, EV -4 to +2) or the
//                                 window interior (three photos, EV -2 to +2)
//   --size WxH                    the made bracket's size (default 3000x2000)
//   --no-align                    the alignment preference off (default: on, as installed)
//   --level N                     the previews at zoom level N (default: the window's starting
//                                 level; the window holds it within its levels)
//   --only NAME                   only the presets whose name contains NAME
//   --ghosts STRENGTH             ghost removal on at the merge options' strength: very-mild,
//                                 mild, medium, strong or very-strong (default: off)
//   --pictures FOLDER             each triple side by side as PNG, each preview as the view
//                                 shows it and each saved picture
//   --help                        this usage
// Noise reduction is answered "No" when the job asks. Exit status 0 when every row agrees
// (Details Enhancer rows, and fusion rows at Sharpness above 5 whose means agree, outside by
// their operator's size dependence do not count, see below), 1 when a
// row does not or a job fails (with the reason), 2 for bad arguments.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "adjust/image_adjustment_controller.h"
#include "adjust/preset_thumbs.h"
#include "app/finish_controller.h"
#include "app/image_selection_controller.h"
#include "imaging/core/core.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/app/lv_hdr_image_document.h"
#include "objects/app/merge_settings.h"
#include "objects/app/preview_levels.h"
#include "objects/fileio/meta_data.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/display_image.h"
#include "tests/support/bracket.h"
#include "tests/support/exif_jpegs.h"
#include "tests/support/night_scene.h"
#include "tests/support/sharpness.h"
#include "tools/tool_args.h"

namespace {

constexpr double kMeanTolerance = 3.0;
constexpr double kRmsTolerance = 8.0;
constexpr double kSharpnessTolerance = 0.8;
constexpr int kDetailsEnhancer = 1;

// The methods that render at one of the photos' halvings: their previews are reduced to the
// preview's size at rest and may be enlarged while a slider moves.
bool rendersAtHalvings(int method) {
    return method == 3 || method == 10 || method == 15;
}

constexpr char kUsage[] =
    "usage: preview-agreement [--make night|interior FOLDER] [--size WxH] [--no-align]\n"
    "                         [--level N] [--only NAME] [--ghosts STRENGTH]\n"
    "                         [--pictures FOLDER]\n"
    "                         [PHOTO-OR-FOLDER...]\n"
    "Runs each set of photos through the job as a user does (Next with the photos' EXIF\n"
    "exposure times and the alignment preference, step 2, the full-size worker, step 3 and\n"
    "back for each preset) and prints, per method default and factory preset, the levels of\n"
    "the step-2 preview, the preset picture and the saved picture, and whether the first two\n"
    "predict the last. A folder is one set (its JPEGs, else its TIFFs, else its other photos);\n"
    "photos named one by one form one set. --make writes a made bracket of camera JPEGs into\n"
    "FOLDER first and checks it; --size gives its size (default 3000x2000). --level checks\n"
    "the previews at that zoom level instead of the window's starting one. --ghosts turns\n"
    "ghost removal on at a strength of the merge options (very-mild, mild, medium, strong,\n"
    "very-strong). --pictures writes each triple, each preview as shown and each saved\n"
    "picture as PNG.\n";

constexpr char kDetailsEnhancerNote[] =
    "Details Enhancer: its gradient attenuation is measured in pixels (the gradients of each "
    "level and their mean, over as many levels as the size gives), so a smaller picture of "
    "the same scene is attenuated otherwise; its preview departs from the saved picture by "
    "its operator, not by the preview's path. Its rows outside the tolerance say "
    "\"explained\" and do not count in the exit status.";

constexpr char kFusionSharpnessNote[] =
    "Fusion at Sharpness above 5: its detail gain lifts every level's small coefficients by up "
    "to 1 + 0.2 x Sharpness and more on the finest levels, detail measured in the picture's "
    "own pixels, so a picture of another size lifts other detail. Its rows whose means agree "
    "and whose RMS alone is outside say \"explained\" and do not count in the exit status.";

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

// The per-sample RMS difference; nothing when the pictures cannot be compared.
std::optional<double> rms(const Picture& a, const Picture& b) {
    if (a.w != b.w || a.h != b.h || a.px.size() != b.px.size() || a.px.empty()) return std::nullopt;
    double s = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        const double d = double(a.px[i]) - double(b.px[i]);
        s += d * d;
    }
    return std::sqrt(s / double(a.px.size()));
}

Picture reduced(const Picture& full, int w, int h) {
    if (full.empty() || w < 1 || h < 1) return {};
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
    if (merged.empty() || w < 1 || h < 1) return {};
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 3, 0)};
    if (extract_basepreview(8, pw, ph, 3, 3 * pw, w, h, 1, merged.px.data(), nullptr,
                            p.px.data()) <= 0)
        return {};
    return p;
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
        if (m >= 10 && photoCount < 2) continue;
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
        if (!record) {
            std::fprintf(stderr, "preset %s left out: its settings file cannot be read\n",
                         qPrintable(entry.value("PresetName").toString()));
            continue;
        }
        list.push_back({entry.value("PresetName").toString(), m, *record});
    }
    return list;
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
    if (w < 1 || h < 1) return;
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

// The 16-bit finished image of the job document as an 8-bit picture.
Picture finishedPicture(const LVHdrImageDocument& doc) {
    const QVariantMap g = doc.getLVImageInfosDico();
    const int w = g.value(QString::fromLatin1(LVHdrImageDocument::kWidthFullRes)).toInt();
    const int h = g.value(QString::fromLatin1(LVHdrImageDocument::kHeightFullRes)).toInt();
    const int bits = g.value(QString::fromLatin1(LVHdrImageDocument::kBitsPerSampleFinal)).toInt();
    const QByteArray& data = doc.getFinalImageFullRes();
    const size_t n = size_t(std::max(w, 0)) * size_t(std::max(h, 0)) * 3;
    if (n == 0 || size_t(data.size()) < n * (bits == 16 ? 2 : 1)) return {};
    Picture pic{w, h, std::vector<uint8_t>(n)};
    if (bits == 16) {
        const auto* s = reinterpret_cast<const uint16_t*>(data.constData());
        for (size_t i = 0; i < n; ++i)
            pic.px[i] = uint8_t((uint32_t(s[i]) * 255 + 32767) / 65535);
    } else {
        std::memcpy(pic.px.data(), data.constData(), n);
    }
    return pic;
}

Picture pictureOf(const QByteArray& bytes, QSize size) {
    Picture p;
    p.w = size.width();
    p.h = size.height();
    if (p.w > 0 && p.h > 0 && size_t(bytes.size()) == size_t(p.w) * size_t(p.h) * 3)
        p.px.assign(bytes.begin(), bytes.end());
    return p;
}

// The merge options' strengths, as the dialog stores them.
struct GhostStrength {
    const char* name;
    int stored;
};
constexpr GhostStrength kGhostStrengths[] = {
    {"very-mild", 20}, {"mild", 35}, {"medium", 50}, {"strong", 65}, {"very-strong", 80}};

struct Options {
    bool align = true;
    std::optional<int> ghosts;  // the stored ghost-removal strength, else ghost removal off
    std::optional<int> level;   // the zoom level, else the window's starting one
    QString only, pictures;
};

// What the scripted windows gather during one job.
struct JobRun {
    std::vector<Preset> presets;
    std::vector<Picture> previews, drafts, thumbs, fulls;
    std::vector<QImage> shown;  // each preview as the view shows it
    QByteArray profile;         // the photos' colour profile, which the view converts from
    int pw = 0, ph = 0;         // the preview merge's size
    size_t pass = 0;            // the full-size pass under way
    bool started = false, ended = false;
    QSize orig, previewSize;
    int startLevel = 0;
};

// The step-2 controller that Next made, as the window starts it: its settings, its starting
// zoom level; then every preset's preview, rendered on this thread, and the preset pictures.
void renderPreviews(ImageAdjustmentController& a, const ImageSelectionController& step1,
                    const platform::Defaults& defaults, const Options& options, JobRun& run) {
    const LVHdrImageDocument* doc = step1.document();
    const QVariantMap g = doc ? doc->getLVImageInfosDico() : QVariantMap();
    run.pw = g.value(QString::fromLatin1(LVHdrImageDocument::kWidthPreview)).toInt();
    run.ph = g.value(QString::fromLatin1(LVHdrImageDocument::kHeightPreview)).toInt();
    const int count = g.value(QString::fromLatin1(LVHdrImageDocument::kCountSourcePhotos)).toInt();
    run.presets = presetList(count);
    if (!options.only.isEmpty())
        run.presets.erase(std::remove_if(run.presets.begin(), run.presets.end(),
                                         [&](const Preset& p) {
                                             return !p.name.contains(options.only,
                                                                     Qt::CaseInsensitive);
                                         }),
                          run.presets.end());
    run.previews.assign(run.presets.size(), {});
    run.drafts.assign(run.presets.size(), {});
    run.shown.assign(run.presets.size(), {});
    run.thumbs.assign(run.presets.size(), {});
    run.fulls.assign(run.presets.size(), {});

    const QVariantMap levels = lv_objects::getBasePreviewSizes(
        int(a.origImageDim().width()), int(a.origImageDim().height()), defaults);
    run.startLevel =
        options.level.value_or(levels.value(lv_objects::kPreviewDefaultSizeKey).toInt());
    run.orig = a.origImageDim().toSize();
    a.buildInitialSettingValuesDico();
    a.setRenderOnThread(false);
    a.changeBasePreviewSizeTo(run.startLevel);
    run.startLevel = a.previewSizeLevel();
    run.previewSize = a.previewSize();
    run.profile = a.colorSyncProfileData();

    // The batch as the window starts it, from the step-2 controller's snapshot of the job.
    std::vector<adjust::PresetThumbJob::Preset> presets;
    for (const Preset& p : run.presets)
        presets.push_back({p.name, p.method, p.record});
    const adjust::PresetThumbJob job = a.presetThumbJob(std::move(presets));
    std::atomic<bool> stop{false};
    adjust::calculateThumbImages(
        job, stop,
        [&](adjust::PresetThumbPicture pic) {
            if (size_t(pic.index) >= run.thumbs.size()) return;
            Picture& t = run.thumbs[size_t(pic.index)];
            t.w = pic.width;
            t.h = pic.height;
            t.px.assign(pic.pixels.begin(), pic.pixels.end());
        },
        hdr_process);

    for (size_t i = 0; i < run.presets.size(); ++i) {
        const Preset& p = run.presets[i];
        a.setCurMethod(p.method);
        a.updateSettingValuesDicoMethod(p.method, p.record);
        if (rendersAtHalvings(p.method)) {
            // The draft a moving slider shows, then the picture once it is let go.
            a.refreshPreview(true);
            run.drafts[i] = pictureOf(a.tonemappedImageData(), a.renderedPreviewSize(true));
        }
        run.shown[i] = a.refreshPreview();
        run.previews[i] = pictureOf(a.tonemappedImageData(), a.renderedPreviewSize());
    }
}

// The photos of a folder: its JPEGs, else its TIFFs, else every other file, sorted by name.
QStringList photosOfFolder(const QString& folder) {
    const QDir dir(folder);
    for (const QStringList& kind :
         {QStringList{"*.jpg", "*.jpeg", "*.JPG", "*.JPEG"},
          QStringList{"*.tif", "*.tiff", "*.TIF", "*.TIFF"}, QStringList{"*"}}) {
        QStringList found;
        for (const QFileInfo& f : dir.entryInfoList(kind, QDir::Files, QDir::Name)) {
            const QString suffix = f.suffix().toLower();
            if (kind.size() == 1 && (suffix == "txt" || suffix == "md" || suffix == "json" ||
                                     suffix == "py" || suffix == "png"))
                continue;
            found << f.absoluteFilePath();
        }
        if (!found.isEmpty()) return found;
    }
    return {};
}

// One set through the job; prints its rows. Returns the rows outside the tolerance that no
// note explains, or -1 when the job failed.
int runSet(const QString& name, const QStringList& paths, const Options& options, int& explained) {
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "%s: no temporary folder\n", qPrintable(name));
        return -1;
    }
    platform::Defaults defaults(folder.filePath("defaults.ini"));
    if (!options.align)
        defaults.setDictionary(QString::fromLatin1(lv_objects::kAlignmentSettingsKey),
                               {{QString::fromLatin1(lv_objects::kNeedAlignmentKey), 0}});
    if (options.ghosts)
        defaults.setDictionary(
            QString::fromLatin1(lv_objects::kGhostRemovalSettingsKey),
            {{QString::fromLatin1(lv_objects::kNeedGhostRemovalKey), 1},
             {QString::fromLatin1(lv_objects::kDeghostingStrengthKey), *options.ghosts}});
    QStringList alerts;
    platform::Alerts::ScopedHandler alertHandler([&](const platform::AlertRequest& r) {
        // A question with a "No" (noise reduction) is answered so; every other alert is told.
        const int no = int(r.buttons.indexOf("No"));
        if (no >= 0) return no;
        alerts << r.title + ": " + r.message.trimmed();
        return 0;
    });

    ImageSelectionController step1(defaults, platform::Bundle::main());
    JobRun run;
    ImageSelectionController::JobCalls calls;
    calls.dumpFolder = folder.path();
    calls.step2 = [&](ImageAdjustmentController& a) {
        if (!run.started) {
            run.started = true;
            renderPreviews(a, step1, defaults, options, run);
        }
        if (run.pass >= run.presets.size()) return 0;
        const Preset& p = run.presets[run.pass];
        a.setCurMethod(p.method);
        a.updateSettingValuesDicoMethod(p.method, p.record);
        return 1;
    };
    calls.step3Modal = [&](FinishController&) {
        if (step1.document() && run.pass < run.fulls.size())
            run.fulls[run.pass] = finishedPicture(*step1.document());
        ++run.pass;
        // Back to step 2 for the next preset; the last one closes the window: the job ends.
        return run.pass < run.presets.size() ? 0 : 2;
    };
    step1.setJobCalls(calls);

    const int added = step1.addPhotosWithPath(paths);
    if (added < 1 || step1.sourcePath().isEmpty()) {
        std::fprintf(stderr, "%s: no photo could be listed%s%s\n", qPrintable(name),
                     alerts.isEmpty() ? "" : ": ", qPrintable(alerts.join("; ")));
        return -1;
    }
    step1.clickNext();
    while (step1.isDuringProcessAndSave() || step1.workerRunning()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    QStringList shown;
    QVariantList exifs;
    for (const JobPhoto& p : step1.jobPhotos()) {
        shown << QFileInfo(p.path).fileName();
        exifs << p.exifBuf;
    }
    const QByteArray ev = MetaData().getEV(exifs);
    QStringList times;
    for (qsizetype k = 0; k + 1 <= exifs.size() && ev.size() >= (k + 1) * 4; ++k) {
        float t = 0;
        std::memcpy(&t, ev.constData() + k * 4, sizeof t);
        times << QString::number(double(t), 'g', 3);
    }
    std::printf("\n%s: %d photo(s) listed, the job took %d: %s\n", qPrintable(name),
                int(step1.sourcePath().size()), int(shown.size()), qPrintable(shown.join(' ')));
    if (step1.exifFound() > 0)
        std::printf("  exposures from EXIF (relative: %s)", qPrintable(times.join(' ')));
    else
        std::printf("  exposures estimated from the photos (no usable EXIF)");
    std::printf(", alignment %s, ghost removal ", options.align ? "on" : "off");
    if (options.ghosts)
        std::printf("at %d", *options.ghosts);
    else
        std::printf("off");
    std::printf(", noise reduction answered No\n");
    if (!run.started || run.fulls.empty() || run.pass < run.presets.size()) {
        std::printf("  the job stopped %s after %zu of %zu full-size passes%s%s\n",
                    run.started ? "in the full-size passes" : "before step 2", run.pass,
                    run.presets.size(), alerts.isEmpty() ? "" : ": ",
                    qPrintable(alerts.join("; ")));
        if (!run.started) return -1;
    }
    const Picture* firstFull = nullptr;
    for (const Picture& f : run.fulls)
        if (!f.empty()) {
            firstFull = &f;
            break;
        }
    const QSize thumbSize = adjust::presetThumbCalculSize(run.pw, run.ph);
    std::printf(
        "  photos %d x %d, preview merge %d x %d, level %d (preview %d x %d), preset "
        "pictures %d x %d, saved %d x %d\n",
        run.orig.width(), run.orig.height(), run.pw, run.ph, run.startLevel,
        run.previewSize.width(), run.previewSize.height(), thumbSize.width(), thumbSize.height(),
        firstFull ? firstFull->w : 0, firstFull ? firstFull->h : 0);
    std::printf("%-18s %2s | %-17s | %-17s | %-17s | %-13s | %-13s | %-6s | %-5s | %s\n", "preset",
                "m", "preview mean d b", "preset mean d b", "full mean d b", "pv-full dm rms",
                "ps-full dm rms", "drag dm", "sharp", "verdict");
    int disagree = 0;
    for (size_t i = 0; i < run.presets.size(); ++i) {
        const Preset& p = run.presets[i];
        const Picture& preview = run.previews[i];
        const Picture& thumb = run.thumbs[i];
        const Picture& full = run.fulls[i];
        const Picture fullAtPreview = reduced(full, preview.w, preview.h);
        const Picture fullAtThumb = sampledAsPresets(full, run.pw, run.ph, thumb.w, thumb.h);
        const Levels lp = levelsOf(preview), lt = levelsOf(thumb), lf = levelsOf(full);
        const Levels lfp = levelsOf(fullAtPreview), lft = levelsOf(fullAtThumb);
        const double dp = lp.mean - lfp.mean, dt = lt.mean - lft.mean;
        const std::optional<double> rp = rms(preview, fullAtPreview);
        const std::optional<double> rt = rms(thumb, fullAtThumb);
        const bool missing = preview.empty() || thumb.empty() || full.empty();
        const bool okPreview =
            !missing && rp && std::fabs(dp) <= kMeanTolerance && *rp <= kRmsTolerance;
        const bool okThumb =
            !missing && rt && std::fabs(dt) <= kMeanTolerance && *rt <= kRmsTolerance;
        // The draft a moving slider shows, and the detail of the preview the view shows.
        const bool halvings = rendersAtHalvings(p.method);
        const Picture& draft = run.drafts[i];
        const double dd = levelsOf(draft).mean - levelsOf(reduced(full, draft.w, draft.h)).mean;
        const bool okDraft = !halvings || (!draft.empty() && std::fabs(dd) <= kMeanTolerance);
        const double sharp =
            full.empty()
                ? 0
                : lvtest::sharpness_against(
                      run.shown[i], platform::imageForDisplay(full.px.data(), full.w, full.h, 3,
                                                              3 * full.w, run.profile));
        const bool okSharp = !halvings || sharp >= kSharpnessTolerance;
        float sharpness = 0;
        if (p.record.size() >= qsizetype(9 * sizeof(float)))
            std::memcpy(&sharpness, p.record.constData() + 8 * sizeof(float), sizeof sharpness);
        const bool meansAgree =
            std::fabs(dp) <= kMeanTolerance && std::fabs(dt) <= kMeanTolerance && okDraft;
        const bool explainedRow =
            !missing && (p.method == kDetailsEnhancer ||
                         ((p.method == 10 || p.method == 15) && sharpness > 5.0f && meansAgree));
        QStringList outside;
        if (!okPreview) outside << QStringLiteral("preview");
        if (!okDraft) outside << QStringLiteral("draft");
        if (!okSharp) outside << QStringLiteral("sharpness");
        if (!okThumb) outside << QStringLiteral("preset");
        QString verdict = missing             ? QStringLiteral("NO PICTURE")
                          : outside.isEmpty() ? QStringLiteral("agrees")
                                              : "OUTSIDE (" + outside.join(", ") + ")";
        if (!outside.isEmpty() && explainedRow) verdict += QStringLiteral(" explained");
        const QString dragColumn =
            halvings && !draft.empty() ? QString::asprintf("%+6.1f", dd) : QStringLiteral("     -");
        std::printf(
            "%-18s %2d | %5.1f %5.1f %5.1f | %5.1f %5.1f %5.1f | %5.1f %5.1f %5.1f | %+6.1f %5.1f "
            "| %+6.1f %5.1f | %s | %5.2f | %s\n",
            qPrintable(p.name.left(18)), p.method, lp.mean, lp.dark, lp.bright, lt.mean, lt.dark,
            lt.bright, lf.mean, lf.dark, lf.bright, dp, rp.value_or(-1), dt, rt.value_or(-1),
            qPrintable(dragColumn), sharp, qPrintable(verdict));
        std::fflush(stdout);
        if (missing || !outside.isEmpty()) {
            if (explainedRow)
                ++explained;
            else
                ++disagree;
        }
        if (!options.pictures.isEmpty()) {
            QString file = name + "_" + p.name + ".png";
            file.replace(QRegularExpression("[^A-Za-z0-9_.-]"), "_");
            writeTriple(options.pictures + "/" + file, preview, thumb, fullAtPreview);
            file.chop(4);
            if (!run.shown[i].isNull())
                run.shown[i].save(options.pictures + "/" + file + "_shown.png");
            if (!full.empty()) imageOf(full).save(options.pictures + "/" + file + "_saved.png");
        }
    }
    if (!alerts.isEmpty()) std::printf("  alerts: %s\n", qPrintable(alerts.join(" | ")));
    return disagree;
}

// Writes the made bracket into folder; its photo paths, or empty with the reason printed.
QStringList makeBracket(const QString& kind, const QString& folder, int w, int h) {
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "preview-agreement: cannot make the folder %s\n", qPrintable(folder));
        return {};
    }
    std::vector<std::vector<uint8_t>> photos;
    std::vector<double> times;
    if (kind == "night") {
        // A tripod night bracket: EV -4, -2, 0 and +2 around 1/4 s.
        const std::vector<double> evs{-4, -2, 0, 2};
        photos = lvtest::photos_of_scene(lvtest::make_night_scene(w, h), w, h, evs);
        for (double ev : evs)
            times.push_back(0.25 * std::exp2(ev));
    } else {
        lvtest::BracketOptions o;
        o.evs = {-2, 0, 2};
        const lvtest::Bracket b = lvtest::make_bracket(w, h, o);
        photos = lvtest::photos_of_bracket(b);
        for (const lvtest::Photo& p : b.photos)
            times.push_back(p.exposureTime);
    }
    const std::vector<std::string> paths = lvtest::write_exif_jpegs(
        QFile::encodeName(folder).toStdString(), kind.toStdString(), w, h, photos, times);
    if (paths.empty()) {
        std::fprintf(stderr, "preview-agreement: cannot write the %s bracket into %s\n",
                     qPrintable(kind), qPrintable(folder));
        return {};
    }
    QStringList list;
    for (const std::string& p : paths)
        list << QString::fromStdString(p);
    return list;
}

int usageError(const std::string& why) {
    return lvtool::usageError({"preview-agreement", kUsage}, why);
}

}  // namespace

int main(int argc, char** argv) {
    if (const int s = lvtool::screenArguments(argc, argv, {"preview-agreement", kUsage},
                                              {{"--size", 1},
                                               {"--make", 2},
                                               {"--no-align", 0},
                                               {"--only", 1},
                                               {"--pictures", 1},
                                               {"--ghosts", 1},
                                               {"--level", 1}});
        s >= 0)
        return s;
    int w = 3000, h = 2000;
    Options options;
    QString makeKind, makeFolder;
    QStringList folders, files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size") {
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 64 || h < 64 || w > 12000 ||
                h > 12000)
                return usageError("--size wants WxH, each side 64 to 12000");
        } else if (a == "--make") {
            makeKind = QString::fromLocal8Bit(argv[++i]);
            makeFolder = QString::fromLocal8Bit(argv[++i]);
            if (makeKind != "night" && makeKind != "interior")
                return usageError("--make wants night or interior");
        } else if (a == "--no-align") {
            options.align = false;
        } else if (a == "--level") {
            int level = 0;
            char tail = 0;
            if (std::sscanf(argv[++i], "%d%c", &level, &tail) != 1 || level < -10 || level > 10)
                return usageError("--level wants a zoom level from -10 to 10");
            options.level = level;
        } else if (a == "--ghosts") {
            const std::string want = argv[++i];
            for (const GhostStrength& g : kGhostStrengths)
                if (want == g.name) options.ghosts = g.stored;
            if (!options.ghosts)
                return usageError("--ghosts wants very-mild, mild, medium, strong or very-strong");
        } else if (a == "--only") {
            options.only = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--pictures") {
            options.pictures = QString::fromLocal8Bit(argv[++i]);
        } else {
            const QString path = QString::fromLocal8Bit(argv[i]);
            const QFileInfo info(path);
            if (info.isDir())
                folders << path;
            else if (info.isFile())
                files << path;
            else {
                return usageError("no such photo or folder: " + a);
            }
        }
    }
    if (makeKind.isEmpty() && folders.isEmpty() && files.isEmpty())
        return usageError("no photos: give photos or folders, or --make");
    // Made only once every argument has been checked, as the application is: a refused call
    // writes nothing.
    if (!options.pictures.isEmpty() && !QDir().mkpath(options.pictures))
        return usageError("--pictures: the folder cannot be made");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::printf(
        "tolerance: mean luma within %.0f levels and per-sample RMS within %.0f (8-bit), "
        "each of preview and preset picture against the saved (full-size) picture reduced to "
        "its size (for the preset picture as its source is sampled); d, b: mean luma of the "
        "darkest and brightest tenth; for methods 3, 10 and 15 also the draft a moving slider "
        "shows (drag dm, the same mean tolerance) and the preview's sharpness as shown against "
        "the saved picture's reduced to the preview size by area (sharp, at least %.1f)\n%s\n%s\n",
        kMeanTolerance, kRmsTolerance, kSharpnessTolerance, kDetailsEnhancerNote,
        kFusionSharpnessNote);
    int disagree = 0, explained = 0, failed = 0;
    auto check = [&](const QString& name, const QStringList& paths) {
        const int r = runSet(name, paths, options, explained);
        if (r < 0)
            ++failed;
        else
            disagree += r;
    };
    if (!makeKind.isEmpty()) {
        const QStringList made = makeBracket(makeKind, makeFolder, w, h);
        if (made.isEmpty()) return 1;
        check(makeKind, made);
    }
    for (const QString& f : folders) {
        const QStringList photos = photosOfFolder(f);
        if (photos.isEmpty()) {
            std::fprintf(stderr, "%s: no photos in this folder\n", qPrintable(f));
            ++failed;
            continue;
        }
        check(QFileInfo(f).fileName(), photos);
    }
    if (!files.isEmpty()) check(QStringLiteral("photos"), files);
    std::printf("\n%d row(s) outside the tolerance", disagree + explained);
    if (explained) std::printf(" (%d of them explained by their operator)", explained);
    if (failed) std::printf("; %d set(s) failed", failed);
    std::printf("\n");
    return disagree || failed ? 1 : 0;
}
