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

ExposureAnalysis analyseExposures(const QList<ExposurePhoto>& photos) {
    ExposureAnalysis result;
    const int n = int(photos.size());
    int m = 0;
    for (const ExposurePhoto& p : photos)
        m += p.checked;
    result.checkedCount = m;
    if (m == 0) return result;

    std::vector<std::array<int, 6>> records;
    std::vector<float> values;
    QList<int> dark(m, -1);
    float T = 0, N = 0, refN = 0;
    int refIso = 0;
    bool apertureChanged = false, isoChanged = false;
    int darkest = -1, brightest = -1, lightestDark = -1;
    for (int k = 0; k < n; ++k) {
        const ExposurePhoto& p = photos[k];
        if (!p.checked) continue;
        if (!p.exifBuf.isNull()) {
            const int32_t w0 = exifWord(p.exifBuf, 0), w1 = exifWord(p.exifBuf, 1);
            const int32_t w2 = exifWord(p.exifBuf, 2), w3 = exifWord(p.exifBuf, 3);
            const int iso = exifWord(p.exifBuf, 5);
            if (w1 > 0) T = float(w0) / float(w1);
            if (w3 > 0) N = float(w2) / float(w3);
            if (values.empty()) {
                refN = N;
                refIso = iso;
            } else {
                if (N != refN) apertureChanged = true;
                if (iso != refIso) isoChanged = true;
            }
            if (w1 > 0 && w3 > 0 && T > 0) {
                float v = N * N / T;
                if (iso > 0) v *= float(iso) * 0.01f;
                values.push_back(v);
            }
        }
        int levels[6];
        if (!exposureRecord(p.histo, levels)) continue;
        const int j = int(records.size());
        records.push_back({levels[0], levels[1], levels[2], levels[3], levels[4], levels[5]});
        const auto& r = records.back();
        if (darkest < 0 || r[kP50] < records[size_t(darkest)][kP50]) darkest = j;
        if (brightest < 0 || r[kP50] > records[size_t(brightest)][kP50]) brightest = j;
        if (r[kP997] <= 119 && r[kP99] < 60 && j < m) {
            dark[j] = r[kP997];
            if (lightestDark < 0 || r[kP997] > records[size_t(lightestDark)][kP997])
                lightestDark = j;
        }
    }
    if (int(records.size()) != m) return result;

    QVariantMap& report = result.report;
    auto put = [&report](const char* key, const QString& text) {
        report.insert(QString::fromLatin1(key), text);
    };
    if (int(values.size()) == m && m >= 2) {
        if (m == n) {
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
                put("RecommendationSpacing",
                    tr_("The spacing between the exposures is quite small. You can deselect "
                        "every second exposure to speed up processing times."));
            else if (spacing > 2.5)
                put("RecommendationSpacing",
                    tr_("The spacing between the exposures is larger than recommended. We "
                        "suggest setting the EV spacing to 2 or less for best results."));
        }
        if (apertureChanged)
            put("RecommendationShootingMode",
                tr_("It seems that the Aperture isn't the same for all photos. For good HDR "
                    "results, set your camera to Aperture Priority or Manual mode, so that only "
                    "the shutter speed changes between the photos. If the Aperture changes, the "
                    "depth of field changes as well, and the merged image won't be sharp."));
        else if (isoChanged)
            put("RecommendationShootingMode",
                tr_("It seems that the ISO changed between the photos. For good HDR results, set "
                    "your camera to Aperture Priority, or Manual mode, so that only the shutter "
                    "speed changes between the photos."));
        if (!isoChanged && refIso >= 801)
            put("RecommendationISO",
                tr_("The photos were taken at ISO %d.  To limit noise, we recommend you keep "
                    "the ISO under 800.")
                    .replace(QStringLiteral("%d"), QString::number(refIso)));
    }

    // Ties: among photos of the same median, the darkest is the one of the lowest highlights
    // and the brightest the one of the highest shadows.
    const int darkP50 = records[size_t(darkest)][kP50];
    const int brightP50 = records[size_t(brightest)][kP50];
    for (int j = 0; j < m; ++j) {
        const auto& r = records[size_t(j)];
        if (j != darkest && r[kP50] == darkP50 && r[kP997] < records[size_t(darkest)][kP997])
            darkest = j;
        if (j != brightest && r[kP50] == brightP50 && r[kP1] > records[size_t(brightest)][kP1])
            brightest = j;
    }

    const bool plural = m > 3;
    const QString paragraph =
        QStringLiteral("<p style='padding-top: 3px; padding-bottom: 0; margin-bottom: 0;'>%1</p>");
    const int p1 = records[size_t(brightest)][kP1];
    if (p1 > 25)
        put("ReportCoverHL",
            plural ? tr_("The overexposed photos cover the darkest parts of the scene well.")
                   : tr_("The overexposed photo covers the darkest parts of the scene well."));
    else if (p1 >= 1)
        put("ReportCoverHL",
            tr_("The most overexposed photo may not cover the darkest parts of the scene very "
                "well.") +
                paragraph.arg(tr_("If the merged image is too dark, try adding photos with longer "
                                  "exposures.")));
    else
        put("ReportCoverHL",
            tr_("The most overexposed photo may not cover the darkest parts of the scene.") +
                paragraph.arg(tr_("You will probably need to add photos with longer exposures "
                                  "to brighten the dark parts of the scene.")));

    const auto& d = records[size_t(darkest)];
    if (d[kP997] < 250)
        put("ReportCoverSH",
            plural ? tr_("The underexposed photos cover the brightest parts of the scene well.")
                   : tr_("The underexposed photo covers the brightest parts of the scene well."));
    else if (d[kP99] < 255)
        put("ReportCoverSH",
            plural ? tr_("The underexposed photos do not cover the brightest parts of the scene "
                         "very well.")
                   : tr_("The underexposed photo doesn't cover the brightest parts of the scene "
                         "very well."));
    else
        put("ReportCoverSH", tr_("None of the photos cover the brightest parts of the scene. "));

    if (lightestDark >= 0) {
        bool otherUnclipped = false, otherBelow99 = false;
        for (int j = 0; j < m; ++j) {
            if (dark[j] != -1) continue;
            otherUnclipped |= records[size_t(j)][kP997] < 250;
            otherBelow99 |= records[size_t(j)][kP99] < 250;
        }
        const bool lightestIsDarkest = lightestDark == darkest;
        if (otherUnclipped) {
            // Another photo holds the highlights: the very dark ones only add noise.
        } else if (otherBelow99 || records[size_t(lightestDark)][kP997] <= 60) {
            put("ReportCoverHL",
                lightestIsDarkest
                    ? tr_("The underexposed photo is too dark. Lumivex won't be able to use it.")
                    : tr_("The underexposed photos are too dark. Lumivex won't be able to use "
                          "them."));
        } else {
            dark[lightestDark] = -1;
            put("ReportTooDark",
                lightestIsDarkest
                    ? tr_("The underexposed photo seems to be quite dark, too dark for good "
                          "results.")
                    : tr_("The underexposed photos seem to be quite dark, too dark for good "
                          "results."));
        }
    }
    result.darkList = dark;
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
    for (int state : _sourceCheckbox)
        checked += state == 1;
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
    const qsizetype n = _sourceCheckbox.size();
    if (_sourceHisto.size() != n || _sourceThumbnail.size() != n) return;
    _cntSelectedPhotos = 0;
    if (n == 0) return;
    QList<lv_app::ExposurePhoto> photos;
    for (qsizetype k = 0; k < n; ++k) {
        lv_app::ExposurePhoto p;
        p.checked = _sourceCheckbox[k] != 0;
        p.histo = _sourceHisto[k].toMap();
        if (k < _sourceMetadata.size()) p.exifBuf = _sourceMetadata[k].toByteArray();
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
