/*
 * Checks ImageDecoder behaviour common to all formats. This covers source-type codes mapped to
 * hints, signature sniffing that overrides a TIFF or JPEG hint, and the Raw hint sending a DNG to
 * LibRaw. It also checks exact failure reasons mirrored into the log sink under the "decoder"
 * category, the QByteArray and file-path entry points, and per-call error state under concurrency.
 * Tests that watch logging install a capturing lambda with setLogSink and restore the previous
 * sink after their last decode, so later tests see the original sink.
 */
#include "platform/image_decoder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "platform/diagnostics.h"
#include "tests/platform/decoder_fixtures.h"

namespace {

using platform::Bitmap;
using platform::ImageDecoder;
using Hint = platform::ImageDecoder::TypeHint;
using namespace lvtest;

QList<Bitmap> decode(const Bytes& bytes, Hint hint, QString* reason = nullptr) {
    return ImageDecoder::representations(std::span<const uint8_t>(bytes), hint, reason);
}

// Codes 0 and 3 both fall back to Any, and 11 and 23 both map to Raw.
TEST(ImageDecoder, SourceTypeCodesGiveTheirHint) {
    EXPECT_EQ(ImageDecoder::hintForSourceType(1), Hint::Tiff);
    EXPECT_EQ(ImageDecoder::hintForSourceType(2), Hint::Jpeg);
    EXPECT_EQ(ImageDecoder::hintForSourceType(3), Hint::Any);
    EXPECT_EQ(ImageDecoder::hintForSourceType(0), Hint::Any);
    EXPECT_EQ(ImageDecoder::hintForSourceType(11), Hint::Raw);
    EXPECT_EQ(ImageDecoder::hintForSourceType(23), Hint::Raw);
}

TEST(ImageDecoder, TheSignatureDecidesBetweenTiffAndJpeg) {
    JpegImage img;
    const Bytes jpeg = encode_jpeg(img);
    TiffSpec t;
    const Bytes tiff = write_tiff(t);
    // Every file is decoded under every hint, including the mismatched one. A Tiff hint still
    // decodes the JPEG and vice versa, so the signature decides.
    for (Hint hint : {Hint::Any, Hint::Tiff, Hint::Jpeg}) {
        SCOPED_TRACE(int(hint));
        const QList<Bitmap> j = decode(jpeg, hint);
        ASSERT_EQ(j.size(), 1);
        EXPECT_EQ(j[0].width(), img.width);
        const QList<Bitmap> f = decode(tiff, hint);
        ASSERT_EQ(f.size(), 1);
        EXPECT_EQ(f[0].width(), int(t.width));
    }
}

TEST(ImageDecoder, ARawHintSendsTiffStructuredFilesToLibRaw) {
    DngSpec spec;
    const Bytes dng = build_dng(spec);
    // A default DngSpec under the Raw hint must give at least one bitmap, the first being 16-bit,
    // 3-sample RGB.
    const QList<Bitmap> reps = decode(dng, Hint::Raw);
    ASSERT_GE(reps.size(), 1);
    EXPECT_EQ(reps[0].samplesPerPixel(), 3);
    EXPECT_EQ(reps[0].bitsPerSample(), 16);
}

TEST(ImageDecoder, FailuresReturnNothingAndLogTheReason) {
    QStringList lines;
    const platform::LogSink previous =
        platform::setLogSink([&](const QString& category, const QString& message) {
            lines << category + "|" + message;
        });
    struct Case {
        const char* name;
        Bytes bytes;
        Hint hint;
        const char* reason;
    };
    // With the Any hint, 100 'a' bytes match neither signature and end at LibRaw, whose reason
    // carries the "raw: " prefix. The empty case fails before any format is tried.
    const Case cases[] = {
        {"empty", {}, Hint::Any, "empty file"},
        {"text as TIFF", Bytes(100, 'a'), Hint::Tiff, "not a TIFF file"},
        {"text as JPEG", Bytes(100, 'a'), Hint::Jpeg, "not a JPEG file"},
        {"text as anything", Bytes(100, 'a'), Hint::Any,
         "raw: Unsupported file format or not RAW file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        QString reason;
        EXPECT_TRUE(decode(c.bytes, c.hint, &reason).isEmpty());
        EXPECT_EQ(reason, QString::fromUtf8(c.reason));
        // Exactly one log line per failure: category "decoder", with the message identical to the
        // returned reason.
        EXPECT_EQ(lines, QStringList{QStringLiteral("decoder|") + c.reason});
    }
    platform::setLogSink(previous);
}

TEST(ImageDecoder, AByteArrayDecodesAsItsBytes) {
    JpegImage img;
    const Bytes jpeg = encode_jpeg(img);
    const QByteArray data(reinterpret_cast<const char*>(jpeg.data()), qsizetype(jpeg.size()));
    // The QByteArray overload must decode the same bytes as the span overload.
    const QList<Bitmap> reps = ImageDecoder::representations(data, Hint::Jpeg);
    ASSERT_EQ(reps.size(), 1);
    EXPECT_EQ(reps[0].height(), img.height);
}

// The file is read whole through the input check: a FIFO without a writer (never opened for
// writing here) once held the reader in open() for good.
TEST(ImageDecoder, AFileDecodesAsItsBytesAndOnlyARegularFileIsRead) {
    // A normal .jpg file on disk first confirms that the file entry point decodes at all.
    JpegImage img;
    const BuiltFile jpeg(encode_jpeg(img), ".jpg");
    const QList<Bitmap> reps =
        ImageDecoder::representationsOfFile(QString::fromStdString(jpeg.path()), Hint::Jpeg);
    ASSERT_EQ(reps.size(), 1);
    EXPECT_EQ(reps[0].width(), img.width);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pipe = dir.filePath("pipe");
    // The FIFO is created but never opened for writing, so any open-and-read would block. Only a
    // check that runs before opening keeps this test from hanging.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    QStringList lines;
    const platform::LogSink previous =
        platform::setLogSink([&](const QString& category, const QString& message) {
            lines << category + "|" + message;
        });
    // A FIFO, a directory and the character device /dev/zero are all refused as not regular. A
    // missing file reports ENOENT's standard text.
    const struct {
        QString path;
        const char* reason;
    } cases[] = {
        {pipe, "not a regular file"},
        {dir.path(), "not a regular file"},
        {QStringLiteral("/dev/zero"), "not a regular file"},
        {dir.filePath("missing.jpg"), "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        lines.clear();
        QString reason;
        EXPECT_TRUE(ImageDecoder::representationsOfFile(c.path, Hint::Any, &reason).isEmpty());
        EXPECT_EQ(reason, QString::fromUtf8(c.reason));
        // Unlike byte-input failures, file failures log the path followed by ": " and the reason.
        EXPECT_EQ(lines, QStringList{"decoder|" + c.path + ": " + c.reason});
    }
    platform::setLogSink(previous);
}

// The libtiff handlers, the JPEG error manager and the LibRaw object belong to each call: good
// and bad files decoded on many threads at once give what they give alone.
TEST(ImageDecoder, CallsOnSeveralThreadsKeepTheirOwnErrors) {
    JpegImage img;
    const Bytes jpeg = encode_jpeg(img);
    TiffSpec t;
    const Bytes tiff = write_tiff(t);
    // Four inputs: a good JPEG, that JPEG cut at 400 bytes, a good TIFF, and that TIFF cut at 100
    // bytes. Each one's count and reason is recorded single-threaded first as the reference.
    const std::vector<Bytes> files = {jpeg, Bytes(jpeg.begin(), jpeg.begin() + 400), tiff,
                                      Bytes(tiff.begin(), tiff.begin() + 100)};
    std::vector<QString> alone;
    std::vector<int> alone_count;
    for (const Bytes& f : files) {
        QString reason;
        alone_count.push_back(int(decode(f, Hint::Any, &reason).size()));
        alone.push_back(reason);
    }
    // A silent sink keeps the 320 concurrent decodes, half of them failures, from flooding the
    // log.
    const platform::LogSink previous = platform::setLogSink([](const QString&, const QString&) {});
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    // Eight threads run 40 decodes each. The file index is (i + k) % 4, so at any step
    // neighbouring threads hit different files; thread 3's first decode is file 3, the cut TIFF.
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            for (int i = 0; i < 40; ++i) {
                const size_t n = size_t(i + k) % files.size();
                QString reason;
                const int count = int(decode(files[n], Hint::Any, &reason).size());
                // Each thread writes only its own mismatches slot, and the reference vectors are
                // only read, so the threads share no written state.
                if (count != alone_count[n] || reason != alone[n]) ++mismatches[size_t(k)];
            }
        });
    for (std::thread& th : threads)
        th.join();
    platform::setLogSink(previous);
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
