// probe-sources: takes groups of photos in as the step-1 window does (probe, thumbnails, list),
// each group one batch on one controller, and prints what the list and the job would hold; --load
// writes one listed photo as the loader gives it (PPM, or PGM for grey).
//
//   probe-sources [--load <n> <out.ppm>] <photo>... [-- <photo>...]
//
// Alerts are printed instead of shown. The user defaults are a private temporary file, so the
// default folder that probing writes does not touch the user's preferences.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "app/image_selection_controller.h"
#include "imaging/core/input_file.h"
#include "objects/fileio/meta_data.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "tools/tool_args.h"

namespace {

const lvtool::Usage kUsage{
    "probe-sources", "usage: probe-sources [--load <n> <out.ppm>] <photo>... [-- <photo>...]\n"};

// Returns a copy with each carriage return and line feed replaced by the two visible characters \r
// or \n, so that every alert prints on one line. For example, a message "a" line-feed "b" prints
// as a\nb.
QString shown(QString text) {
    return text.replace(QLatin1String("\r"), QLatin1String("\\r"))
        .replace(QLatin1String("\n"), QLatin1String("\\n"));
}

// Writes the loaded pixels unchanged after a PNM header built from the map's width, height and
// samples per pixel. The pixel bytes are written only for 1 or 3 samples. With any other sample
// count the file keeps just its header, and the call returns false.
bool write_pnm(const QVariantMap& photo, const char* path) {
    const int w = photo.value("wImage").toInt(), h = photo.value("hImage").toInt();
    const int spp = photo.value("sppImage").toInt();
    const QByteArray pixels = photo.value("imageBufData").toByteArray();
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    // The type is P5 (grey) for one sample and P6 for anything else, and the header always
    // declares a maximum of 255.
    std::fprintf(f, "P%d\n%d %d\n255\n", spp == 1 ? 5 : 6, w, h);
    bool ok = true;
    if (spp == 1 || spp == 3) {
        ok = std::fwrite(pixels.constData(), 1, size_t(pixels.size()), f) == size_t(pixels.size());
    } else {
        ok = false;
    }
    // The result of fclose is checked as well, so a failure when the buffered bytes are flushed
    // still counts as a failed write.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    ignore_file_size_signal();
    // The table tells the screening that --load takes two arguments. A status of zero or more is
    // returned as the exit status before the Qt application object exists.
    if (const int status = lvtool::screenArguments(argc, argv, kUsage, {{"--load", 2}});
        status >= 0)
        return status;
    QCoreApplication app(argc, argv);

    int loadIndex = -1;
    const char* loadOut = nullptr;
    // Starts with one empty batch, so photos before any "--" belong to batch 1, and each "--"
    // opens a new batch. For example, "a b -- c" gives {a, b} and {c}, while "-- --" leaves empty
    // batches that are skipped below.
    std::vector<QStringList> batches(1);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--load") == 0) {
            char* end = nullptr;
            // The photo's number and the output path are the next two arguments, and the i += 2
            // below steps over them. A number with trailing characters, such as "3x", or a
            // negative number is refused.
            loadIndex = int(std::strtol(argv[i + 1], &end, 10));
            if (!end || *end || loadIndex < 0)
                return lvtool::usageError(
                    kUsage, std::string("--load wants a photo's number, not ") + argv[i + 1]);
            loadOut = argv[i + 2];
            i += 2;
        } else if (std::strcmp(argv[i], "--") == 0) {
            batches.emplace_back();
        } else {
            batches.back() << QFile::decodeName(argv[i]);
        }
    }
    // Only the first batch is checked. For example, "-- a" gives batches {} and {a} and is refused
    // with "no photos given".
    if (batches.front().isEmpty()) return lvtool::usageError(kUsage, "no photos given");

    // The folder and the defaults file inside it are removed when this object is destroyed at the
    // end of main.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "probe-sources: no temporary folder for the user defaults\n");
        return 1;
    }
    platform::Defaults defaults(folder.filePath("defaults.ini"));
    ImageSelectionController controller(defaults, platform::Bundle::main());
    // While this handler object lives, each alert prints as one line with its title and flattened
    // message, and the handler answers 0.
    platform::Alerts::ScopedHandler printer([](const platform::AlertRequest& r) {
        std::printf("  alert \"%s\": %s\n", qUtf8Printable(r.title),
                    qUtf8Printable(shown(r.message)));
        return 0;
    });

    // Gathers the paths that every batch added, in order. The number given to --load is an index
    // into this list, counted from 0 across all batches.
    QStringList listed;
    const MetaData metaData;
    for (size_t b = 0; b < batches.size(); ++b) {
        if (batches[b].isEmpty()) continue;
        std::printf("batch %zu: %lld photo(s)\n", b + 1, static_cast<long long>(batches[b].size()));
        // As the window takes a batch in: probed, its thumbnails made, listed whole or refused.
        const qsizetype before = controller.sources().size();
        const int added = controller.addPhotosWithPath(batches[b]);
        // Prints 0 when the controller added at least one photo and -1 otherwise.
        std::printf("  result %d (%s)\n", added > 0 ? 0 : -1, added > 0 ? "accepted" : "refused");
        for (qsizetype n = before; n < controller.sources().size(); ++n) {
            const SourcePhoto& photo = controller.sources()[n];
            std::printf("  photo %lld %s: type %d, upright %d x %d, orientation %d, exposure %d\n",
                        static_cast<long long>(n), qUtf8Printable(photo.path),
                        controller.determineTypeFichier(photo.path), controller.wOrigImage(),
                        controller.hOrigImage(), photo.orientation,
                        metaData.scanExif(photo.metadata) != 0);
            listed << photo.path;
        }
    }
    std::printf(
        "list: %lld photo(s), size %d x %d, samples %d, bits %d, resolution %d, "
        "ICC length %d, IPTC length %d, orientation %d, exifFound %d\n",
        static_cast<long long>(listed.size()), controller.wOrigImage(), controller.hOrigImage(),
        controller.sppOrigImage(), controller.bpsOrigImage(), controller.dpi(),
        controller.iccLength(), controller.iptcLen(), controller.orientation(),
        controller.exifFound());

    if (loadIndex < 0) return 0;
    // For example, with two photos listed, "--load 2" ends here with status 1.
    if (loadIndex >= listed.size()) {
        std::fprintf(stderr, "probe-sources: photo %d is not listed (%lld listed)\n", loadIndex,
                     static_cast<long long>(listed.size()));
        return 1;
    }
    const QVariantMap photo = controller.getImageData(listed[loadIndex], 1);
    // An empty map means the loader produced nothing for this path.
    if (photo.isEmpty()) {
        std::printf("load %d: %s could not be loaded\n", loadIndex,
                    qUtf8Printable(listed[loadIndex]));
        return 1;
    }
    std::printf("load %d: %d x %d, samples %d, bits %d, profile %lld bytes\n", loadIndex,
                photo.value("wImage").toInt(), photo.value("hImage").toInt(),
                photo.value("sppImage").toInt(), photo.value("bpsImage").toInt(),
                static_cast<long long>(photo.value("colorSyncProfileData").toByteArray().size()));
    if (!write_pnm(photo, loadOut)) {
        std::fprintf(stderr, "probe-sources: could not write %s\n", loadOut);
        return 1;
    }
    std::printf("wrote %s\n", loadOut);
    return 0;
}
