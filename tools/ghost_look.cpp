// ghost-look: the merge and ghost removal on a real bracket, as a photographer looks at them.
// The photos of a folder (TIFF or JPEG, in name order) are merged by the merge object plainly
// and with automatic ghost removal at the five strengths of the merge options ("Very Mild" to
// "Very Strong"), and each merge is tone-mapped at full size by the four HDR methods' defaults,
// as the full-size worker renders them (16 bits, shown here in 8).
//
//   ghost-look FOLDER [--times T,T,...] [--out DIR] [--crop X,Y,W,H]...
//
// --times gives the photos' exposure times in the folder's order (as their EXIF says); without
// it the exposures are estimated from the photos, as a job does for photos without EXIF.
// Per strength it prints the share of pixels in the masks, the share of the pixels more than
// 64 pixels from every mask whose merged luminance differs from the plain merge's by more than
// 1 %, the merge's flat patches (real_bracket.h), its lone specks (1.5 times above or below all
// eight neighbours) that no photo shows there, nor, with ghost removal, the plain merge, and,
// per method, the share of pixels that ghost removal changes by more than 10 levels against the
// plain merge and the picture's lone specks (more than 24 levels above or below all eight
// neighbours).
// With --out it writes <method>_<strength>.png for every rendering and, for every --crop, the
// crop enlarged four times (<method>_<strength>_crop<N>.png), and the same of the base photo.
// Exit status 0, 1 when the photos cannot be read or a merge or a rendering fails, 2 for bad
// arguments.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include "platform/alerts.h"
#include "tests/support/real_bracket.h"
#include "tools/tool_args.h"

namespace {

constexpr char kUsage[] =
    "usage: ghost-look FOLDER [--times T,T,...] [--out DIR] [--crop X,Y,W,H]...\n"
    "Merges the folder's photos plainly and with ghost removal at every strength, tone-maps\n"
    "each merge with the four HDR methods' defaults at full size, and prints what ghost removal\n"
    "changes; --out writes the pictures and 4x crops.\n";

struct Crop {
    int x = 0, y = 0, w = 0, h = 0;
};

void writePicture(const QString& stem, const uint8_t* px, int w, int h,
                  const std::vector<Crop>& crops) {
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        std::copy(px + size_t(y) * size_t(w) * 3, px + size_t(y + 1) * size_t(w) * 3,
                  img.scanLine(y));
    img.save(stem + ".png");
    for (size_t c = 0; c < crops.size(); ++c) {
        const Crop& r = crops[c];
        img.copy(r.x, r.y, r.w, r.h)
            .scaled(r.w * 4, r.h * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
            .save(QString("%1_crop%2.png").arg(stem).arg(c));
    }
}

constexpr int kStrengths[] = {0, 112, 88, 70, 62, 55};
constexpr const char* kStrengthNames[] = {"off",    "verymild", "mild",
                                          "medium", "strong",   "verystrong"};
constexpr const char* kMethodNames[] = {"", "DE", "TC", "CO", "TB"};

}  // namespace

int main(int argc, char** argv) {
    const lvtool::Usage usage{"ghost-look", kUsage};
    if (const int s = lvtool::screenArguments(argc, argv, usage,
                                              {{"--times", 1}, {"--out", 1}, {"--crop", 1}});
        s >= 0)
        return s;
    QString folder, out;
    std::vector<float> times;
    std::vector<Crop> crops;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--times") {
            for (const QString& t : QString(argv[++i]).split(',')) {
                const QStringList frac = t.split('/');
                const double v =
                    frac.size() == 2 ? frac[0].toDouble() / frac[1].toDouble() : t.toDouble();
                if (!(v > 0)) return lvtool::usageError(usage, "--times wants positive times");
                times.push_back(float(v));
            }
        } else if (a == "--out") {
            out = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--crop") {
            Crop c;
            if (std::sscanf(argv[++i], "%d,%d,%d,%d", &c.x, &c.y, &c.w, &c.h) != 4 || c.x < 0 ||
                c.y < 0 || c.w < 1 || c.h < 1)
                return lvtool::usageError(usage, "--crop wants X,Y,W,H");
            crops.push_back(c);
        } else if (folder.isEmpty()) {
            folder = QString::fromLocal8Bit(argv[i]);
        } else {
            return lvtool::usageError(usage, "one folder only, not also " + a);
        }
    }
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return lvtool::usageError(usage, "no folder of photos");
    if (!out.isEmpty() && !(QFileInfo(out).isDir() && QFileInfo(out).isWritable()))
        return lvtool::usageError(usage, "--out is not a folder that can be written");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    platform::Alerts::setHandler([](const platform::AlertRequest& a) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(a.title), qPrintable(a.message));
        return 0;
    });
    const lvtest::RealBracket b = lvtest::read_real_bracket(folder.toStdString(), times);
    if (!b.error.empty()) {
        std::fprintf(stderr, "ghost-look: %s\n", b.error.c_str());
        return 1;
    }
    for (const Crop& c : crops)
        if (c.x + c.w > b.width || c.y + c.h > b.height)
            return lvtool::usageError(usage, "a crop lies outside the photos");
    std::printf("%s: %d photos of %d x %d, exposures %s\n", qPrintable(folder), b.count, b.width,
                b.height, times.empty() ? "estimated" : "given");
    std::printf(
        "strength     masked  far changed  flat  specks  | per method: changed >10 levels, "
        "lone specks (DE, TC, CO, TB)\n");
    const size_t n = size_t(b.width) * size_t(b.height);
    std::vector<uint8_t> plain[5];
    std::vector<std::vector<float>> photoLums;
    for (int q = 0; q < b.count; ++q)
        photoLums.push_back(lvtest::photo_luminances(b, q));
    lvtest::RealMerge plainMerge;
    int failures = 0;
    for (size_t k = 0; k < std::size(kStrengths); ++k) {
        const lvtest::RealMerge m = lvtest::merge_real_bracket(b, kStrengths[k]);
        if (m.hdr.isNull()) {
            std::printf("%-10s merge failed (%d)\n", kStrengthNames[k], m.code);
            ++failures;
            continue;
        }
        if (k == 0) plainMerge = m;
        size_t masked = 0, far = 0, farChanged = 0;
        for (uint8_t v : m.mask)
            masked += v;
        if (k > 0 && !plainMerge.hdr.isNull()) {
            const std::vector<uint8_t> away = lvtest::far_from_mask(m.mask, b.width, b.height, 64);
            for (size_t i = 0; i < n; ++i) {
                if (!away[i]) continue;
                ++far;
                const float p = lvtest::rgbe_luminance(plainMerge.hdr, b.width, i);
                const float q = lvtest::rgbe_luminance(m.hdr, b.width, i);
                farChanged += std::fabs(p - q) > 0.01f * std::max(p, q);
            }
        }
        std::printf("%-10s %6.2f%%  %6.2f%%  %6zu  %6zu  |", kStrengthNames[k],
                    100.0 * double(masked) / double(n),
                    far ? 100.0 * double(farChanged) / double(far) : 0.0,
                    lvtest::flat_patches(m.hdr, b),
                    lvtest::lone_specks(lvtest::merged_luminances(m.hdr, b.width, b.height),
                                        b.width, b.height, 1.5f, photoLums));
        // What ghost removal adds is judged beyond what the plain merge shows too.
        if (k == 0) photoLums.push_back(lvtest::merged_luminances(m.hdr, b.width, b.height));
        for (int id = 1; id <= 4; ++id) {
            const std::vector<uint8_t> px = lvtest::render_full_size(id, m.hdr, b.width, b.height);
            if (px.empty()) {
                std::printf("  fail");
                ++failures;
                continue;
            }
            if (k == 0) plain[id] = px;
            std::printf(" %5.1f%% %4zu", 100.0 * lvtest::changed_share(px, plain[id], 10),
                        lvtest::lone_specks(px, b.width, b.height, 24));
            if (!out.isEmpty())
                writePicture(QString("%1/%2_%3").arg(out, kMethodNames[id], kStrengthNames[k]),
                             px.data(), b.width, b.height, crops);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    if (!out.isEmpty())
        writePicture(out + "/base", b.photo(plainMerge.base), b.width, b.height, crops);
    return failures ? 1 : 0;
}
