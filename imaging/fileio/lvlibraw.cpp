// LVLibRaw: LibRaw's processing sequence run one step at a time (the steps and their
// conditions are LibRaw's own, so that without highlight mode 100 the image equals what
// LibRaw's own processing makes), with a highlight treatment of ours in mode 100: clipped
// pixels are blended toward the component of the largest white-balance multiplier, the more
// the closer their smallest scaled component is to full scale.
// A step that throws ends the sequence with the negated LibRaw exception code; no exception
// leaves this file.
#include "imaging/fileio/lvlibraw.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/core/input_file.h"
#include "imaging/fileio/raw_rules.h"

namespace {

constexpr int kHighlightModeOurs = 100;

}  // namespace

// An empty name makes LibRaw's stream open nothing; the stream is then given our file, and
// its name stays empty, so that LibRaw does not look for companion files beside it either.
RawFileStream::RawFileStream(const char* path) : LibRaw_bigfile_datastream("") {
    uint64_t size = 0;
    f = open_input_stream(path, &size);
    _fsize = f ? INT64(size) : 0;
}

// Each step sets its progress flag after it runs, so later LibRaw calls see which stages are done.
// four_color_rgb is restored on every exit, whatever a step has set it to.
int LVLibRaw::lv_raw_process(RawInfo* info) {
    // The mask keeps the progress bits; any value below LOAD_RAW means the raw data was not
    // unpacked, so nothing is touched.
    if ((imgdata.progress_flags & LIBRAW_PROGRESS_THUMB_MASK) < LIBRAW_PROGRESS_LOAD_RAW) return -4;
    auto& O = imgdata.params;
    auto& P1 = imgdata.idata;
    auto& S = imgdata.sizes;
    auto& C = imgdata.color;
    auto& IO = libraw_internal_data.internal_output_params;
    const int save_4color = O.four_color_rgb;
    try {
        // ~x is zero only when x has every bit set. So no_crop is true when cropbox[2] or
        // cropbox[3] holds that all-ones value. The bad-pixel and dark-frame steps below run only
        // then.
        const bool no_crop = !(~O.cropbox[2] && ~O.cropbox[3]);
        libraw_decoder_info_t di{};
        get_decoder_info(&di);
        const bool is_bayer = P1.filters || P1.colors == 1;
        // When true, raw2image_ex subtracts black while it copies the raw data. The separate black
        // subtraction below then runs only if the copy left data_maximum at 0.
        const bool subtract_inline = !O.bad_pixels && !O.dark_frame && is_bayer && !IO.zero_is_bad;

        raw2image_ex(subtract_inline);

        if (IO.zero_is_bad) {
            remove_zeroes();
            imgdata.progress_flags |= LIBRAW_PROGRESS_REMOVE_ZEROES;
        }
        if (O.bad_pixels && no_crop) {
            bad_pixels(O.bad_pixels);
            imgdata.progress_flags |= LIBRAW_PROGRESS_BAD_PIXELS;
        }
        if (O.dark_frame && no_crop) {
            subtract(O.dark_frame);
            imgdata.progress_flags |= LIBRAW_PROGRESS_DARK_FRAME;
        }
        if (callbacks.pre_subtractblack_cb) callbacks.pre_subtractblack_cb(this);

        // The default quality is 3 when fuji_width is 0 and 2 otherwise; a user_qual of 0 or more
        // replaces it. Example: a Bayer file with fuji_width 0 gets quality 3 and reaches
        // ahd_interpolate.
        int quality = 2 + !IO.fuji_width;
        if (O.user_qual >= 0) quality = O.user_qual;

        if (!subtract_inline || !C.data_maximum) {
            adjust_bl();
            subtract_black_internal();
        }
        // Decoders flagged FIXEDMAXC keep their maximum. A user_sat above 0 overrides either
        // result.
        if (!(di.decoder_flags & LIBRAW_DECODER_FIXEDMAXC)) adjust_maximum();
        if (O.user_sat > 0) C.maximum = O.user_sat;

        if (P1.is_foveon) {
            if (di.decoder_name && std::strcmp(di.decoder_name, "x3f_load_raw()") == 0) {
                // The pixel count is formed in size_t, so the product of two ints is never
                // computed in int.
                const size_t n = size_t(S.height) * S.width;
                for (size_t i = 0; i < n; ++i)
                    for (int c = 0; c < 4; ++c)
                        if (static_cast<short>(imgdata.image[i][c]) < 0) imgdata.image[i][c] = 0;
            }
            // The flag is set for every Foveon image; no separate interpolation runs here.
            imgdata.progress_flags |= LIBRAW_PROGRESS_FOVEON_INTERPOLATE;
        }

        if (O.green_matching && !O.half_size) green_matching();
        if (callbacks.pre_scalecolors_cb) callbacks.pre_scalecolors_cb(this);
        if (!O.no_auto_scale) {
            scale_colors();
            imgdata.progress_flags |= LIBRAW_PROGRESS_SCALE_COLORS;
        }
        if (callbacks.pre_preinterpolate_cb) callbacks.pre_preinterpolate_cb(this);
        pre_interpolate();
        imgdata.progress_flags |= LIBRAW_PROGRESS_PRE_INTERPOLATE;

        // A negative setting means unset. The defaults are -1 iterations, enhancement 1 and noise
        // reduction 0, which skips fbdd.
        const int iterations = O.dcb_iterations >= 0 ? O.dcb_iterations : -1;
        const int dcb_enhance = O.dcb_enhance_fl >= 0 ? O.dcb_enhance_fl : 1;
        const int noiserd = O.fbdd_noiserd >= 0 ? O.fbdd_noiserd : 0;
        if (O.exp_correc > 0) exp_bef(O.exp_shift, O.exp_preser);
        if (callbacks.pre_interpolate_cb) callbacks.pre_interpolate_cb(this);

        // The first matching branch wins, so a callback takes precedence over the built-in
        // methods. An X-Trans file with quality 2 reaches xtrans_interpolate(1), since its filters
        // value is not above 1000.
        if (P1.filters && !O.no_interpolation) {
            if (noiserd > 0 && P1.colors == 3) fbdd(noiserd);
            if (P1.filters > 1000 && callbacks.interpolate_bayer_cb)
                callbacks.interpolate_bayer_cb(this);
            else if (P1.filters == LIBRAW_XTRANS && callbacks.interpolate_xtrans_cb)
                callbacks.interpolate_xtrans_cb(this);
            else if (quality == 0)
                lin_interpolate();
            else if (quality == 1 || P1.colors > 3)
                vng_interpolate();
            else if (quality == 2 && P1.filters > 1000)
                ppg_interpolate();
            else if (P1.filters == LIBRAW_XTRANS)
                xtrans_interpolate(quality > 2 ? 3 : 1);
            else if (quality == 3)
                ahd_interpolate();
            else if (quality == 4)
                dcb(iterations, dcb_enhance);
            else if (quality == 11)
                dht_interpolate();
            else if (quality == 12)
                aahd_interpolate();
            else {
                // Any quality no branch names, such as 5, is interpolated with AHD and leaves a
                // warning.
                ahd_interpolate();
                imgdata.process_warnings |= LIBRAW_WARN_FALLBACK_TO_AHD;
            }
            imgdata.progress_flags |= LIBRAW_PROGRESS_INTERPOLATE;
        }
        // Both greens are averaged into component 1 and the image becomes three-coloured. The
        // shift floors the result: 100 and 101 give 100.
        if (IO.mix_green) {
            P1.colors = 3;
            const size_t n = size_t(S.height) * S.width;
            for (size_t i = 0; i < n; ++i)
                imgdata.image[i][1] = (imgdata.image[i][1] + imgdata.image[i][3]) >> 1;
            imgdata.progress_flags |= LIBRAW_PROGRESS_MIX_GREEN;
        }
        // A post-interpolation callback replaces the median filter; the two never both run.
        if (callbacks.post_interpolate_cb) {
            callbacks.post_interpolate_cb(this);
        } else if (!P1.is_foveon && P1.colors == 3 && O.med_passes > 0) {
            median_filter();
            imgdata.progress_flags |= LIBRAW_PROGRESS_MEDIAN_FILTER;
        }

        if (O.highlight == 2) {
            blend_highlights();
            imgdata.progress_flags |= LIBRAW_PROGRESS_HIGHLIGHTS;
        }
        // Mode 100 runs only highlight_recovery. Because of the else, LibRaw's recover_highlights
        // is skipped, though blend_highlights above still needs mode 2.
        if (O.highlight == kHighlightModeOurs && !P1.is_foveon) {
            const int partly = highlight_recovery();
            const float* m = C.pre_mul;
            // Including 0 keeps largest from being negative. The smallest > 0 test below keeps the
            // division finite.
            const float largest = std::max({0.0f, m[0], m[1], m[2], m[3]});
            const float smallest = std::min({m[0], m[1], m[2], m[3]});
            if (info && largest > 0 && smallest > 0) {
                // Word 19 receives the ratio of the largest to the smallest multiplier. For
                // example, 2.0 over 1.0 passes 2.0 to scaled_word with 1000.
                info->words[19] = lv::fileio::scaled_word(largest / smallest, 1000);
                const double pixels = double(S.height) * S.width;
                // The sign marks heavy partial clipping. Example: 30,000 partly blended pixels in
                // 24,000,000 gives 0.00125, which is above 0.001, so the word is negated.
                if (pixels > 0 && partly / pixels > 0.001) info->words[19] = -info->words[19];
            }
        } else if (O.highlight > 2) {
            recover_highlights();
            imgdata.progress_flags |= LIBRAW_PROGRESS_HIGHLIGHTS;
        }

        if (O.use_fuji_rotate) {
            fuji_rotate();
            imgdata.progress_flags |= LIBRAW_PROGRESS_FUJI_ROTATE;
        }
        // The histogram is allocated once per object: four rows of LIBRAW_HISTOGRAM_SIZE ints, for
        // convert_to_rgb to fill. merror ends the sequence through the catch below when malloc
        // returned null.
        if (!libraw_internal_data.output_data.histogram) {
            libraw_internal_data.output_data.histogram = static_cast<int(*)[LIBRAW_HISTOGRAM_SIZE]>(
                malloc(sizeof(*libraw_internal_data.output_data.histogram) * 4));
            merror(libraw_internal_data.output_data.histogram, "LVLibRaw::lv_raw_process()");
        }
        if (callbacks.pre_converttorgb_cb) callbacks.pre_converttorgb_cb(this);
        convert_to_rgb();
        imgdata.progress_flags |= LIBRAW_PROGRESS_CONVERT_RGB;
        if (callbacks.post_converttorgb_cb) callbacks.post_converttorgb_cb(this);
        // Stretching follows the RGB conversion, on the same fuji_rotate setting as the rotation.
        if (O.use_fuji_rotate) {
            stretch();
            imgdata.progress_flags |= LIBRAW_PROGRESS_STRETCH;
        }
        O.four_color_rgb = save_4color;
        return 0;
    } catch (const LibRaw_exceptions& e) {
        O.four_color_rgb = save_4color;
        // The exception code is negated, so every failure is below 0 and distinct from the success
        // value 0.
        return -static_cast<int>(e);
    } catch (const std::bad_alloc&) {
        O.four_color_rgb = save_4color;
        return -static_cast<int>(LIBRAW_EXCEPTION_ALLOC);
    } catch (...) {
        // Any other exception is reported as corrupt input, so nothing escapes the method.
        O.four_color_rgb = save_4color;
        return -static_cast<int>(LIBRAW_EXCEPTION_IO_CORRUPT);
    }
}

int LVLibRaw::highlight_recovery() {
    // No image gives 0 partly blended pixels. The colour count is clamped to 0..4, so no more than
    // four components of a pixel are passed as blended.
    if (!imgdata.image) return 0;
    return raw_highlight_blend(imgdata.image, size_t(imgdata.sizes.height) * imgdata.sizes.width,
                               imgdata.color.pre_mul, std::clamp(int(imgdata.idata.colors), 0, 4));
}

// The pointers are copied, not the data. The image and histogram belong to LibRaw, and the
// histogram is null until lv_raw_process has allocated it.
RawSharedImage LVLibRaw::shared_image() {
    RawSharedImage m;
    m.image = imgdata.image;
    m.width = imgdata.sizes.width;
    m.height = imgdata.sizes.height;
    m.colors = imgdata.idata.colors;
    m.filters = imgdata.idata.filters;
    std::memcpy(m.pre_mul, imgdata.color.pre_mul, sizeof m.pre_mul);
    std::memcpy(m.rgb_cam, imgdata.color.rgb_cam, sizeof m.rgb_cam);
    m.output_color = imgdata.params.output_color;
    m.mix_green = int(libraw_internal_data.internal_output_params.mix_green);
    m.histogram = libraw_internal_data.output_data.histogram;
    // The 6 x 6 X-Trans table is always copied. The Leaf table is filled only when filters is 1
    // and otherwise stays as RawSharedImage leaves it.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c)
            m.xtrans[r][c] = imgdata.idata.xtrans[r][c];
    // fcol repeats the Leaf pattern every 16 rows and columns (margins included).
    if (imgdata.idata.filters == 1)
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c)
                m.leaf[r][c] = char(fcol(r, c));
    return m;
}
