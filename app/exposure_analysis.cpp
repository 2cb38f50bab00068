// The exposure analysis and the shooting report. Each checked photo's histogram gives six
// percentile levels; the photo of the lowest median is the set's darkest, the highest its
// brightest. The brightest photo's 1 % level says whether the shadows are covered, the darkest
// photo's 99 and 99.7 % levels whether the highlights are. A photo whose 99 % level stays below
// 60 and 99.7 % level at or below 119 counts as very dark: it is left out of the job unless it
// is the only one that holds the highlights. The EXIF exposures judge the spacing (the mean
// ratio between neighbouring exposures, in EV) and whether aperture or ISO changed.
//
// The percentile sums run in 64 bits: a counter total of a 100 MP photo times a share does not
// fit 32.
#include "app/exposure_analysis.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "adjust/window_helpers.h"
#include "app/image_selection_controller.h"
#include "app/source_thumbnails.h"
#include "imaging/core/image_ops.h"
#include "platform/bundle.h"

namespace {

using adjust::tr_;

// The record's levels, in order.
enum { kP01 = 0, kP1, kP50, kP99, kP997, kP999 };

int32_t exifWord(const QByteArray& exif, int word) {
    int32_t v = 0;
    if (exif.size() >= qsizetype((word + 1) * 4))
        std::memcpy(&v, exif.constData() + word * 4, sizeof v);
    return v;
}

const char kStyleSheet[] =
    "body { padding-left: 5px; padding-right: 4px; font-size:13px; font-family: tahoma, "
    "verdana, helvetica, arial, sans-serif; } p {\tmargin:0; padding-bottom: 10px;}  ul "
    "{margin:0; padding:0;}  ul.list li {padding-bottom: 13px; padding-left: 0px; margin-left: "
    "15px; margin-bottom: 0px; list-style-position: outside; list-style-type: circle;} ";

}  // namespace

namespace lv_app {

bool exposureRecord(const QVariantMap& histo, int levels[6]) {
    const QByteArray data = histo.value(QString::fromLatin1(kHistoDataKey)).toByteArray();
    const QString totalKey = QString::fromLatin1(kTotalPixelsInHistoKey);
    if (data.size() < 1024 || !histo.contains(totalKey)) return false;
    const int64_t total = histo.value(totalKey).toLongLong();
    int32_t counts[256];
    std::memcpy(counts, data.constData(), sizeof counts);
    static const double kShares[6] = {0.1, 1, 50, 99, 99.7, 99.9};
    for (int s = 0; s < 6; ++s) {
        const int64_t target = int64_t(double(total) * kShares[s] / 100.0);
        int64_t sum = 0;
        int level = 256;
        for (int i = 0; i < 256; ++i) {
            sum += counts[i];
            if (sum >= target) {
                level = i;
                break;
            }
        }
        levels[s] = level;
    }
    return true;
}

QString exposureRequestPage() {
    return ImageSelectionController::getHtmlStart() +
           QStringLiteral(" <p>%1</p> </body></html>")
               .arg(tr_("Please select at least two photos to check their exposures."));
}

QString exposureReportPage(const QVariantMap& report) {
    QString page = ImageSelectionController::getHtmlStart() + QLatin1Char(' ') +
                   QStringLiteral("<p style='padding-top: 10px;'>%1</p><ul class='list'>")
                       .arg(tr_("After checking the selected photos, it appears that:"));
    for (const char* key : kReportKeys) {
        const QString text = report.value(QString::fromLatin1(key)).toString();
        if (!text.isEmpty()) page += QStringLiteral("<li>") + text + QStringLiteral("</li>");
    }
    return page + QStringLiteral("</ul></body></html>");
}

namespace {

// What one walk over the checked photos gathers: their records and exposure values, the camera
// settings they share, the darkest, brightest and lightest very dark photo, and the dark list.
struct SetReading {
    std::vector<std::array<int, 6>> records;
    std::vector<float> values;
    QList<int> dark;
    // T and N carry over from the previous photo when a photo lacks one of them.
    float T = 0, N = 0, refN = 0;
    int refIso = 0;
    bool apertureChanged = false, isoChanged = false;
    int darkest = -1, brightest = -1, lightestDark = -1;
};

void putText(QVariantMap& report, const char* key, const QString& text) {
    report.insert(QString::fromLatin1(key), text);
}

// The photo's exposure time, aperture and ISO: the reference settings, whether they changed,
// and its exposure value.
void readExifPart(const QByteArray& exif, SetReading& set) {
    const int32_t w0 = exifWord(exif, 0), w1 = exifWord(exif, 1);
    const int32_t w2 = exifWord(exif, 2), w3 = exifWord(exif, 3);
    const int iso = exifWord(exif, 5);
    if (w1 > 0) set.T = float(w0) / float(w1);
    if (w3 > 0) set.N = float(w2) / float(w3);
    if (set.values.empty()) {
        set.refN = set.N;
        set.refIso = iso;
    } else {
        if (set.N != set.refN) set.apertureChanged = true;
        if (iso != set.refIso) set.isoChanged = true;
    }
    if (w1 > 0 && w3 > 0 && set.T > 0) {
        float v = set.N * set.N / set.T;
        if (iso > 0) v *= float(iso) * 0.01f;
        set.values.push_back(v);
    }
}

// The photo's exposure record, the darkest and brightest photo so far and whether it is very
// dark; false when its histogram is not usable.
bool readHistogramPart(const QVariantMap& histo, int m, SetReading& set) {
    int levels[6];
    if (!exposureRecord(histo, levels)) return false;
    const int j = int(set.records.size());
    set.records.push_back({levels[0], levels[1], levels[2], levels[3], levels[4], levels[5]});
    const auto& r = set.records.back();
    const auto& records = set.records;
    if (set.darkest < 0 || r[kP50] < records[size_t(set.darkest)][kP50]) set.darkest = j;
    if (set.brightest < 0 || r[kP50] > records[size_t(set.brightest)][kP50]) set.brightest = j;
    if (r[kP997] <= 119 && r[kP99] < 60 && j < m) {
        set.dark[j] = r[kP997];
        if (set.lightestDark < 0 || r[kP997] > records[size_t(set.lightestDark)][kP997])
            set.lightestDark = j;
    }
    return true;
}

// Every checked photo in list order: its EXIF, then its histogram (a photo without a usable one
// adds no record).
SetReading readCheckedPhotos(const QList<ExposurePhoto>& photos, int m) {
    SetReading set;
    set.dark = QList<int>(m, -1);
    for (const ExposurePhoto& p : photos) {
        if (!p.checked) continue;
        if (!p.exifBuf.isNull()) readExifPart(p.exifBuf, set);
        readHistogramPart(p.histo, m, set);
    }
    return set;
}

// The mean ratio between neighbouring exposure values, in EV, over all n listed photos.
void judgeSpacing(const std::vector<float>& values, int n, QVariantMap& report) {
    std::vector<int> order(values.size());
    fClassementCroissant(int(values.size()), values.data(), order.data());
    int equal = 0;
    double ratioSum = 0;
    for (size_t i = 1; i < order.size(); ++i) {
        const float prev = values[size_t(order[i - 1])], cur = values[size_t(order[i])];
        if (prev == cur)
            ++equal;
        else if (prev > 0)
            ratioSum += double(cur) / double(prev);
    }
    const double spacing = std::log2(ratioSum / double(n - equal - 1));
    if (n > 4 && !(spacing >= 0.6))
        putText(report, "RecommendationSpacing",
                tr_("The spacing between the exposures is quite small. You can deselect "
                    "every second exposure to speed up processing times."));
    else if (spacing > 2.5)
        putText(report, "RecommendationSpacing",
                tr_("The spacing between the exposures is larger than recommended. We "
                    "suggest setting the EV spacing to 2 or less for best results."));
}

void judgeShootingMode(const SetReading& set, QVariantMap& report) {
    if (set.apertureChanged)
        putText(report, "RecommendationShootingMode",
                tr_("It seems that the Aperture isn't the same for all photos. For good HDR "
                    "results, set your camera to Aperture Priority or Manual mode, so that only "
                    "the shutter speed changes between the photos. If the Aperture changes, the "
                    "depth of field changes as well, and the merged image won't be sharp."));
    else if (set.isoChanged)
        putText(report, "RecommendationShootingMode",
                tr_("It seems that the ISO changed between the photos. For good HDR results, "
                    "set your camera to Aperture Priority, or Manual mode, so that only the "
                    "shutter speed changes between the photos."));
}

void judgeIso(const SetReading& set, QVariantMap& report) {
    if (!set.isoChanged && set.refIso >= 801)
        putText(report, "RecommendationISO",
                tr_("The photos were taken at ISO %d.  To limit noise, we recommend you keep "
                    "the ISO under 800.")
                    .replace(QStringLiteral("%d"), QString::number(set.refIso)));
}

// Spacing and camera settings, judged only when every checked photo has an exposure value;
// the spacing only when every listed photo is checked.
void judgeSpacingAndSettings(const SetReading& set, int n, int m, QVariantMap& report) {
    if (int(set.values.size()) != m || m < 2) return;
    if (m == n) judgeSpacing(set.values, n, report);
    judgeShootingMode(set, report);
    judgeIso(set, report);
}

// Ties: among photos of the same median, the darkest is the one of the lowest highlights and
// the brightest the one of the highest shadows.
void breakTies(SetReading& set, int m) {
    const auto& records = set.records;
    const int darkP50 = records[size_t(set.darkest)][kP50];
    const int brightP50 = records[size_t(set.brightest)][kP50];
    for (int j = 0; j < m; ++j) {
        const auto& r = records[size_t(j)];
        if (j != set.darkest && r[kP50] == darkP50 &&
            r[kP997] < records[size_t(set.darkest)][kP997])
            set.darkest = j;
        if (j != set.brightest && r[kP50] == brightP50 &&
            r[kP1] > records[size_t(set.brightest)][kP1])
            set.brightest = j;
    }
}

// Whether the brightest photo's shadows are covered.
void reportDarkParts(const SetReading& set, bool plural, QVariantMap& report) {
    const QString paragraph =
        QStringLiteral("<p style='padding-top: 3px; padding-bottom: 0; margin-bottom: 0;'>%1</p>");
    const int p1 = set.records[size_t(set.brightest)][kP1];
    if (p1 > 25)
        putText(report, "ReportCoverHL",
                plural ? tr_("The overexposed photos cover the darkest parts of the scene well.")
                       : tr_("The overexposed photo covers the darkest parts of the scene well."));
    else if (p1 >= 1)
        putText(report, "ReportCoverHL",
                tr_("The most overexposed photo may not cover the darkest parts of the scene "
                    "very well.") +
                    paragraph.arg(tr_("If the merged image is too dark, try adding photos with "
                                      "longer exposures.")));
    else
        putText(report, "ReportCoverHL",
                tr_("The most overexposed photo may not cover the darkest parts of the scene.") +
                    paragraph.arg(tr_("You will probably need to add photos with longer "
                                      "exposures to brighten the dark parts of the scene.")));
}

// Whether the darkest photo's highlights are covered.
void reportBrightParts(const SetReading& set, bool plural, QVariantMap& report) {
    const auto& d = set.records[size_t(set.darkest)];
    if (d[kP997] < 250)
        putText(report, "ReportCoverSH",
                plural
                    ? tr_("The underexposed photos cover the brightest parts of the scene well.")
                    : tr_("The underexposed photo covers the brightest parts of the scene well."));
    else if (d[kP99] < 255)
        putText(report, "ReportCoverSH",
                plural ? tr_("The underexposed photos do not cover the brightest parts of the "
                             "scene very well.")
                       : tr_("The underexposed photo doesn't cover the brightest parts of the "
                             "scene very well."));
    else
        putText(report, "ReportCoverSH",
                tr_("None of the photos cover the brightest parts of the scene. "));
}

// Which very dark photos stay out of the job, and what the report says of them.
void judgeVeryDarkPhotos(SetReading& set, int m, QVariantMap& report) {
    if (set.lightestDark < 0) return;
    bool otherUnclipped = false, otherBelow99 = false;
    for (int j = 0; j < m; ++j) {
        if (set.dark[j] != -1) continue;
        otherUnclipped |= set.records[size_t(j)][kP997] < 250;
        otherBelow99 |= set.records[size_t(j)][kP99] < 250;
    }
    const bool lightestIsDarkest = set.lightestDark == set.darkest;
    if (otherUnclipped) {
        // Another photo holds the highlights: the very dark ones only add noise.
    } else if (otherBelow99 || set.records[size_t(set.lightestDark)][kP997] <= 60) {
        putText(report, "ReportCoverHL",
                lightestIsDarkest
                    ? tr_("The underexposed photo is too dark. Lumivex won't be able to use it.")
                    : tr_("The underexposed photos are too dark. Lumivex won't be able to use "
                          "them."));
    } else {
        set.dark[set.lightestDark] = -1;
        putText(report, "ReportTooDark",
                lightestIsDarkest
                    ? tr_("The underexposed photo seems to be quite dark, too dark for good "
                          "results.")
                    : tr_("The underexposed photos seem to be quite dark, too dark for good "
                          "results."));
    }
}

}  // namespace

ExposureAnalysis analyseExposures(const QList<ExposurePhoto>& photos) {
    ExposureAnalysis result;
    const int n = int(photos.size());
    int m = 0;
    for (const ExposurePhoto& p : photos)
        m += p.checked;
    result.checkedCount = m;
    if (m == 0) return result;

    SetReading set = readCheckedPhotos(photos, m);
    if (int(set.records.size()) != m) return result;

    QVariantMap& report = result.report;
    judgeSpacingAndSettings(set, n, m, report);
    breakTies(set, m);
    const bool plural = m > 3;
    reportDarkParts(set, plural, report);
    reportBrightParts(set, plural, report);
    judgeVeryDarkPhotos(set, m, report);
    result.darkList = set.dark;
    result.valid = true;
    return result;
}

}  // namespace lv_app

// ----- The controller's side: the button, the box and the two modes

QString ImageSelectionController::getHtmlStart() {
    return QStringLiteral("<head><style type='text/css'> %1 </style></head><body>")
        .arg(QString::fromLatin1(kStyleSheet));
}

void ImageSelectionController::clickRecommendations() {
    int checked = 0;
    for (const SourcePhoto& photo : _sources)
        checked += photo.checkbox == 1;
    if (checked >= 2) {
        if (!m_reportShown || _cntSelectedPhotos > 0) showRecommendations(true);
        return;
    }
    m_reportHtml = lv_app::exposureRequestPage();
    emit stateChanged();
}

void ImageSelectionController::showRecommendations(bool show) {
    m_reportShown = show;
    emit stateChanged();
    analyseSourcePhotos(false);
}

void ImageSelectionController::analyseSourcePhotos(bool exclusion) {
    _cntSelectedPhotos = 0;
    if (_sources.isEmpty()) return;
    QList<lv_app::ExposurePhoto> photos;
    for (const SourcePhoto& source : _sources) {
        lv_app::ExposurePhoto p;
        p.checked = source.checkbox != 0;
        p.histo = source.histo;
        p.exifBuf = source.metadata;
        photos << p;
    }
    const lv_app::ExposureAnalysis analysis = lv_app::analyseExposures(photos);
    _cntSelectedPhotos = analysis.checkedCount;
    if (!analysis.valid) return;
    if (exclusion) {
        QVariantList excluded;
        for (int v : analysis.darkList)
            excluded << v;
        _excludedPhotos = excluded;
        return;
    }
    m_reportHtml = lv_app::exposureReportPage(analysis.report);
    emit stateChanged();
}
