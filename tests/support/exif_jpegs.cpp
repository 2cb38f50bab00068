/*
 * Produces tightly packed 8-bit RGB photos and writes them as JPEG files carrying exposure data in
 * EXIF. photos_of_scene encodes a linear scene through an 8-bit sRGB ResponseCodec, once per EV.
 * photos_of_bracket strips the row padding from an 8-bit bracket. write_exif_jpegs builds, for
 * each photo, a TiffBuilder with an IFD0 and an unchained sub-IFD, then splices it into the
 * JpegBuilder output. Bad input gives an empty result rather than an exception.
 */
#include "tests/support/exif_jpegs.h"

#include <cmath>
#include <cstring>
#include <fstream>

#include "tests/support/bracket.h"
#include "tests/support/file_builders.h"
#include "tests/support/response.h"

namespace lvtest {

std::vector<std::vector<uint8_t>> photos_of_scene(const std::vector<float>& scene, int width,
                                                  int height, const std::vector<double>& evs) {
    const size_t n = size_t(width) * size_t(height) * 3;
    // A scene shorter than width x height x 3 gives no photos. Any extra floats past n are
    // ignored.
    if (width < 1 || height < 1 || scene.size() < n) return {};
    const ResponseCodec codec(CameraResponse::srgb(), 8);
    std::vector<std::vector<uint8_t>> photos;
    for (double ev : evs) {
        // The gain is 2^ev: EV -2 scales the scene by 0.25 before encoding.
        const double gain = std::exp2(ev);
        std::vector<uint8_t> photo(n);
        for (size_t i = 0; i < n; ++i)
            photo[i] = uint8_t(codec.encode(double(scene[i]) * gain));
        photos.push_back(std::move(photo));
    }
    return photos;
}

std::vector<std::vector<uint8_t>> photos_of_bracket(const Bracket& bracket) {
    std::vector<std::vector<uint8_t>> photos;
    // Any bracket other than 8-bit yields an empty list.
    if (bracket.bits != 8) return photos;
    const size_t row = size_t(bracket.width) * 3;
    for (const Photo& p : bracket.photos) {
        std::vector<uint8_t> photo(row * size_t(bracket.height));
        for (int y = 0; y < bracket.height; ++y)
            std::memcpy(photo.data() + row * size_t(y),
                        p.data8.data() + size_t(bracket.rowLength) * size_t(y), row);
        photos.push_back(std::move(photo));
    }
    return photos;
}

std::vector<std::string> write_exif_jpegs(const std::string& folder, const std::string& stem,
                                          int width, int height,
                                          const std::vector<std::vector<uint8_t>>& photos,
                                          const std::vector<double>& exposureTimes, int quality) {
    const size_t n = size_t(width) * size_t(height) * 3;
    if (photos.size() != exposureTimes.size() || width < 1 || height < 1) return {};
    std::vector<std::string> paths;
    for (size_t i = 0; i < photos.size(); ++i) {
        const double t = exposureTimes[i];
        // A bad photo or exposure time returns an empty list even when earlier photos' files were
        // already written.
        if (photos[i].size() != n || !(t > 0)) return {};
        JpegImage img;
        img.width = width;
        img.height = height;
        img.components = 3;
        img.quality = quality;
        img.pixels = photos[i];
        TiffBuilder exif;
        const int ifd0 = exif.add_ifd();
        exif.add_ascii(ifd0, 271, "synthetic");
        // Passing false keeps the sub-IFD out of the IFD chain, so it is reached only through the
        // pointer entry added next.
        const int sub = exif.add_ifd(false);
        exif.add_sub_ifd(ifd0, 34665, sub);
        // Times under a second become 1/round(1/t), otherwise tenths. For example, 1/60 gives {1,
        // 60}, 0.3 gives {1, 3}, and 2.5 gives {25, 10}.
        const Rational time = t < 1 ? Rational{1, uint32_t(std::lround(1.0 / t))}
                                    : Rational{uint32_t(std::lround(t * 10)), 10};
        exif.add_rationals(sub, 33434, {time});    // ExposureTime
        exif.add_rationals(sub, 33437, {{8, 1}});  // FNumber
        exif.add_shorts(sub, 34855, {100});        // ISO
        const Bytes bytes = JpegBuilder(img).exif(exif.bytes()).bytes();
        const std::string path = folder + "/" + stem + "_" + std::to_string(i + 1) + ".jpg";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // The stream state after the write catches both a failed open and a failed write.
        if (!out) return {};
        paths.push_back(path);
    }
    return paths;
}

}  // namespace lvtest
