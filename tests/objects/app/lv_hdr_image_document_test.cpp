/*
 * Tests LVHdrImageDocument in two areas: the image-info dictionary it stores and reads back, and
 * the temporary source-photos dump file it removes. The dictionary tests write maps through
 * setLVImageInfosFrom and compare getLVImageInfosDico with expected maps, so both which keys are
 * present and how values are converted are checked. The DumpFile fixture gives each test a fresh
 * temporary folder and sends the platform log into a list. A test can then check which files
 * remain after a document is destroyed or repointed, and which failure lines were logged.
 */
#include "objects/app/lv_hdr_image_document.h"

#include <unistd.h>

#include <limits>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/diagnostics.h"

namespace {

using Doc = LVHdrImageDocument;

// Builds the map of the four keys the document always returns, with the values each test expects.
QVariantMap fourKeys(int spp, int bpsIn, int bpsOut, int count) {
    return {{"SamplesPerPixel", spp},
            {"BitsPerSampleOrig", bpsIn},
            {"BitsPerSampleFinal", bpsOut},
            {"CountSourcePhotos", count}};
}

TEST(LVHdrImageDocument, NewDocumentReadsBackExactlyTheFourAlwaysPresentKeys) {
    EXPECT_EQ(Doc().getLVImageInfosDico(), fourKeys(3, 8, 8, 0));
}

TEST(LVHdrImageDocument, UpdateChangesOnlyTheKeysItHolds) {
    Doc doc;
    QVariantMap all = fourKeys(4, 16, 16, 5);
    for (const char* key : {"WidthOrigUncropped", "HeightOrigUncropped", "WidthFullRes",
                            "HeightFullRes", "RowFullRes", "WidthPreview", "HeightPreview"})
        all.insert(key, 100 + all.size());
    doc.setLVImageInfosFrom(all);
    EXPECT_EQ(doc.getLVImageInfosDico(), all);

    // A partial update with one key must leave the other ten entries as they were.
    doc.setLVImageInfosFrom({{"CountSourcePhotos", 3}});
    all["CountSourcePhotos"] = 3;
    EXPECT_EQ(doc.getLVImageInfosDico(), all);
}

// What the workflow's own dictionaries can hold: sizes of 0 or below are stored and read back
// absent; values that are not numbers are ignored; numbers of other kinds are cut and clamped.
TEST(LVHdrImageDocument, ValuesAreStoredAsThirtyTwoBitNumbersAndSizesAboveZeroReadBack) {
    constexpr int kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        const char* name;
        const char* key;
        QVariant value;
        QVariant readBack;  // invalid: absent
    } cases[] = {
        {"width 0", "WidthFullRes", 0, {}},
        {"width -5", "WidthFullRes", -5, {}},
        {"height -1", "HeightPreview", -1, {}},
        {"row 0", "RowFullRes", 0, {}},
        {"string ignored", "WidthPreview", QStringLiteral("12"), 700},
        {"blob ignored", "WidthPreview", QByteArray("12"), 700},
        {"fraction cut", "WidthPreview", 880.9, 880},
        {"beyond 32 bits", "WidthPreview", qlonglong(5'000'000'000), kMax},
        {"huge double", "WidthPreview", 1e300, kMax},
        {"huge negative", "WidthPreview", -1e300, {}},
        {"NaN ignored", "WidthPreview", std::numeric_limits<double>::quiet_NaN(), 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc doc;
        // Seeding 700 first shows whether the second write replaced the value, removed it or was
        // ignored.
        doc.setLVImageInfosFrom({{c.key, 700}});
        doc.setLVImageInfosFrom({{c.key, c.value}});
        const QVariantMap infos = doc.getLVImageInfosDico();
        EXPECT_EQ(infos.value(c.key), c.readBack);
        // Five entries means the key stayed beside the four always-present ones; four means it
        // reads back absent.
        EXPECT_EQ(infos.size(), c.readBack.isValid() ? 5 : 4);
    }
}

class LogLines {
  public:
    LogLines() {
        // The previous sink is kept so the destructor can put it back, leaving later tests with
        // the sink they had.
        m_previous = platform::setLogSink([this](const QString& category, const QString& text) {
            // Each line joins category and text with ": ", the same form failure() builds.
            m_lines << category + ": " + text;
        });
    }
    ~LogLines() { platform::setLogSink(m_previous); }
    const QStringList& lines() const { return m_lines; }

  private:
    QStringList m_lines;
    platform::LogSink m_previous;
};

class DumpFile : public ::testing::Test {
  protected:
    QString make(const QString& name) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("aligned photos");
        return path;
    }
    QStringList folder() const {
        // System entries are listed too, so a link left behind still shows up in the listing.
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    }
    static QString failure(const QString& path) {
        // The exact line the document logs under the category "document" when a removal fails.
        return "document: Tried but failed to remove temporary file: " + path;
    }

    QTemporaryDir m_dir;
    LogLines m_log;
};

TEST_F(DumpFile, ReleaseRemovesTheFileAndGoesOnWhenItIsGone) {
    const QString kept = make("other");
    const QString dump = make("dump.source.temp");
    auto doc = std::make_unique<Doc>();
    doc->setSourcePhotosDumpPath(dump);
    // Full-resolution data set beside the path must not change what release removes.
    doc->setMergedHdrFullRes(QByteArray(64, '\1'));
    doc.reset();
    EXPECT_EQ(folder(), QStringList{"other"});
    EXPECT_TRUE(m_log.lines().isEmpty());

    doc = std::make_unique<Doc>();
    // The file went away with the first document, so this release fails and must log exactly one
    // line.
    doc->setSourcePhotosDumpPath(dump);  // already gone
    doc.reset();
    EXPECT_EQ(m_log.lines(), QStringList{failure(dump)});
    EXPECT_EQ(folder(), QStringList{"other"});
}

TEST_F(DumpFile, ReleaseWithoutAPathTouchesNothing) {
    make("a");
    make("b.source.temp");
    // The folder's modification time changes on any create or delete inside it, even if a removed
    // file were put back.
    const QDateTime before = QFileInfo(m_dir.path()).lastModified();
    {
        Doc doc;
        doc.setAlignedPhotosForPreview(QByteArray(30, '\2'));
        // A save path that names an existing file must not make release remove that file.
        doc.setSavePath(m_dir.filePath("a"));
    }
    EXPECT_EQ(folder(), (QStringList{"a", "b.source.temp"}));
    EXPECT_EQ(QFileInfo(m_dir.path()).lastModified(), before);
    EXPECT_TRUE(m_log.lines().isEmpty());
}

// A second full-size pass of a job writes a new file: the one the document stops pointing at
// must go, or it stays in the temporary folder for good.
TEST_F(DumpFile, ReplacedOrClearedPathRemovesTheFileLeftBehind) {
    const QString first = make("first.source.temp");
    const QString second = make("second.source.temp");
    {
        Doc doc;
        doc.setSourcePhotosDumpPath(first);
        doc.setSourcePhotosDumpPath(second);
        EXPECT_EQ(folder(), QStringList{"second.source.temp"});
        doc.setSourcePhotosDumpPath(second);  // the same path: nothing removed
        EXPECT_EQ(folder(), QStringList{"second.source.temp"});
        // A null path removes the old file and reads back as null.
        doc.setSourcePhotosDumpPath(QString());
        EXPECT_TRUE(folder().isEmpty());
        EXPECT_TRUE(doc.getSourcePhotosDumpPath().isNull());
    }
    EXPECT_TRUE(m_log.lines().isEmpty());
}

TEST_F(DumpFile, RemovingALinkLeavesWhatItPointsTo) {
    const QString target = make("photos");
    const QString link = m_dir.filePath("dump.source.temp");
    // The link points at a real file, so removing only the link shows up as "photos" staying.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0);
    {
        Doc doc;
        doc.setSourcePhotosDumpPath(link);
    }
    EXPECT_EQ(folder(), QStringList{"photos"});
    EXPECT_TRUE(m_log.lines().isEmpty());
}

}  // namespace
