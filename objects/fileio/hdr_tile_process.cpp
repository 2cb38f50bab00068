// Manip::hdrTileProcess: merges one bracketed set of uncompressed TIFF photos into a flat
// Radiance file a row at a time, so that no photo is ever held whole. Each sample is made
// linear through a table (gamma 2.2, or linear data for curve codes 1 and 2), weighted by a
// hat function of the pixel's tone that favours mid-tones, scaled by the photo's exposure
// factor and averaged over the photos; clipped samples (above 52000) get weight 1.
// The TIFF header words are checked first: only chunky, uncompressed, single-strip files
// whose rows lie inside the file are read, and 16-bit samples are read in the file's order.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <QFile>
#include <QFileInfo>

#include "imaging/core/core.h"
#include "objects/fileio/manip.h"
#include "objects/fileio/meta_data.h"

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Clipped samples: a photo weighs almost nothing where one of them passes this.
constexpr int kClipSample = 52000;

struct Photo {
    std::string path;
    ImageFileInfo info;
    bool bigEndian = false;
    uint64_t start = 0;
    File file;
};

// The layout words of one photo (read into p.info); 0 when it can be read as uncompressed chunky
// rows, else -2.
int check_header(Photo& p, size_t rowBytes) {
    const int32_t* w = p.info.words;
    // Compression 1 (none) and PlanarConfiguration 1 (chunky) are also the defaults.
    if (w[11] > 1 || w[9] > 1) return -2;
    if (w[0] < 1 || w[1] < 1 || w[3] < 1 || w[5] < 0) return -2;
    // Several strips: word 5 would be the position of the offsets, not of the pixels.
    if (w[7] > 0 && w[7] < w[1]) return -2;
    p.start = uint64_t(w[5]);
    const uint64_t size = uint64_t(QFileInfo(QFile::decodeName(p.path.c_str())).size());
    if (p.start > size || rowBytes * uint64_t(w[1]) > size - p.start) return -2;
    return 0;
}

bool read_row(Photo& p, uint8_t* row, size_t rowBytes) {
    return std::fread(row, 1, rowBytes, p.file.get()) == rowBytes;
}

// Sample i of a row of 8- or 16-bit samples.
inline int sample(const uint8_t* row, size_t i, int bits, bool bigEndian) {
    if (bits != 16) return row[i];
    const uint8_t* b = row + 2 * i;
    return bigEndian ? (b[0] << 8 | b[1]) : (b[1] << 8 | b[0]);
}

// Exposure factors from the photos' brightness: the mean integer luma of the rows met when
// stepping height / 5 rows at a time from the top, read one after another as they come.
int factors_from_brightness(std::vector<Photo>& photos, size_t width, size_t height, int spp,
                            int bits, float deltaT, size_t rowBytes, uint8_t* row,
                            std::vector<float>& f) {
    const size_t step = height / 5;
    if (step == 0) return -1;  // the photos end before the sampling does
    const size_t n = photos.size();
    std::vector<double> mean(n, 0.0);
    const size_t cg = size_t(spp - 1) / 2, cb = size_t(spp - 1);
    for (size_t k = 0; k < n; ++k) {
        size_t rows = 0;
        for (size_t y = 0; y < height; y += step, ++rows) {
            if (!read_row(photos[k], row, rowBytes)) return -1;
            for (size_t x = 0; x < width; ++x) {
                const size_t s = x * size_t(spp);
                mean[k] += (54 * sample(row, s, bits, photos[k].bigEndian) +
                            183 * sample(row, s + cg, bits, photos[k].bigEndian) +
                            19 * sample(row, s + cb, bits, photos[k].bigEndian)) >>
                           8;
            }
        }
        mean[k] /= double(rows * width);
        if (fseeko(photos[k].file.get(), off_t(photos[k].start), SEEK_SET) != 0) return -1;
    }
    // Brightest first; among equal means the earlier photo.
    std::vector<size_t> rank(n);
    for (size_t k = 0; k < n; ++k)
        rank[k] = k;
    std::stable_sort(rank.begin(), rank.end(),
                     [&](size_t a, size_t b) { return mean[a] > mean[b]; });
    const int half = int(n / 2);
    for (size_t m = 0; m < n; ++m)
        f[rank[m]] = std::exp2(float(int(m) - half) * deltaT);
    return 0;
}

// Exposure factors from the EXIF exposures, scaled so that the median photo gets 2.
void factors_from_exposures(const QByteArray& ev, std::vector<float>& f) {
    const size_t n = f.size();
    const size_t count = size_t(ev.size()) / sizeof(float);
    for (size_t k = 0; k < n && k < count; ++k) {
        float e;
        std::memcpy(&e, ev.constData() + k * sizeof(float), sizeof e);
        if (e > 0.0f) f[k] = 1.0f / e;  // a non-positive exposure keeps factor 1
    }
    const size_t half = n / 2;
    float median = 1.0f;
    for (size_t k = 0; k < n; ++k) {
        size_t above = 0, below = 0;
        for (size_t j = 0; j < n; ++j) {
            above += f[j] > f[k];
            below += f[j] < f[k];
        }
        if (above == half || below == half) {
            median = f[k];
            break;
        }
    }
    if (median > 0.0f)
        for (float& v : f)
            v *= 2.0f / median;
}

struct Tables {
    std::vector<float> linear;
    std::vector<int> tone;
    std::vector<int> scale;  // 16-bit samples stretched by 1/0.9
};

Tables make_tables(int bits, int courbe) {
    const size_t n = bits == 16 ? 65536 : 256;
    const bool linearData = courbe == 1 || courbe == 2;
    Tables t;
    t.linear.resize(n);
    t.tone.resize(n);
    for (size_t j = 0; j < n; ++j) {
        const double v = double(j) / double(n);
        t.linear[j] = float(std::pow(v, linearData ? 1.0 : 2.2));
        t.tone[j] = int(std::pow(v, linearData ? 0.45 : 1.0) * double(n));
    }
    t.linear[0] = t.linear[1];
    t.tone[0] = t.tone[1];
    t.scale.resize(65536);
    for (size_t j = 0; j < 65536; ++j)
        t.scale[j] = std::min(int(float(j) * 1.1111112f), 65535);
    return t;
}

}  // namespace

int Manip::hdrTileProcess(const QStringList& paths, const QVariantList& exifBufs, float deltaT,
                          int courbe, int seq, int num, const QString& resFile) const {
    try {
        return mergeTiles(paths, exifBufs, deltaT, courbe, seq, num, resFile);
    } catch (const std::bad_alloc&) {
        // the files are closed and the buffers released on the way out
        return kErrNoMemory;
    }
}

int Manip::mergeTiles(const QStringList& paths, const QVariantList& exifBufs, float deltaT,
                      int courbe, int seq, int num, const QString& resFile) const {
    if (num < 1 || seq < 0 || int64_t(seq) * num + num > paths.size()) return -2;
    std::vector<Photo> photos(static_cast<size_t>(num));
    for (int k = 0; k < num; ++k)
        photos[size_t(k)].path = QFile::encodeName(paths[qsizetype(seq) * num + k]).toStdString();

    // Header words first: the first photo sets the geometry the others must share.
    size_t width = 0, height = 0, rowBytes = 0;
    int spp = 0, bits = 0;
    for (size_t k = 0; k < photos.size(); ++k) {
        Photo& p = photos[k];
        const int order = getTiffInfo(p.path.c_str(), &p.info);
        if (order < 0) return -2;
        p.bigEndian = order == 1;
        const int32_t* w = p.info.words;
        if (k == 0) {
            if (w[0] < 1 || w[1] < 1 || w[2] < 1 || w[2] > 64 || w[3] < 1 || w[3] > 64) return -2;
            width = size_t(w[0]);
            height = size_t(w[1]);
            bits = w[2];
            spp = w[3];
            rowBytes = width * size_t(spp) * size_t(std::max(bits / 8, 1));
        } else {
            const int32_t* first = photos[0].info.words;
            if (w[0] != first[0] || w[1] != first[1] || w[2] != first[2] || w[3] != first[3])
                return -3;
        }
        if (check_header(p, rowBytes) < 0) return -2;
    }

    const QByteArray ev = MetaData().getEV(exifBufs);
    if (size_t(ev.size()) < size_t(exifBufs.size()) * sizeof(float)) return kErrNoMemory;
    const Tables t = make_tables(bits, courbe);
    const int ceiling = courbe == 2 ? 65535 : 64879;

    File out(std::fopen(QFile::encodeName(resFile).constData(), "wb"));
    if (!out) return -1;
    if (std::fprintf(out.get(), "#?RADIANCE\n") < 0 ||
        std::fprintf(out.get(), "#Generated with Lumivex Pro 2.1\n") < 0 ||
        std::fprintf(out.get(), "FORMAT=32-bit_rle_rgbe\n\n") < 0 ||
        std::fprintf(out.get(), "-Y %d +X %d\n", int(height), int(width)) < 0)
        return -1;
    for (Photo& p : photos) {
        p.file.reset(open_input_stream(p.path.c_str()));
        if (!p.file || fseeko(p.file.get(), off_t(p.start), SEEK_SET) != 0) return -1;
    }

    std::vector<uint8_t> rows(rowBytes * photos.size());
    std::vector<float> sums(width * 4);
    std::vector<uint8_t> scan(width * 4);
    std::vector<float> f(photos.size(), 1.0f);
    if (deltaT > 0.0f) {
        if (factors_from_brightness(photos, width, height, spp, bits, deltaT, rowBytes, rows.data(),
                                    f) < 0)
            return -1;
    } else {
        factors_from_exposures(ev, f);
    }

    const size_t cg = size_t(spp - 1) / 2, cb = size_t(spp - 1);
    int written = 0;
    for (size_t y = 0; y < height; ++y) {
        for (size_t k = 0; k < photos.size(); ++k)
            if (!read_row(photos[k], rows.data() + k * rowBytes, rowBytes)) return -1;
        std::fill(sums.begin(), sums.end(), 0.0f);
        if (bits == 8 || bits == 16) {
            for (size_t k = 0; k < photos.size(); ++k) {
                const uint8_t* row = rows.data() + k * rowBytes;
                const bool be = photos[k].bigEndian;
                for (size_t x = 0; x < width; ++x) {
                    const size_t s = x * size_t(spp);
                    const int r = sample(row, s, bits, be), g = sample(row, s + cg, bits, be),
                              b = sample(row, s + cb, bits, be);
                    float weight;
                    int lr = r, lg = g, lb = b;
                    if (bits == 16) {
                        lr = t.scale[size_t(r)];
                        lg = t.scale[size_t(g)];
                        lb = t.scale[size_t(b)];
                        const int w = t.tone[size_t((54 * lr + 183 * lg + 19 * lb) >> 8)];
                        weight = float(w <= ceiling / 2 ? w + 1 : ceiling - w);
                        if (weight < 0.0f || r > kClipSample || g > kClipSample || b > kClipSample)
                            weight = 1.0f;
                    } else {
                        const int L = 54 * r + 183 * g + 19 * b;
                        weight = float(L <= 32767 ? (L >> 8) + 1 : 256 - (L >> 8));
                    }
                    const float scaled = std::trunc(weight * f[k]);
                    float* sum = sums.data() + 4 * x;
                    sum[0] += t.linear[size_t(lr)] * scaled;
                    sum[1] += t.linear[size_t(lg)] * scaled;
                    sum[2] += t.linear[size_t(lb)] * scaled;
                    sum[3] += weight;
                }
            }
        }
        for (size_t x = 0; x < width; ++x) {
            const float* sum = sums.data() + 4 * x;
            const float wsum = sum[3];
            const float r = wsum >= 1.0f ? sum[0] / wsum : 0.0f;
            const float g = wsum >= 1.0f ? sum[1] / wsum : 0.0f;
            const float b = wsum >= 1.0f ? sum[2] / wsum : 0.0f;
            const RgbePixel p = rgbe_encode_floored(r, g, b);
            uint8_t* d = scan.data() + 4 * x;
            d[0] = p.r;
            d[1] = p.g;
            d[2] = p.b;
            d[3] = p.e;
        }
        if (std::fwrite(scan.data(), 1, scan.size(), out.get()) != scan.size()) return -1;
        ++written;
    }
    if (std::fflush(out.get()) != 0) return -1;
    return written;
}
