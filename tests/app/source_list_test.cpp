// The step-1 controller's list: adding batches (the 19-photo limit, a batch listed whole or not
// at all, batches waiting for the window's job), drops, check boxes and counts, the buttons' state
// and the thumbnails (embedded or decoded, turned upright, resampled to the list's size).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <QImage>
#include <QSignalSpy>
#include <QUrl>

#include "app/source_photo_model.h"
#include "app/source_thumbnails.h"
#include "imaging/fileio/metadata.h"
#include "platform/file_panels.h"
#include "platform/notification_center.h"
#include "tests/app/source_fixtures.h"

namespace lvtest_app {
namespace {

/// A JPEG with an EXIF orientation, an exposure time and, when thumbW > 0, an embedded colour
/// JPEG thumbnail of thumbW x thumbH in IFD1.
Bytes jpeg_with_thumbnail(JpegSpec spec, int thumbW, int thumbH) {
    lvtest::JpegImage img;
    img.width = spec.width;
    img.height = spec.height;
    img.components = spec.components;
    img.quality = 95;
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x)
            for (int c = 0; c < spec.components; ++c)
                img.pixels.push_back(quadrant_level(x, y, spec.width, spec.height));
    // Unlike make_jpeg, the EXIF here always carries the 1/125 exposure, whatever spec.exposure
    // says, and the IFD0 orientation tag is written only for a nonzero code.
    lvtest::TiffBuilder b;
    const int ifd0 = b.add_ifd();
    if (spec.orientation) b.add_shorts(ifd0, 274, {uint16_t(spec.orientation)});
    const int exif = b.add_ifd(false);
    b.add_sub_ifd(ifd0, 34665, exif);
    b.add_rationals(exif, 33434, {{1, 125}});
    if (thumbW > 0) {
        // The embedded thumbnail gets quadrant levels of its own, so that a turn shows on it as it
        // does on the photo.
        lvtest::JpegImage t;
        t.width = thumbW;
        t.height = thumbH;
        t.components = 3;
        t.quality = 95;
        for (int y = 0; y < thumbH; ++y)
            for (int x = 0; x < thumbW; ++x)
                for (int c = 0; c < 3; ++c)
                    t.pixels.push_back(quadrant_level(x, y, thumbW, thumbH));
        // IFD1 holds the thumbnail; when thumbW is 0 it is never created, and the loader must
        // decode the photo itself.
        const int ifd1 = b.add_ifd();
        b.add_thumbnail(ifd1, lvtest::JpegBuilder(t).bytes());
    }
    return lvtest::JpegBuilder(img).exif(b.bytes()).bytes();
}

// Keeps the title as well as the message, so tests can tell an "Information" alert from an
// "Error".
struct Alert {
    QString title, message;
};

// Each test gets a fresh folder with its own defaults file and a controller built on it, so
// settings do not leak between tests.
class StepOneList : public lvtest::TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        defaults =
            std::make_unique<platform::Defaults>(QString::fromStdString(path("defaults.ini")));
        controller =
            std::make_unique<ImageSelectionController>(*defaults, platform::Bundle::main());
    }
    // The controller is destroyed before the Defaults it was built on.
    void TearDown() override {
        controller.reset();
        defaults.reset();
        TempDirTest::TearDown();
    }
    QString write(const std::string& name, const Bytes& bytes) {
        const std::string p = path(name.c_str());
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return QString::fromStdString(p);
    }
    /// n small JPEGs without thumbnails, named prefix0.jpg, prefix1.jpg, ...
    QStringList photos(int n, const std::string& prefix = "p", JpegSpec spec = {}) {
        QStringList paths;
        // The JPEG is encoded once and written under n names; each prefix keeps one batch's files
        // apart from another's in the same test.
        const Bytes bytes = make_jpeg(spec);
        for (int i = 0; i < n; ++i)
            paths << write(prefix + std::to_string(i) + ".jpg", bytes);
        return paths;
    }
    // Every listed photo's record is whole: its thumbnail at the list's size, its histogram,
    // its ExifBuf and its turning code.
    void expectRecordsWhole() const {
        // The sizes are widened to qsizetype before multiplying; 60 x 40 photos with three samples
        // give 7200 bytes.
        const qsizetype thumbBytes = qsizetype(controller->wThumbImage()) *
                                     controller->hThumbImage() * controller->sppThumbImage();
        for (const SourcePhoto& photo : controller->sources()) {
            SCOPED_TRACE(photo.path.toStdString());
            EXPECT_EQ(photo.thumbnail.size(), thumbBytes);
            EXPECT_FALSE(photo.histo.isEmpty());
            EXPECT_EQ(photo.metadata.size(), qsizetype(sizeof(ExifBuf)));
            // Photos written without an orientation tag must still hold a code from 1 to 8 in
            // their record.
            EXPECT_TRUE(photo.orientation >= 1 && photo.orientation <= 8);
        }
    }

    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<ImageSelectionController> controller;
    std::vector<Alert> alerts;
    // Records every alert and answers 0 without showing anything.
    platform::Alerts::ScopedHandler recorder{[this](const platform::AlertRequest& r) {
        alerts.push_back({r.title, r.message});
        return 0;
    }};
};

const QString kMaxMessage =
    QStringLiteral("Lumivex Aurel VK can merge a maximum of 19 photos per bracketed set.");

// After 15, a batch of six only has room for four (19 - 15): those four are listed with an
// Information alert, and a further photo is refused outright with an Error.
TEST_F(StepOneList, NineteenPhotoLimitCutsThenRefuses) {
    EXPECT_EQ(controller->addPhotosWithPath(photos(15, "a")), 15);
    EXPECT_TRUE(alerts.empty());
    const QStringList six = photos(6, "b");
    EXPECT_EQ(controller->addPhotosWithPath(six), 4);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Information");
    EXPECT_EQ(alerts[0].message, kMaxMessage);
    // The four listed photos are the first four of the batch, in batch order.
    EXPECT_EQ(controller->sourcePath().mid(15), six.mid(0, 4));
    EXPECT_EQ(controller->addPhotosWithPath(photos(1, "c")), 0);
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1].title, "Error");
    EXPECT_EQ(controller->sourcePath().size(), 19);
    expectRecordsWhole();
}

// Extensions must match one of the exact spellings: "JPG" and "jpg" pass but "Jpg" does not. One
// unaccepted file rejects the whole drop, and so does a URL that is not a local file.
TEST_F(StepOneList, DropsAreFilteredByExactExtensionAndLocalFiles) {
    auto urls = [](std::initializer_list<const char*> names) {
        QList<QUrl> list;
        for (const char* n : names)
            list << QUrl::fromLocalFile(QString("/tmp/") + n);
        return list;
    };
    EXPECT_EQ(controller->acceptedDropPaths(urls({"a.JPG", "b.jpg"})).size(), 2);
    EXPECT_TRUE(controller->acceptedDropPaths(urls({"a.Jpg"})).isEmpty());
    EXPECT_TRUE(controller->acceptedDropPaths(urls({"a.jpg", "b.txt"})).isEmpty());
    EXPECT_TRUE(controller->acceptedDropPaths({QUrl("https://example.com/a.jpg")}).isEmpty());
    // Link is chosen over copy when both are offered; a move alone is refused.
    EXPECT_EQ(ImageSelectionController::dropOperation(Qt::CopyAction | Qt::LinkAction),
              Qt::LinkAction);
    EXPECT_EQ(ImageSelectionController::dropOperation(Qt::CopyAction), Qt::CopyAction);
    EXPECT_EQ(ImageSelectionController::dropOperation(Qt::MoveAction), Qt::IgnoreAction);
}

// Files sent through the draggedFilesToIcon notification skip the drop filter and go straight to
// the batch checks, even a .txt holding JPEG bytes.
TEST_F(StepOneList, FileManagerNotificationIsNotFilteredAndStopsWhenTheWindowCloses) {
    const QString unknown = write("x.txt", make_jpeg({}));
    platform::NotificationCenter::defaultCenter().post("draggedFilesToIcon", nullptr,
                                                       {{"draggedFiles", QStringList{unknown}}});
    // The unknown type reached the probe, which refused it with its alert.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(controller->sourcePath().isEmpty());

    const QStringList two = photos(2);
    platform::NotificationCenter::defaultCenter().post("draggedFilesToIcon", nullptr,
                                                       {{"draggedFiles", two}});
    EXPECT_EQ(controller->sourcePath(), two);

    // Once the window has closed, neither the file notification nor the check box notification
    // changes the list.
    controller->windowClosed();
    EXPECT_FALSE(controller->isObserving());
    platform::NotificationCenter::defaultCenter().post("draggedFilesToIcon", nullptr,
                                                       {{"draggedFiles", photos(1, "z")}});
    platform::NotificationCenter::defaultCenter().post("ThumbnailCheckboxClicked", nullptr,
                                                       {{"ThumbIndex", 0}});
    EXPECT_EQ(controller->sourcePath(), two);
    EXPECT_EQ(eachListed(*controller, &SourcePhoto::checkbox), (QList<int>{1, 1}));
}

// One photo offers no exposure check and singular button titles; two or more switch to the merge
// title and plural wording.
TEST_F(StepOneList, CheckBoxesAndButtonsFollowTheList) {
    controller->addPhotosWithPath(photos(1));
    controller->showSourceList();
    EXPECT_FALSE(controller->offersExposureCheck());
    EXPECT_EQ(controller->nextTitle(), "Next: Preview & Adjust");
    EXPECT_EQ(controller->restartTitle(), "Reset & Load Other Photo");
    EXPECT_TRUE(controller->resultShown());

    controller->addPhotosWithPath(photos(2, "q"));
    controller->showSourceList();
    EXPECT_TRUE(controller->offersExposureCheck());
    EXPECT_EQ(controller->nextTitle(), "Next: Merge & Adjust");
    EXPECT_EQ(controller->restartTitle(), "Reset & Load Other Photos");

    auto& center = platform::NotificationCenter::defaultCenter();
    // ThumbIndex 1 toggles the second photo's box; an out-of-range index or a missing key is
    // ignored.
    center.post("ThumbnailCheckboxClicked", nullptr, {{"ThumbIndex", 1}});
    EXPECT_EQ(eachListed(*controller, &SourcePhoto::checkbox), (QList<int>{1, 0, 1}));
    center.post("ThumbnailCheckboxClicked", nullptr, {{"ThumbIndex", 7}});
    center.post("ThumbnailCheckboxClicked", nullptr, {});
    EXPECT_EQ(eachListed(*controller, &SourcePhoto::checkbox), (QList<int>{1, 0, 1}));
    // Turning the last box off through the notification hides Next ...
    controller->handleChangedStateAtIndex(0);
    controller->handleChangedStateAtIndex(2);
    EXPECT_FALSE(controller->resultShown());
    controller->handleChangedStateAtIndex(2);
    EXPECT_TRUE(controller->resultShown());
    // ... a click on a box changes that box only, and Next stays shown.
    controller->clickCheckBox(2);
    EXPECT_EQ(eachListed(*controller, &SourcePhoto::checkbox), (QList<int>{0, 0, 0}));
    EXPECT_TRUE(controller->resultShown());
}

// With all three photos checked, the list {-1, 7, -1} counts 2, and unchecking photo 0 drops the
// count to 1; a single photo under {7} still counts 1.
TEST_F(StepOneList, ImageCountFollowsTheExclusionListOfCheckedPhotos) {
    controller->addPhotosWithPath(photos(3));
    controller->setExcludedPhotos({-1, 7, -1});
    EXPECT_EQ(controller->imageCount(), 2);
    controller->clickCheckBox(0);
    EXPECT_EQ(controller->imageCount(), 1);

    controller->resetImageSelection();
    controller->addPhotosWithPath(photos(1, "one"));
    controller->setExcludedPhotos({7});
    EXPECT_EQ(controller->imageCount(), 1);
}

TEST_F(StepOneList, ResetEmptiesTheListsAndKeepsTheJobBlocks) {
    controller->addPhotosWithPath(photos(2));
    controller->showSourceList();
    const SetReference reference = controller->reference();
    // The spy is attached after the adds, so it counts only the signals sent by the reset.
    QSignalSpy list(controller.get(), &ImageSelectionController::listChanged);
    controller->resetImageSelection();
    EXPECT_TRUE(controller->sourcePath().isEmpty());
    expectRecordsWhole();
    EXPECT_EQ(controller->wCurImage(), 0);
    EXPECT_TRUE(controller->reference() == reference);
    EXPECT_EQ(controller->currentTab(), 0);
    EXPECT_FALSE(controller->resultShown());
    EXPECT_EQ(list.count(), 1);
}

// The scripted panel stands in for the file dialog: it records the request and answers with two
// photos. The stored folder is the last listed photo's path, and the answer replaces the list
// rather than extending it.
TEST_F(StepOneList, RestartOpensTheScriptedPanelInTheStoredFolder) {
    const QStringList two = photos(2);
    controller->addPhotosWithPath(photos(1, "first"));
    platform::FilePanelRequest seen;
    platform::FilePanels::ScopedHandler panel([&](const platform::FilePanelRequest& r) {
        seen = r;
        return two;
    });
    controller->clickRestart();
    EXPECT_EQ(seen.title, "Select bracketed photos");
    EXPECT_EQ(seen.prompt, "Select");
    EXPECT_TRUE(seen.directory.endsWith("first0.jpg"));
    EXPECT_TRUE(seen.fileTypes.contains("CR2"));
    EXPECT_EQ(controller->sourcePath(), two);
    EXPECT_TRUE(controller->resultShown());
}

// A decoded 1200 x 800 photo becomes 180 x 120. An embedded 160 x 120 thumbnail is kept at that
// size. With orientation 6 it is turned to 120 x 160 and fitted to a height of 120, which gives 90
// x 120.
TEST_F(StepOneList, ThumbnailSizesSourcesAndTurns) {
    struct Case {
        const char* name;
        JpegSpec photo;
        int thumbW, thumbH;  // embedded thumbnail; 0: none
        int listW, listH;
    } cases[] = {
        {"decoded", {1200, 800, 3, 0, true}, 0, 0, 180, 120},
        {"embedded", {1200, 900, 3, 0, true}, 160, 120, 160, 120},
        {"embedded, orientation 6", {1200, 900, 3, 6, true}, 160, 120, 90, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting before each case lets that case's first photo set the list's thumbnail size
        // afresh.
        controller->resetImageSelection();
        const QString p =
            write(std::string(c.name) + ".jpg", jpeg_with_thumbnail(c.photo, c.thumbW, c.thumbH));
        ASSERT_EQ(controller->addPhotosWithPath({p}), 1);
        EXPECT_EQ(controller->wThumbImage(), c.listW);
        EXPECT_EQ(controller->hThumbImage(), c.listH);
        EXPECT_EQ(controller->sources()[0].thumbnail.size(), c.listW * c.listH * 3);
        // Counted on the source before resampling: the embedded thumbnail or the photo.
        const qint64 counted =
            controller->sources()[0].histo.value(lv_app::kTotalPixelsInHistoKey).toLongLong();
        // That is 160 x 120 = 19200 pixels for an embedded thumbnail and 1200 x 800 = 960000 for a
        // decoded photo.
        EXPECT_EQ(counted, c.thumbW ? c.thumbW * c.thumbH : c.photo.width * c.photo.height);
    }
    // Turned upright: the stored top-left quadrant (the brightest) ends at the top right.
    const QByteArray turned = controller->sources()[0].thumbnail;
    // The last case is still listed. Byte (90 - 2) * 3 is the first sample at x 88, y 0; the
    // tolerance of 12 absorbs the JPEG loss.
    EXPECT_NEAR(uint8_t(turned[(90 - 2) * 3]), kQuadrants[0], 12);
    EXPECT_NEAR(uint8_t(turned[0]), kQuadrants[2], 12);

    // A later photo with an embedded 160 x 120 takes the first one's 180 x 120.
    controller->resetImageSelection();
    const QString first = write("first.jpg", jpeg_with_thumbnail({1200, 800, 3, 0, true}, 0, 0));
    const QString later =
        write("later.jpg", jpeg_with_thumbnail({1200, 800, 3, 0, true}, 160, 120));
    ASSERT_EQ(controller->addPhotosWithPath({first}), 1);
    ASSERT_EQ(controller->addPhotosWithPath({later}), 1);
    EXPECT_EQ(controller->sources()[1].thumbnail.size(), 180 * 120 * 3);
}

// A grey photo that carries a colour thumbnail is shown from its own pixels, so that it joins
// a grey photo without one in either order, not called unreadable for the thumbnail's kind.
TEST_F(StepOneList, AnEmbeddedThumbnailOfAnotherKindThanItsPhotoIsNotTaken) {
    // Both photos are grey (one component); only the first carries a three-component thumbnail.
    const QString withThumb =
        write("t.jpg", jpeg_with_thumbnail({1200, 800, 1, 0, true}, 160, 120));
    const QString plain = write("p.jpg", jpeg_with_thumbnail({1200, 800, 1, 0, true}, 0, 0));
    for (const QStringList& batch :
         {QStringList{withThumb, plain}, QStringList{plain, withThumb}}) {
        SCOPED_TRACE(batch.first().toStdString());
        controller->resetImageSelection();
        EXPECT_EQ(controller->addPhotosWithPath(batch), 2);
        EXPECT_TRUE(alerts.empty());
        EXPECT_EQ(controller->sppThumbImage(), 1);
        // Clearing the alerts lets the second order be judged on its own.
        alerts.clear();
    }
}

// 256 int32 counts make 1024 bytes. A single grey level can land one step off after JPEG coding,
// so bins 127 to 129 together must hold all 400 x 300 = 120000 pixels of the full photo.
TEST_F(StepOneList, UniformPhotoHistogramHasOneBinCountedBeforeResampling) {
    lvtest::JpegImage img;
    img.width = 400;
    img.height = 300;
    img.components = 1;
    img.quality = 100;
    img.pixels.assign(400 * 300, 128);
    const QString p = write("grey.jpg", lvtest::JpegBuilder(img).exif(exif_block(0, true)).bytes());
    ASSERT_EQ(controller->addPhotosWithPath({p}), 1);
    const QByteArray data =
        controller->sources()[0].histo.value(lv_app::kHistoDataKey).toByteArray();
    ASSERT_EQ(data.size(), 1024);
    const auto* counts = reinterpret_cast<const int32_t*>(data.constData());
    int nonEmpty = 0;
    for (int i = 0; i < 256; ++i)
        nonEmpty += counts[i] != 0;
    EXPECT_EQ(nonEmpty, 1);
    EXPECT_EQ(counts[127] + counts[128] + counts[129], 400 * 300);
}

// Everything the list and its reference hold, for before-and-after comparisons.
struct ListState {
    QStringList paths;
    QList<int> boxes, orientations;
    QList<QByteArray> thumbnails, metadata;
    QList<QVariantMap> histos;
    QList<int> values;
    SetReference reference;
    bool operator==(const ListState&) const = default;
};

// The values list is positional: both sides of a comparison read the same getters in the same
// order.
ListState listState(const ImageSelectionController& c) {
    return {c.sourcePath(),
            eachListed(c, &SourcePhoto::checkbox),
            eachListed(c, &SourcePhoto::orientation),
            eachListed(c, &SourcePhoto::thumbnail),
            eachListed(c, &SourcePhoto::metadata),
            eachListed(c, &SourcePhoto::histo),
            {c.wThumbImage(), c.hThumbImage(), c.sppThumbImage(), c.wCurImage(), c.hCurImage(),
             c.sppCurImage(), c.wOrigImage(), c.hOrigImage(), c.sppOrigImage(), c.bpsOrigImage(),
             c.dpi(), c.iccLength(), c.exifFound(), c.currentTab(), c.resultShown()},
            c.reference()};
}

/// bytes cut to their first keep bytes.
Bytes cut(Bytes bytes, size_t keep) {
    // A keep at or past the size leaves the bytes whole.
    bytes.resize(std::min(keep, bytes.size()));
    return bytes;
}

// Three photos whose middle one a stage refuses: the batch is not listed at all, whether the
// list was empty or held a set, and the one alert names the photo.
TEST_F(StepOneList, ABatchWithAPhotoAnyStageRefusesLeavesTheListAsItWas) {
    // The earlier set and the later good batch use 300 dpi and the refused batch's good photos
    // 240, so dpi() reading 300 at the end shows that nothing of the refused batch was kept.
    auto tiff = [](uint32_t dpi) { return make_tiff({.dpi = dpi}); };
    auto jpeg = [](uint32_t dpi) { return make_jpeg({.dpi = uint16_t(dpi)}); };
    // The strips lie after the directory: cutting the file's end cuts the pixels only.
    const Bytes wholeTiff = make_tiff({.dpi = 240});
    Bytes scanCut = make_jpeg({.dpi = 240});
    // Finds the JPEG start-of-scan marker and keeps 16 bytes from it: the marker, its 12-byte
    // header for three components, and two bytes of scan data.
    for (size_t i = 0; i + 1 < scanCut.size(); ++i)
        if (scanCut[i] == 0xFF && scanCut[i + 1] == 0xDA) {
            scanCut.resize(i + 16);
            break;
        }
    struct Case {
        const char* name;
        const char* extension;
        std::function<Bytes(uint32_t)> good;
        Bytes middle;
        const char* middleName;  // empty: b.<extension>
        QString alert;
    } cases[] = {
        {"TIFF cut short in its pixels", "tif", tiff, cut(wholeTiff, wholeTiff.size() - 3600), "",
         "Could not read b.tif\r\n"},
        {"TIFF cut short in its header",
         "tif",
         tiff,
         {'I', 'I', 43, 0},
         "",
         "Could not get image information for b.tif\r\n"},
        {"grey TIFF among colour ones", "tif", tiff, make_tiff({.samples = 1, .dpi = 240}), "",
         "Images do not have the same number of channels"},
        {"JPEG cut short in its scan", "jpg", jpeg, scanCut, "", "Could not read b.jpg\r\n"},
        {"JPEG of another size", "jpg", jpeg, make_jpeg({.width = 40, .height = 40}), "",
         "Images do not have the same dimension - first image is 60x40 but image # 2 is 40x40"},
        {"another extension", "jpg", jpeg, make_jpeg({}), "b.jpeg",
         "All images should have the same file extension.\r\n\r\n"},
    };
    for (const Case& c : cases) {
        // Each case runs on an empty list and after a two-photo set with its second box off, so
        // the saved state includes a box that is not at its default.
        for (int listed : {0, 2}) {
            SCOPED_TRACE(std::string(c.name) + (listed ? ", after a set" : ", on an empty list"));
            controller->resetImageSelection();
            alerts.clear();
            const std::string ext = std::string(".") + c.extension;
            // The run prefix keeps the two runs' files from overwriting each other.
            const std::string run = std::to_string(listed) + "_";
            if (listed) {
                QStringList set;
                for (int i = 0; i < listed; ++i)
                    set << write(run + "set" + std::to_string(i) + ext, c.good(300));
                ASSERT_EQ(controller->addPhotosWithPath(set), listed);
                controller->clickCheckBox(1);
            }
            const ListState before = listState(*controller);
            const std::string middle = *c.middleName ? c.middleName : "b" + ext;
            // A folder of its own, so that the alert names the files as the user sees them.
            const std::string sub = run + "batch/";
            std::filesystem::create_directories(path(sub.c_str()));
            const QStringList batch = {write(sub + "a" + ext, c.good(240)),
                                       write(sub + middle, c.middle),
                                       write(sub + "c" + ext, c.good(240))};

            // A refused batch lists 0, leaves every field of the state as before, raises a single
            // Error alert and leaves no status text.
            EXPECT_EQ(controller->addPhotosWithPath(batch), 0);
            EXPECT_TRUE(listState(*controller) == before) << "the refused batch changed the list";
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].title, "Error");
            EXPECT_EQ(alerts[0].message, c.alert);
            EXPECT_TRUE(controller->statusText().isEmpty());

            // The list takes the next good batch as if the refused one had never come.
            QStringList good;
            // The good batch is written to the same folder as the refused one.
            for (const char* name : {"d", "e"})
                good << write(sub + name + ext, c.good(300));
            EXPECT_EQ(controller->addPhotosWithPath(good), 2);
            EXPECT_EQ(controller->sourcePath().size(), listed + 2);
            EXPECT_EQ(controller->dpi(), 300);
            expectRecordsWhole();
        }
    }
}

// The IFD1 tags give the thumbnail's offset (513) and length (514): one points far past the file's
// end, the other claims 2^31 bytes. Either way the 240 x 160 photo is decoded and fitted to 180 x
// 120.
TEST_F(StepOneList, HostileThumbnailPositionsFallBackToDecoding) {
    struct Case {
        const char* name;
        uint32_t position, length;
    } cases[] = {{"past the end", 0x7FFFFF00u, 4000u}, {"length 2^31", 8u, 0x80000000u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller->resetImageSelection();
        lvtest::JpegImage img;
        img.width = 240;
        img.height = 160;
        img.components = 3;
        img.pixels.assign(240 * 160 * 3, 100);
        lvtest::TiffBuilder b;
        const int ifd0 = b.add_ifd();
        const int exif = b.add_ifd(false);
        b.add_sub_ifd(ifd0, 34665, exif);
        b.add_rationals(exif, 33434, {{1, 125}});
        const int ifd1 = b.add_ifd();
        b.add_raw(ifd1, 513, lvtest::tiff::kLong, 1, c.position);
        b.add_raw(ifd1, 514, lvtest::tiff::kLong, 1, c.length);
        const QString p =
            write(std::string("hostile.jpg"), lvtest::JpegBuilder(img).exif(b.bytes()).bytes());
        ASSERT_EQ(controller->addPhotosWithPath({p}), 1);
        EXPECT_EQ(controller->wThumbImage(), 180);
        EXPECT_EQ(controller->hThumbImage(), 120);
    }
}

// While this window's job runs (flag 1), adds and drops wait in order and return -1. The list, its
// boxes and the status text hold until the flag drops back to 0, and then the waiting batches are
// listed in the order they came.
TEST_F(StepOneList, BatchesWaitWhileThisWindowsJobRuns) {
    // A second controller on the same defaults, which is not running a job.
    ImageSelectionController other(*defaults, platform::Bundle::main());
    controller->addPhotosWithPath(photos(1, "a"));
    controller->setDuringProcessAndSave(1);
    const QStringList first = photos(1, "b"), second = photos(2, "c");
    EXPECT_EQ(controller->addPhotosWithPath(first), -1);
    controller->performDrop(second);
    EXPECT_EQ(controller->waitingBatches(), 2);
    EXPECT_EQ(controller->sourcePath().size(), 1);
    EXPECT_FALSE(controller->statusText().isEmpty());
    // The check boxes do not change while the job reads them.
    controller->clickCheckBox(0);
    controller->handleChangedStateAtIndex(0);
    EXPECT_EQ(eachListed(*controller, &SourcePhoto::checkbox), QList<int>{1});
    // Another window takes photos at once.
    EXPECT_EQ(other.addPhotosWithPath(photos(1, "d")), 1);

    controller->setDuringProcessAndSave(0);
    EXPECT_EQ(controller->waitingBatches(), 0);
    EXPECT_EQ(controller->sourcePath().mid(1), first + second);
    expectRecordsWhole();
    EXPECT_TRUE(controller->statusText().isEmpty());
}

}  // namespace
}  // namespace lvtest_app

namespace lvtest_app {
namespace {

// Column 0 is a row's check box state and column 1 its thumbnail; setData on column 0 changes the
// controller's box, and column 1 can be dragged.
TEST_F(StepOneList, ItemModelAnswersForTheListAndTogglesByRow) {
    // The model is built before any photo is added, so the row count of 2 shows that it follows
    // later additions.
    SourcePhotoModel model(*controller);
    controller->addPhotosWithPath(photos(2));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "sourcePhotoSelectionState");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "sourcePhotoThumbnail");
    EXPECT_EQ(model.data(model.index(1, 0)).toInt(), 1);
    EXPECT_TRUE(model.setData(model.index(1, 0), 0));
    EXPECT_EQ(eachListed(*controller, &SourcePhoto::checkbox), (QList<int>{1, 0}));
    EXPECT_TRUE(model.flags(model.index(0, 1)) & Qt::ItemIsDragEnabled);
    // 60 x 40 thumbnails keep their size.
    EXPECT_EQ(model.data(model.index(0, 1), Qt::DecorationRole).value<QImage>().size(),
              QSize(60, 40));
}

}  // namespace
}  // namespace lvtest_app
