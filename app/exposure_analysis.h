// The exposure analysis of a bracketed set: from each checked photo's luminance histogram and
// EXIF exposure, whether the set covers the scene's dark and bright parts, whether its spacing
// and camera settings suit merging, and which very dark photos to leave out.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace lv_app {

/// Keys of the report's texts, in the order the report page lists them.
inline constexpr const char* kReportKeys[] = {"ReportCoverSH",
                                              "ReportCoverHL",
                                              "ReportTooDark",
                                              "RecommendationSpacing",
                                              "RecommendationShootingMode",
                                              "RecommendationISO"};

/// One listed photo as the analysis reads it.
struct ExposurePhoto {
    bool checked = true;
    QVariantMap histo;   ///< "HistoData" (256 int32 counters) and "TotalPixelsInHisto"
    QByteArray exifBuf;  ///< its ExifBuf; null when the list holds none for it
};

/// What the analysis found. Without a result (no checked photo, or a checked photo without a
/// usable histogram) valid is false and nothing else is set.
struct ExposureAnalysis {
    bool valid = false;
    int checkedCount = 0;  ///< photos whose box is on
    QVariantMap report;    ///< the texts under kReportKeys (QString values), localised
    /// One entry per checked photo in list order: -1 keeps the photo, any other value (its
    /// p99.7 level) leaves it out of the job.
    QList<int> darkList;
};

/// The levels (0 to 256) below which 0.1, 1, 50, 99, 99.7 and 99.9 % of a histogram's pixels
/// lie; false when "HistoData" is shorter than 1024 bytes or "TotalPixelsInHisto" is missing.
bool exposureRecord(const QVariantMap& histo, int levels[6]);

/// The analysis of photos (all listed photos, in list order).
ExposureAnalysis analyseExposures(const QList<ExposurePhoto>& photos);

/// The report page: the page head, the introduction and one list item per text present, in
/// the order of kReportKeys.
QString exposureReportPage(const QVariantMap& report);

/// The page asking for two photos.
QString exposureRequestPage();

}  // namespace lv_app
