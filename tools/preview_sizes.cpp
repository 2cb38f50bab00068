// preview-sizes: the preview zoom levels of a job with photos of a given size, as step 1 hands
// them to step 2 (with the level stored in today's user defaults), and for every allowed level
// the preview size and the sizes at which "Contrast Optimizer" and the fusion methods render it:
// at rest and while a slider moves.
//
//   preview-sizes <width> <height>
//
// The preview buffers of a job are made at the photos' halving that holds the largest level's
// preview; step 2 renders every level from them, those two methods at rest at the photos'
// halving at or above the preview (reduced to it for the view) and, while a slider moves in the
// continuous mode, at the halving nearest the preview (no larger than the buffers either). Exit
// status: 0 success, 2 usage.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <algorithm>

#include "adjust/vexo_misc_utils.h"
#include "objects/app/preview_levels.h"
#include "platform/defaults.h"
#include "tools/tool_args.h"

namespace {

const lvtool::Usage kUsage{"preview-sizes",
                           "usage: preview-sizes <width> <height>\n"
                           "  the photos' size in pixels, 1 to 1000000 each\n"};

bool parseSide(const char* text, int& side) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 1 || v > 1'000'000) return false;
    side = int(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int status = lvtool::screenArguments(argc, argv, kUsage, {}); status >= 0)
        return status;
    int w = 0, h = 0;
    if (argc != 3) return lvtool::usageError(kUsage, "the size is a width and a height");
    for (int i : {1, 2})
        if (!parseSide(argv[i], i == 1 ? w : h))
            return lvtool::usageError(kUsage,
                                      std::string("not a side of 1 to 1000000 pixels: ") + argv[i]);

    const QVariantMap levels =
        lv_objects::getBasePreviewSizes(w, h, platform::Defaults::standard());
    const int minLevel = levels.value(lv_objects::kPreviewMinSizeKey).toInt();
    const int maxLevel = levels.value(lv_objects::kPreviewMaxSizeKey).toInt();
    const int defaultLevel = levels.value(lv_objects::kPreviewDefaultSizeKey).toInt();

    const QSizeF buffers = VexoMiscUtils::tm3BasePreviewSize(
        VexoMiscUtils::previewDimForSizeLevel(maxLevel, w, h), QSizeF(w, h));
    const auto within = [buffers](const QSizeF& s) {
        return QSize(int(std::min(s.width(), buffers.width())),
                     int(std::min(s.height(), buffers.height())));
    };

    std::printf("photos %d x %d\n", w, h);
    std::printf("max level %d\n", maxLevel);
    std::printf("min level %d\n", minLevel);
    std::printf(
        "default level %d (\"PreviewDefaultSize\" of the user defaults, within the levels)\n",
        defaultLevel);
    std::printf("preview buffers %d x %d\n", int(buffers.width()), int(buffers.height()));
    std::printf(
        "level  preview (exact)      preview      \"Contrast Optimizer\" and fusion: "
        "at rest, while a slider moves\n");
    for (int level = minLevel; level <= maxLevel; ++level) {
        const QSizeF preview = VexoMiscUtils::previewDimForSizeLevel(level, w, h);
        const QSize rest = within(VexoMiscUtils::tm3BasePreviewSize(preview, QSizeF(w, h)));
        const QSize draft = within(VexoMiscUtils::renderedHalvingSize(preview, QSizeF(w, h)));
        std::printf("%5d  %8.2f x %-8.2f  %4d x %-4d  %4d x %-4d  %4d x %d\n", level,
                    preview.width(), preview.height(), int(preview.width()), int(preview.height()),
                    rest.width(), rest.height(), draft.width(), draft.height());
    }
    return 0;
}
