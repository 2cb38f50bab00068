// The exposure analysis over histograms and ExifBufs made here, the report page, and the
// step-1 controller's exposure-check button and box.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/exposure_analysis.h"
#include "tests/app/source_fixtures.h"

namespace lvtest_app {
namespace {

using lv_app::ExposurePhoto;

/// A histogram of 1000 pixels whose 1, 50, 99 and 99.7 % levels are the given ones (the 0.1 %
/// level is p1, the 99.9 % level 255).
QVariantMap histo(int p1, int p50, int p99, int p997) {
    // 256 int32 counters, one per level.
    QByteArray counts(1024, '\0');
    auto* c = reinterpret_cast<int32_t*>(counts.data());
    // Each count is added to, not set, so levels given twice pool their pixels. With distinct
    // rising levels the running totals are 10, 500, 990, 997 and 1000. The 1st pixel (0.1 %) and
    // the 10th (1 %) fall at p1, the 500th at p50, the 990th at p99, the 997th at p99.7 and the
    // 999th at 255.
    c[p1] += 10;
    c[p50] += 490;
    c[p99] += 490;
    c[p997] += 7;
    c[255] += 3;
    return {{"HistoData", counts}, {"TotalPixelsInHisto", qint64(1000)}};
}

/// A grey TIFF of 40 x 25 pixels (1000) whose levels count as histogram does, exposed 1/125 s:
/// a listed photo of that histogram (a grey pixel's luminance is its level).
Bytes histogramTiff(const QVariantMap& histogram) {
    // Reads the counters as histo laid them out; a shorter buffer would be read past its end.
    const QByteArray data = histogram.value("HistoData").toByteArray();
    const auto* counts = reinterpret_cast<const int32_t*>(data.constData());
    lvtest::TiffImage img;
    img.width = 40;
    img.height = 25;
    img.samples = 1;
    // Writes each level as many times as it is counted, in level order. The counts sum to 1000,
    // exactly 40 x 25.
    for (uint16_t level = 0; level < 256; ++level)
        img.pixels.insert(img.pixels.end(), size_t(counts[level]), level);
    lvtest::TiffBuilder b;
    const int ifd = b.add_ifd();
    b.add_image(ifd, img);
    const int exif = b.add_ifd(false);
    // Tag 34665 links the image's IFD to an EXIF IFD, and tag 33434 there holds the exposure time
    // as the rational 1/125.
    b.add_sub_ifd(ifd, 34665, exif);
    b.add_rationals(exif, 33434, {{1, 125}});
    return b.bytes();
}

/// An ExifBuf of exposure time 1/d s, F-number f and ISO iso.
QByteArray exif(uint32_t d, int f = 8, int iso = 100) {
    // The first six int32 words hold the exposure time 1/d, the F-number f*10/10 (f/8 gives
    // 80/10), a zero and the ISO; the rest of the 240 bytes stays zero.
    QByteArray buf(240, '\0');
    const int32_t words[6] = {1, int32_t(d), f * 10, 10, 0, iso};
    std::memcpy(buf.data(), words, sizeof words);
    return buf;
}

// Histograms of a set that covers the scene: the darkest keeps its highlights, the brightest
// its shadows.
const QVariantMap kDark = histo(2, 20, 150, 200);
// A middle photo: 1 % level 15, highlights at 240 and 252, short of 255.
const QVariantMap kMid = histo(15, 110, 240, 252);
// p99, p997 and the 255 entry pool here: 490 + 7 + 3 = 500 pixels at 255.
const QVariantMap kBright = histo(40, 200, 255, 255);

// d holds shutter denominators, shortest exposure first. The first photo takes kDark, the last
// kBright and any between kMid; one photo gets only kDark. All are checked at f/8 and the same
// ISO.
std::vector<ExposurePhoto> series(const std::vector<uint32_t>& d, int iso = 100) {
    std::vector<ExposurePhoto> photos;
    for (size_t i = 0; i < d.size(); ++i)
        photos.push_back({true,
                          i == 0              ? kDark
                          : i + 1 == d.size() ? kBright
                                              : kMid,
                          exif(d[i], 8, iso)});
    return photos;
}

const char kSmall[] =
    "The spacing between the exposures is quite small. You can deselect every "
    "second exposure to speed up processing times.";
const char kIsoChanged[] =
    "It seems that the ISO changed between the photos. For good HDR results, set your camera to "
    "Aperture Priority, or Manual mode, so that only the shutter speed changes between the "
    "photos.";
const char kAperture[] =
    "It seems that the Aperture isn't the same for all photos. For good HDR results, set your "
    "camera to Aperture Priority or Manual mode, so that only the shutter speed changes between "
    "the photos. If the Aperture changes, the depth of field changes as well, and the merged "
    "image won't be sharp.";
// Opens the second paragraph inside the weaker coverage texts.
const char kParagraph[] = "<p style='padding-top: 3px; padding-bottom: 0; margin-bottom: 0;'>";

TEST(ExposureAnalysis, JudgesCoverageSpacingSettingsAndVeryDarkPhotos) {
    struct Case {
        const char* name;
        std::function<std::vector<ExposurePhoto>()> photos;
        // value() of an absent key also gives "", so "" stands for either.
        std::map<std::string, std::string> texts;  // key -> text; "" absent
        // The cases expect, for a left-out photo, its 99.7 % level, and -1 for a kept one, one
        // entry per photo.
        std::vector<int> darkList;                 // empty: every photo kept
    } cases[] = {
        {"five photos 2 EV apart",
         [] {
             // Each exposure is four times the next, 2 EV apart.
             return series({256, 64, 16, 4, 1});
         },
         {{"RecommendationSpacing", ""},
          {"RecommendationShootingMode", ""},
          {"RecommendationISO", ""},
          {"ReportTooDark", ""},
          {"ReportCoverSH", "The underexposed photos cover the brightest parts of the scene well."},
          {"ReportCoverHL", "The overexposed photos cover the darkest parts of the scene well."}},
         {}},
        {"seven photos a third of an EV apart",
         [] {
             // Steps of about 1.26 times, a third of an EV. Seven such photos draw the spacing
             // text; the four below do not.
             return series({100, 126, 159, 200, 252, 318, 400});
         },
         {{"RecommendationSpacing", kSmall}},
         {}},
        {"four photos a third of an EV apart",
         [] {
             return series({100, 126, 159, 200});
         },
         {{"RecommendationSpacing", ""}},
         {}},
        {"spacing above 2.5 EV",
         [] {
             // 1000/125 = 8 is 3 EV, and 125/15 is about 3.06 EV.
             return series({1000, 125, 15});
         },
         {{"RecommendationSpacing",
           "The spacing between the exposures is larger than recommended. We suggest setting "
           "the EV spacing to 2 or less for best results."}},
         {}},
        {"one of three unchecked: no spacing, settings judged",
         [] {
             // With the middle photo unchecked, the checked two are 4000 times, about 12 EV,
             // apart, yet no spacing text is expected. The last photo's ISO 200 still draws the
             // shooting-mode text.
             auto p = series({4000, 1000, 1});
             p[1].checked = false;
             p[2].exifBuf = exif(1, 8, 200);
             return p;
         },
         {{"RecommendationSpacing", ""}, {"RecommendationShootingMode", kIsoChanged}},
         {}},
        {"two equal photos",
         [] {
             return series({125, 125});
         },
         {{"RecommendationSpacing", ""}, {"RecommendationShootingMode", ""}},
         {}},
        {"three checked: singular",
         [] {
             // A brighter darkest photo (p99.7 240); with one photo on each side of the middle,
             // the coverage texts are singular.
             auto p = series({500, 125, 30});
             p[0].histo = histo(2, 20, 150, 240);
             return p;
         },
         {{"ReportCoverSH", "The underexposed photo covers the brightest parts of the scene well."},
          {"ReportCoverHL", "The overexposed photo covers the darkest parts of the scene well."}},
         {}},
        {"four checked: plural",
         [] {
             return series({500, 125, 30, 8});
         },
         {{"ReportCoverSH",
           "The underexposed photos cover the brightest parts of the scene well."}},
         {}},
        {"highlights not quite covered",
         [] {
             auto p = series({500, 125, 30});
             // With p997 below p99, the counts sort by level to running totals 10, 500, 507, 997
             // and 1000, so the 99 % and 99.7 % levels are both 254.
             p[0].histo = histo(2, 20, 254, 250);
             return p;
         },
         {{"ReportCoverSH",
           "The underexposed photo doesn't cover the brightest parts of the "
           "scene very well."}},
         {}},
        {"highlights clipped everywhere",
         [] {
             auto p = series({500, 125, 30});
             // Half the darkest photo's pixels sit at 255, so even the photo meant for the
             // highlights has them clipped.
             p[0].histo = histo(2, 20, 255, 255);
             return p;
         },
         {{"ReportCoverSH", "None of the photos cover the brightest parts of the scene. "}},
         {}},
        {"brightest p1 of 10",
         [] {
             auto p = series({500, 125, 30});
             // A 1 % level of 10 draws the milder warning; 0 below draws the stronger one.
             p[2].histo = histo(10, 200, 255, 255);
             return p;
         },
         {{"ReportCoverHL",
           std::string("The most overexposed photo may not cover the darkest parts of the "
                       "scene very well.") +
               kParagraph +
               "If the merged image is too dark, try adding photos with longer exposures.</p>"}},
         {}},
        {"brightest p1 of 0",
         [] {
             auto p = series({500, 125, 30});
             p[2].histo = histo(0, 200, 255, 255);
             return p;
         },
         {{"ReportCoverHL",
           std::string("The most overexposed photo may not cover the darkest parts of the "
                       "scene.") +
               kParagraph +
               "You will probably need to add photos with longer exposures to brighten the dark "
               "parts of the scene.</p>"}},
         {}},
        {"ISO 1600 throughout",
         [] {
             // The ISO is high but the same throughout, so only the ISO text appears.
             return series({500, 125, 30}, 1600);
         },
         {{"RecommendationISO",
           "The photos were taken at ISO 1600.  To limit noise, we recommend you keep the ISO "
           "under 800."},
          {"RecommendationShootingMode", ""}},
         {}},
        {"ISO 100 then 200",
         [] {
             // One photo is at 1600, yet an ISO that changes draws the shooting-mode text and
             // leaves the ISO text empty.
             auto p = series({500, 125, 30});
             p[2].exifBuf = exif(30, 8, 200);
             p[1].exifBuf = exif(125, 8, 1600);
             return p;
         },
         {{"RecommendationShootingMode", kIsoChanged}, {"RecommendationISO", ""}},
         {}},
        {"aperture changed",
         [] {
             auto p = series({500, 125, 30});
             // Both aperture and ISO change here; the aperture text is the one expected.
             p[1].exifBuf = exif(125, 11, 200);
             return p;
         },
         {{"RecommendationShootingMode", kAperture}},
         {}},
        {"no exposure data: coverage only",
         [] {
             auto p = series({500, 125, 30});
             // Without one photo's exposure data, spacing and settings go unjudged, while coverage
             // is still reported.
             p[1].exifBuf = QByteArray();
             return p;
         },
         {{"RecommendationSpacing", ""},
          {"RecommendationShootingMode", ""},
          {"ReportCoverHL", "The overexposed photo covers the darkest parts of the scene well."}},
         {}},
        {"very dark beside an unclipped photo: left out without a word",
         [] {
             // Darkest photo's p99.7 is 100; the middle one's highlights stop at 240.
             auto p = series({2000, 125, 30});
             p[0].histo = histo(0, 5, 40, 100);
             p[1].histo = histo(15, 110, 240, 245);
             return p;
         },
         {{"ReportTooDark", ""},
          {"ReportCoverHL", "The overexposed photo covers the darkest parts of the scene well."}},
         {100, -1, -1}},
        {"very dark and the others' p99 below 250: too dark",
         [] {
             // Against the case above, only the middle photo changes, from p99/p99.7 240/245 to
             // 245/252, and the darkest photo draws the too-dark text instead of being left out
             // silently.
             auto p = series({2000, 125, 30});
             p[0].histo = histo(0, 5, 40, 100);
             p[1].histo = histo(15, 110, 245, 252);
             p[2].histo = histo(40, 200, 255, 255);
             return p;
         },
         {{"ReportCoverHL", "The underexposed photo is too dark. Lumivex won't be able to use it."},
          {"ReportTooDark", ""}},
         {100, -1, -1}},
        {"two very dark, the lightest not the darkest: too dark, plural",
         [] {
             // Both very dark photos are left out, each with its own 99.7 % level (30 and 50), and
             // the text turns plural.
             auto p = series({4000, 2000, 125, 30});
             p[0].histo = histo(0, 2, 20, 30);
             p[1].histo = histo(0, 3, 40, 50);
             p[2].histo = histo(15, 110, 255, 252);
             p[3].histo = histo(40, 200, 255, 255);
             return p;
         },
         {{"ReportCoverHL",
           "The underexposed photos are too dark. Lumivex won't be able to use them."}},
         {30, 50, -1, -1}},
        {"lightest very dark at p99.7 61: kept",
         [] {
             // With this case and the next, the darkest photo's p99.7 of 61 keeps it with a
             // warning, while 60 leaves it out.
             auto p = series({2000, 125, 30});
             p[0].histo = histo(0, 5, 40, 61);
             p[1].histo = histo(15, 110, 255, 252);
             return p;
         },
         {{"ReportTooDark",
           "The underexposed photo seems to be quite dark, too dark for good results."},
          {"ReportCoverHL", "The overexposed photo covers the darkest parts of the scene well."}},
         {-1, -1, -1}},
        {"lightest very dark at p99.7 60: too dark",
         [] {
             auto p = series({2000, 125, 30});
             p[0].histo = histo(0, 5, 40, 60);
             p[1].histo = histo(15, 110, 255, 252);
             return p;
         },
         {{"ReportTooDark", ""},
          {"ReportCoverHL",
           "The underexposed photo is too dark. Lumivex won't be able to use it."}},
         {60, -1, -1}},
        {"every photo very dark, the lightest at 61: it stays",
         [] {
             // When every photo is very dark, the lightest (61) stays and only the darker one is
             // left out.
             std::vector<ExposurePhoto> p = series({2000, 1000});
             p[0].histo = histo(0, 3, 20, 40);
             p[1].histo = histo(0, 5, 40, 61);
             return p;
         },
         {{"ReportTooDark",
           "The underexposed photos seem to be quite dark, too dark for good results."}},
         {40, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ExposurePhoto> photos = c.photos();
        const lv_app::ExposureAnalysis a =
            lv_app::analyseExposures(QList<ExposurePhoto>(photos.begin(), photos.end()));
        ASSERT_TRUE(a.valid);
        for (const auto& [key, text] : c.texts)
            EXPECT_EQ(a.report.value(QString::fromStdString(key)).toString().toStdString(), text)
                << key;
        std::vector<int> dark(a.darkList.begin(), a.darkList.end());
        std::vector<int> want = c.darkList;
        // An empty expectation is widened to one -1 per returned entry, so it checks the values
        // only; an empty darkList also passes.
        if (want.empty()) want.assign(dark.size(), -1);
        EXPECT_EQ(dark, want);
    }
}

TEST(ExposureAnalysis, NoResultWithoutAUsableHistogramOrACheckedPhoto) {
    auto photos = series({500, 125, 30});
    QVariantMap shortHisto = kMid;
    // 1020 bytes hold only 255 counters.
    shortHisto["HistoData"] = QByteArray(1020, '\0');
    QVariantMap noTotal = kMid;
    noTotal.remove("TotalPixelsInHisto");
    // A short buffer, a missing total and an empty map each make the whole result invalid.
    for (const QVariantMap& bad : {shortHisto, noTotal, QVariantMap()}) {
        photos[1].histo = bad;
        EXPECT_FALSE(
            lv_app::analyseExposures(QList<ExposurePhoto>(photos.begin(), photos.end())).valid);
    }
    // An unchecked photo's histogram is not read.
    photos[1].checked = false;
    // Once the bad photo is unchecked, its histogram goes unread and the result is valid again.
    EXPECT_TRUE(lv_app::analyseExposures(QList<ExposurePhoto>(photos.begin(), photos.end())).valid);
    for (auto& p : photos)
        p.checked = false;
    // With nothing checked the result is invalid, and the count of checked photos is 0.
    const auto none = lv_app::analyseExposures(QList<ExposurePhoto>(photos.begin(), photos.end()));
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.checkedCount, 0);
}

// levels holds the 0.1, 1, 50, 99, 99.7 and 99.9 % levels at indices 0 to 5.
TEST(ExposureAnalysis, PercentilesAreCountedInSixtyFourBits) {
    // Three billion pixels: P x 99.7 / 100 overflows 32 bits.
    QByteArray counts(1024, '\0');
    auto* c = reinterpret_cast<int32_t*>(counts.data());
    // 2e9 still fits an int32 counter, but the total, 3e9, does not.
    c[100] = 2'000'000'000;
    c[200] = 1'000'000'000;
    int levels[6];
    ASSERT_TRUE(lv_app::exposureRecord(
        {{"HistoData", counts}, {"TotalPixelsInHisto", qint64(3'000'000'000)}}, levels));
    // 50 % of 3e9 is 1.5e9, within the 2e9 at level 100.
    EXPECT_EQ(levels[2], 100);  // p50
    // 99.7 % of 3e9 is 2.991e9, past 2e9, so it falls at 200.
    EXPECT_EQ(levels[4], 200);  // p99.7
    // A total the counters never reach: level 256.
    ASSERT_TRUE(lv_app::exposureRecord(
        {{"HistoData", counts}, {"TotalPixelsInHisto", qint64(4'000'000'000)}}, levels));
    // 99.9 % of 4e9 is 3.996e9, more than the 3e9 counted, so no level reaches it.
    EXPECT_EQ(levels[5], 256);
}

TEST(ExposureAnalysis, ReportPageListsTheTextsInTheirOrder) {
    QVariantMap report;
    for (const char* key : {"RecommendationISO", "ReportTooDark", "ReportCoverHL",
                            "RecommendationShootingMode", "ReportCoverSH", "RecommendationSpacing"})
        report.insert(key, QString::fromLatin1(key));
    const QString css =
        "body { padding-left: 5px; padding-right: 4px; font-size:13px; font-family: tahoma, "
        "verdana, helvetica, arial, sans-serif; } p {\tmargin:0; padding-bottom: 10px;}  ul "
        "{margin:0; padding:0;}  ul.list li {padding-bottom: 13px; padding-left: 0px; "
        "margin-left: 15px; margin-bottom: 0px; list-style-position: outside; "
        "list-style-type: circle;} ";
    const QString head = "<head><style type='text/css'> " + css + " </style></head><body>";
    EXPECT_EQ(ImageSelectionController::getHtmlStart(), head);
    // QVariantMap keeps its keys sorted, yet the page lists them in a fixed order of its own: both
    // coverage texts, too dark, spacing, shooting mode, ISO.
    EXPECT_EQ(lv_app::exposureReportPage(report),
              head +
                  " <p style='padding-top: 10px;'>After checking the selected photos, it appears "
                  "that:</p><ul class='list'><li>ReportCoverSH</li><li>ReportCoverHL</li>"
                  "<li>ReportTooDark</li><li>RecommendationSpacing</li>"
                  "<li>RecommendationShootingMode</li><li>RecommendationISO</li></ul>"
                  "</body></html>");
    EXPECT_EQ(lv_app::exposureRequestPage(),
              head +
                  " <p>Please select at least two photos to check their exposures.</p> "
                  "</body></html>");
}

using ExposureAnalysisButton = ControllerTest;

TEST_F(ExposureAnalysisButton, ShowsTheReportOrAsksForTwoPhotos) {
    QStringList paths;
    // Three JPEGs built from default settings.
    for (int i = 0; i < 3; ++i)
        paths << write("p" + std::to_string(i) + ".jpg", make_jpeg({}));
    ASSERT_EQ(controller->addPhotosWithPath(paths), 3);
    // Unchecks two of the three, leaving one checked.
    controller->clickCheckBox(1);
    controller->clickCheckBox(2);

    // One checked photo: the request page, the box left hidden.
    controller->clickRecommendations();
    EXPECT_FALSE(controller->reportShown());
    EXPECT_EQ(controller->reportHtml(), lv_app::exposureRequestPage());

    // Re-checked, two photos are checked, enough for the report.
    controller->clickCheckBox(2);
    controller->clickRecommendations();
    EXPECT_TRUE(controller->reportShown());
    EXPECT_TRUE(controller->reportHtml().contains("After checking the selected photos"));
    EXPECT_EQ(controller->cntSelectedPhotos(), 2);

    // A new list hides the box.
    controller->resetImageSelection();
    EXPECT_FALSE(controller->reportShown());
}

TEST_F(ExposureAnalysisButton, ExclusionModeWritesOneEntryPerCheckedPhoto) {
    // The checked pair, p1 and p2, repeats the silent left-out case: a very dark photo beside an
    // unclipped one.
    const QStringList paths{write("p0.tif", histogramTiff(kMid)),
                            write("p1.tif", histogramTiff(histo(0, 5, 40, 100))),
                            write("p2.tif", histogramTiff(histo(15, 110, 240, 245)))};
    ASSERT_EQ(controller->addPhotosWithPath(paths), 3);
    controller->clickCheckBox(0);
    // Exclusion mode writes the entries in place of showing a report, so the report stays empty.
    controller->analyseSourcePhotos(true);
    // The first entry, the darker photo's, leaves it out; the second keeps the other.
    EXPECT_EQ(controller->imageCount(), 1);
    EXPECT_EQ(controller->reportHtml(), QString());
    // Checked again, the first photo takes the first entry and the last has none.
    controller->clickCheckBox(0);
    EXPECT_EQ(controller->imageCount(), 2);
}

}  // namespace
}  // namespace lvtest_app
