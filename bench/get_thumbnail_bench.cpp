// The step-1 thumbnails (ImageSelectionController::getThumbnail) of one 6000 x 4000 JPEG with
// an embedded 160 x 107 EXIF thumbnail and of one without, each after the probe of the photo;
// beside them the loader alone on the second (the decode the thumbnail then pays for), and a
// batch of 19 photos with thumbnails listed by addPhotosWithPath (probe included).
//
// Goal: a listed photo's thumbnail without a visible wait: well under a millisecond from an
// embedded thumbnail, no more than the decode plus a few tens of milliseconds without one.
//
// Shared 8-core machine (load average about 10), Release: with the embedded thumbnail 0.16 ms
// (no photo decoded); without, 98 to 162 ms (median 103) against 59 to 72 ms (median 66) for the
// loader alone, so the histogram and resampling add about 40 ms; 19 photos with thumbnails
// listed in 29 ms, files in the page cache.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <QTemporaryDir>

#include "app/image_selection_controller.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "tests/support/file_builders.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

lvtest::Bytes photo(bool withThumbnail) {
    lvtest::JpegImage img;
    img.width = kWidth;
    img.height = kHeight;
    img.quality = 90;
    lvtest::TiffBuilder exif;
    const int ifd0 = exif.add_ifd();
    const int sub = exif.add_ifd(false);
    exif.add_sub_ifd(ifd0, 34665, sub);
    exif.add_rationals(sub, 33434, {{1, 60}});
    if (withThumbnail) {
        lvtest::JpegImage thumb;
        thumb.width = 160;
        thumb.height = 107;
        const int ifd1 = exif.add_ifd();
        exif.add_thumbnail(ifd1, lvtest::JpegBuilder(thumb).bytes());
    }
    return lvtest::JpegBuilder(img).exif(exif.bytes()).bytes();
}

struct Fixture {
    QTemporaryDir dir;
    platform::Defaults defaults{dir.filePath("defaults.ini")};
    platform::Alerts::ScopedHandler quiet{[](const platform::AlertRequest&) { return 0; }};
    QString write(const std::string& name, const lvtest::Bytes& bytes) {
        const QString path = dir.filePath(QString::fromStdString(name));
        FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }
};

void thumbnailOf(benchmark::State& state, bool withThumbnail) {
    Fixture fx;
    const QString path = fx.write("photo.jpg", photo(withThumbnail));
    ImageSelectionController controller(fx.defaults, platform::Bundle::main());
    for (auto _ : state) {
        state.PauseTiming();
        controller.resetImageSelection();
        ImageSelectionController::SourceBatch batch;
        controller.checkSourceAndGetInfo({path}, batch);
        state.ResumeTiming();
        const int failed = controller.getThumbnail(batch);
        benchmark::DoNotOptimize(failed);
        benchmark::DoNotOptimize(batch);
    }
}

void BM_get_thumbnail_embedded(benchmark::State& state) {
    thumbnailOf(state, true);
}
BENCHMARK(BM_get_thumbnail_embedded)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_get_thumbnail_decoded(benchmark::State& state) {
    thumbnailOf(state, false);
}
BENCHMARK(BM_get_thumbnail_decoded)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_get_thumbnail_loader_alone(benchmark::State& state) {
    Fixture fx;
    const QString path = fx.write("photo.jpg", photo(false));
    ImageSelectionController controller(fx.defaults, platform::Bundle::main());
    for (auto _ : state)
        benchmark::DoNotOptimize(controller.getImageData(path, 1));
}
BENCHMARK(BM_get_thumbnail_loader_alone)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_add_nineteen_photos_with_thumbnails(benchmark::State& state) {
    Fixture fx;
    const lvtest::Bytes bytes = photo(true);
    QStringList paths;
    for (int i = 0; i < 19; ++i)
        paths << fx.write(std::string("p").append(std::to_string(i)).append(".jpg"), bytes);
    ImageSelectionController controller(fx.defaults, platform::Bundle::main());
    for (auto _ : state) {
        state.PauseTiming();
        controller.resetImageSelection();
        state.ResumeTiming();
        if (controller.addPhotosWithPath(paths) != 19) state.SkipWithError("not all listed");
    }
}
BENCHMARK(BM_add_nineteen_photos_with_thumbnails)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
