/*
 * Merges a set of bracketed photos into one image of 4 bytes a pixel, either by a plain merge or
 * by a ghost-removal path. Callers first store the image dimensions, exposures and any hand-marked
 * ghost masks on the object; mergeImagesToHDR then checks them with inputValid before any
 * allocation and picks the path from the ghost mode. The ghost path detects or gathers masks, runs
 * the plain merge, copies the base photos and hands all of it to deghost. It keeps the plain merge
 * when removal declines. Failures leave a code in m_lastResult and return an empty array.
 * reduceCAorNoise then optionally corrects a merged image in place.
 */
#include "imaging/merge/merge_to_hdr.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <QString>

#include "imaging/core/core.h"
#include "imaging/core/status.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/diagnostics.h"
#include "platform/notification_center.h"

namespace {

constexpr char kLogCategory[] = "merge";

constexpr char kGhostExplanation[] =
    "'Ghosts' are artifacts that appear when merging bracketed photos of a dynamic scene. For "
    "example, people walking will appear multiple times in the merged image, faded and in "
    "different positions. Lumivex detects ghosts and removes them when merging to HDR.";
constexpr char kMergeExplanation[] =
    "Merging to HDR takes your bracketed photos and combines them into a 32-bit image that has "
    "the entire dynamic range of the scene, from the brightest objects in your most "
    "underexposed shot, to the darkest shadows in your most overexposed one.";
constexpr char kDetectingStatus[] = "Detecting ghosts...";
constexpr char kMergingStatus[] = "Merging to HDR...";
constexpr char kErrorTitle[] = "Error";
constexpr char kNoMemoryMessage[] = "Insufficient memory to merge to HDR with deghosting. \r\n\r\n";
// fail() fills the %d by string replacement, not printf-style formatting, so the code is inserted
// as decimal text.
constexpr char kFailureMessage[] = "Error when merging to HDR with deghosting - error code is: %d";
constexpr char kCorrectingStatus[] = "Reducing chromatic aberrations on HDR image...";
constexpr char kDenoisingStatus[] = "Reducing noise on HDR image...";
constexpr char kCaNoMemoryMessage[] = "Insufficient memory for chromatic aberrations reduction";
constexpr char kNoiseNoMemoryMessage[] = "Insufficient memory for noise reduction";

template <typename T>
std::unique_ptr<T[]> zeroed(size_t n) {
    // The nothrow new with value-initialisation returns null instead of throwing when memory runs
    // out, and every element starts at zero; each caller checks for null and returns an empty
    // result.
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// Ghost removal reads its base photos as three 8-bit samples a pixel whatever the set holds:
// the three channels of the house convention (a grey sample three times), a 16-bit sample as
// its high byte.
void copy_base_photo(const uint8_t* photo, size_t pixels, int spp, int bps, uint8_t* slot) {
    // First, middle and last sample of each pixel: 3 samples give 0, 1, 2; 4 give 0, 1, 3; 1 gives
    // 0, 0, 0.
    const size_t c[3] = {0, size_t(spp - 1) / 2, size_t(spp - 1)};
    if (bps == 16) {
        const auto* s = reinterpret_cast<const uint16_t*>(photo);
        for (size_t i = 0; i < pixels; ++i)
            for (int k = 0; k < 3; ++k)
                slot[3 * i + size_t(k)] = uint8_t(s[i * size_t(spp) + c[k]] >> 8);
    } else {
        for (size_t i = 0; i < pixels; ++i)
            for (int k = 0; k < 3; ++k)
                slot[3 * i + size_t(k)] = photo[i * size_t(spp) + c[k]];
    }
}

// Posts kProgressReportUpdated with `object` as sender and the text, description and status in the
// info map; a null object posts without a sender.
void post_progress(const QString& text, const QString& description, float status,
                   const void* object) {
    QVariantMap info;
    info.insert(kProgressTextKey, text);
    info.insert(kProgressDescriptionKey, description);
    info.insert(kProgressStatusKey, status);
    platform::NotificationCenter::defaultCenter().post(kProgressReportUpdated, object, info);
}

}  // namespace

MergeToHDR::MergeToHDR() = default;

void MergeToHDR::setImageDims(const QByteArray& record) {
    ImageDimsRecord r;
    // A record shorter than ImageDimsRecord is logged and ignored, so the previous dimensions stay
    // in force.
    if (size_t(record.size()) < sizeof r) {
        platform::logFormat(kLogCategory, "image dimensions record of %lld bytes ignored",
                            static_cast<long long>(record.size()));
        return;
    }
    // Copying into a local struct instead of casting constData() keeps the read independent of the
    // byte array's alignment.
    std::memcpy(&r, record.constData(), sizeof r);
    m_iMax = r.width;
    m_jMax = r.height;
    m_spp = r.samplesPerPixel;
    m_bps = r.bitsPerSample;
}

QByteArray MergeToHDR::makeCurve(float power, int batch) {
    // One entry per possible sample value: 256 floats for 8-bit, 65536 for 16-bit.
    const int n = m_bps == 16 ? 65536 : 256;
    QByteArray table(qsizetype(n) * qsizetype(sizeof(float)), Qt::Uninitialized);
    auto* t = reinterpret_cast<float*>(table.data());
    const float step = 1.0f / float(n);
    for (int i = 1; i < n; ++i)
        t[i] = float(std::pow(double(float(i) * step), double(power)));
    // Entry 0 copies entry 1 instead of pow(0, power), which is 0 for positive powers and infinite
    // for negative ones.
    t[0] = t[1];
    // A linear curve requested in a batch also sets m_linear as a side effect.
    if (batch != 0 && power == 1.0f) m_linear = 1;
    return table;
}

// The stop flag is ignored; the fraction is posted as a percentage.
void MergeToHDR::UpdateProgressMergeToHDR(int32_t* /*stop*/, float fraction) {
    post_progress(platform::localizedString(kMergingStatus), kProgressKeepDescription,
                  fraction * 100.0f, nullptr);
}

size_t MergeToHDR::pyramidLength(int width, int height) {
    if (width < 1 || height < 1) return 0;
    const int shorter = width < height ? width : height;
    // Multiplying the natural log by 1/ln 2 gives log2, truncated, minus one: a shorter side of
    // 600 gives log2 ≈ 9.23, so 9, so L = 8.
    const int L = int(float(std::log(double(shorter)) * 1.4426950408889634)) - 1;
    // A shorter side under 4 leaves no pyramid level, and the length falls back to one entry a
    // pixel.
    if (L <= 0) return size_t(width) * size_t(height);
    return ghost_pyramid_length(width, height, L);
}

bool MergeToHDR::inputValid(const QByteArray& photos, int exif) const {
    auto reject = [](const char* why) {
        platform::logFormat(kLogCategory, "merge refused: %s", why);
        return false;
    };
    if (m_iMax < 1 || m_jMax < 1 || m_kMax < 1 || m_spp < 1)
        return reject("width, height, photo count or samples per pixel below 1");
    if (m_bps != 8 && m_bps != 16) return reject("bits per sample other than 8 and 16");
    size_t need = 0;
    // Each product is checked for overflow before being compared with the data size. 4000 x 3000
    // pixels, 3 photos, 3 samples of 1 byte need 108,000,000 bytes.
    if (__builtin_mul_overflow(size_t(m_iMax), size_t(m_jMax), &need) ||
        __builtin_mul_overflow(need, size_t(m_kMax), &need) ||
        __builtin_mul_overflow(need, size_t(m_spp) * size_t(m_bps / 8), &need) ||
        need > size_t(photos.size()))
        return reject("photo data shorter than the set");
    // With exif, m_deltaT must hold one float exposure per photo; without it, the exposures stay
    // 1.0 and ev is used.
    if (exif >= 1 && size_t(m_deltaT.size()) < size_t(m_kMax) * sizeof(float))
        return reject("fewer exposures than photos");
    // A negative base index passes; automatic ghost removal then chooses the base itself.
    if (m_indexBasePhoto >= m_kMax) return reject("base photo outside the set");
    return true;
}

// Status -1 is posted in place of a progress fraction; the description explains ghosts or merging
// depending on `ghosts`.
void MergeToHDR::postStage(const char* status, bool ghosts, const void* object) const {
    post_progress(platform::localizedString(status),
                  platform::localizedString(ghosts ? kGhostExplanation : kMergeExplanation), -1.0f,
                  object);
}

// Records the code, logs it, shows a modal alert, and returns an empty array so that callers can
// write `return fail(rc)`.
QByteArray MergeToHDR::fail(int code) {
    m_lastResult = code;
    platform::logFormat(kLogCategory, "merge with ghost removal failed with code %d", code);
    const QString message =
        code == kErrNoMemory
            ? platform::localizedString(kNoMemoryMessage)
            : platform::localizedString(kFailureMessage).replace("%d", QString::number(code));
    platform::Alerts::run(platform::localizedString(kErrorTitle), message, {"OK"});
    return {};
}

QByteArray MergeToHDR::mergeImagesToHDR(int batch, const QByteArray& photos, int exif, float ev,
                                        const int32_t* ghost) {
    // Cleared first so a stale code from an earlier call is not reported for this one.
    m_lastResult = 0;
    if (!inputValid(photos, exif)) return {};
    // ghost[0] is the mode and ghost[1] the strength; a null pointer means no ghost removal.
    const int mode = ghost ? ghost[0] : kGhostNone;
    try {
        if (mode > 0) return mergeWithGhostRemoval(batch, photos, exif, ev, mode, ghost[1]);

        const size_t pixels = size_t(m_iMax) * size_t(m_jMax);
        std::vector<float> exposures(size_t(m_kMax), 1.0f);
        if (exif >= 1) std::memcpy(exposures.data(), m_deltaT.constData(), exposures.size() * 4);
        // Progress is reported only outside batch runs and when there are at least two photos.
        const ProgressCallback progress =
            batch == 0 && m_kMax >= 2 ? UpdateProgressMergeToHDR : nullptr;
        QByteArray result(qsizetype(pixels * 4), '\0');
        // 1 << m_bps is 256 or 65536 zeroed floats, matching the sample range that inputValid
        // allowed.
        auto curve = zeroed<float>(size_t(1) << m_bps);
        if (!curve) return {};
        MergeStats stats{};
        const int rc =
            m_calls.hdrMerge(progress, 0, m_kMax, m_iMax, m_jMax, m_spp, exif >= 1 ? -1.0f : ev,
                             m_bps, 0, curve.get(), exposures.data(), photos.constData(), &stats,
                             reinterpret_cast<uint8_t*>(result.data()));
        // A negative code is only stored; unlike the ghost path, no alert is shown here.
        if (rc < 0) {
            m_lastResult = rc;
            return {};
        }
        m_imMin = stats.minLum;
        m_imMax = stats.maxLum;
        m_imMoy = stats.meanLum;
        return result;
    } catch (const std::bad_alloc&) {
        m_lastResult = kErrNoMemory;
        return {};
    }
}

QByteArray MergeToHDR::mergeWithGhostRemoval(int batch, const QByteArray& photos, int exif,
                                             float ev, int mode, int strength) {
    const int count = m_kMax;
    const size_t pixels = size_t(m_iMax) * size_t(m_jMax);
    const size_t P = pyramidLength(m_iMax, m_jMax);
    const float evStep = exif >= 1 ? -1.0f : ev;
    const ProgressCallback progress = batch == 0 && count >= 2 ? UpdateProgressMergeToHDR : nullptr;
    std::vector<float> exposures(size_t(count), 1.0f);
    if (exif >= 1) std::memcpy(exposures.data(), m_deltaT.constData(), exposures.size() * 4);
    const auto* source = reinterpret_cast<const uint8_t*>(photos.constData());

    // Ghost removal works in three samples a pixel, whatever the set holds.
    QByteArray result(qsizetype(P * 3 * 4), '\0');
    // One slot per photo, filled from the front with the distinct base photos; the rest stay -1.
    std::vector<int32_t> bases(size_t(count), -1);
    // All parameters start at zero; only the strength is set, and only in automatic mode.
    float params[kDeghostParamCount] = {};
    std::unique_ptr<uint8_t[]> masks;
    int n = 0;

    if (mode == kGhostAutomatic) {
        if (batch == 0) postStage(kDetectingStatus, true, nullptr);
        masks = zeroed<uint8_t>(ghost_mask_bytes(m_iMax, m_jMax));
        if (!masks) return {};
        params[kDeghostStrength] = float(strength);
        const int rc = m_calls.ghostDetect(params, count, m_iMax, m_jMax, m_spp, m_bps, evStep, 0,
                                           exposures.data(), source, masks.get());
        // Masks and result are released before fail() shows its modal alert, so their memory is
        // free while it waits.
        if (rc < 0) {
            masks.reset();
            result = QByteArray();
            return fail(rc);
        }
        int base = m_indexBasePhoto;
        // With no base chosen, the photo at position count/2 of the order that
        // fClassementCroissant gives becomes the base. It is stored through setIndexBasePhoto so
        // later calls reuse it.
        if (base < 0) {
            std::vector<int> order(static_cast<size_t>(count));
            fClassementCroissant(count, exposures.data(), order.data());
            base = order[size_t(count / 2)];
            setIndexBasePhoto(base);
        }
        bases[0] = base;
        n = 1;
    } else {
        // Each hand-marked mask needs a matching photo assignment; a mismatch or empty list
        // returns an empty array without an alert.
        if (m_ghostedMasks.isEmpty() || m_ghostedMasks.size() != m_photoAssignedGhostedRects.size())
            return {};
        std::vector<int> planeOf;
        for (const QVariant& v : m_photoAssignedGhostedRects) {
            bool ok = false;
            const int photo = v.toInt(&ok);
            if (!ok || photo < 0 || photo >= count) {
                platform::logFormat(kLogCategory, "hand-marked ghost assigned to photo %d of %d",
                                    photo, count);
                return {};
            }
            int b = 0;
            while (b < n && bases[size_t(b)] != photo)
                ++b;
            // Bases collect the distinct assigned photos in first-seen order: assignments {2, 0,
            // 2} give bases {2, 0}, n = 2 and planeOf {0, 1, 0}.
            if (b == n) bases[size_t(n++)] = photo;
            planeOf.push_back(b);
        }
        // One bit plane of `pixels` bits per base, plus a spare byte; masks on the same photo are
        // OR'd into one plane.
        masks = zeroed<uint8_t>(((size_t(n) * pixels) >> 3) + 1);
        if (!masks) return {};
        for (qsizetype k = 0; k < m_ghostedMasks.size(); ++k) {
            const QByteArray mask = m_ghostedMasks[k].toByteArray();
            // Each mask needs ceil(pixels / 8) bytes, one bit a pixel.
            if (size_t(mask.size()) < (pixels + 7) >> 3) {
                platform::logFormat(kLogCategory, "hand-marked ghost mask of %lld bytes too short",
                                    static_cast<long long>(mask.size()));
                return {};
            }
            const auto* bits = reinterpret_cast<const uint8_t*>(mask.constData());
            const size_t first = size_t(planeOf[size_t(k)]) * pixels;
            for (size_t i = 0; i < pixels; ++i)
                if (ghost_mask_bit(bits, i)) ghost_mask_set(masks.get(), first + i);
        }
    }

    QVariantMap info;
    // The mask copy is n * floor(pixels / 8) bytes, and indexFixedExpo holds all `count` slots,
    // including the -1 ones.
    info.insert("ghostMask", QByteArray(reinterpret_cast<const char*>(masks.get()),
                                        qsizetype(size_t(n) * (pixels >> 3))));
    info.insert("indexFixedExpo", QByteArray(reinterpret_cast<const char*>(bases.data()),
                                             qsizetype(bases.size() * sizeof(int32_t))));
    setFinalGhostingMaskInfo(info);

    // The base photos, then the plain merge after them.
    const size_t slot = pixels * 3;
    // Layout: n base slots of pixels * 3 bytes, followed by the plain merge at pixels * 4 bytes.
    auto work = zeroed<uint8_t>(size_t(n) * slot + pixels * 4);
    if (!work) return {};
    uint8_t* merged = work.get() + size_t(n) * slot;
    MergeStats mergedStats{};
    {
        auto curve = zeroed<float>(size_t(1) << m_bps);
        if (!curve) return {};
        const int rc =
            m_calls.hdrMerge(nullptr, 0, count, m_iMax, m_jMax, m_spp, evStep, m_bps, 0,
                             curve.get(), exposures.data(), source, &mergedStats, merged);
        if (rc < 0) {
            m_lastResult = rc;
            return {};
        }
    }
    // Photos lie back to back in `photos`, so photo k starts at k * photoBytes.
    const size_t photoBytes = pixels * size_t(m_spp) * size_t(m_bps / 8);
    std::vector<float> baseEv(static_cast<size_t>(n));
    for (int b = 0; b < n; ++b) {
        copy_base_photo(source + size_t(bases[size_t(b)]) * photoBytes, pixels, m_spp, m_bps,
                        work.get() + size_t(b) * slot);
        baseEv[size_t(b)] = exposures[size_t(bases[size_t(b)])];
    }

    if (batch == 0) postStage(kMergingStatus, mode != kGhostNone, this);

    // The whole set, so that removal can fill a base photo's clipped pixels from another.
    GhostBracket bracket;
    bracket.count = count;
    bracket.spp = m_spp;
    bracket.bps = m_bps;
    bracket.photos = source;
    bracket.ev = exposures.data();
    bracket.basePhoto = bases.data();
    MergeStats stats{};
    // The count is n + 1 because `work` holds the n base slots followed by the plain merge.
    const int rc = m_calls.deghost(progress, params, n + 1, m_iMax, m_jMax, 0, OptimParams{}, 0, 3,
                                   32, 32, 16, 32, long(P), 0, baseEv.data(), work.get(),
                                   bases.data(), masks.get(), reinterpret_cast<float*>(&stats),
                                   reinterpret_cast<uint8_t*>(result.data()), &bracket);
    masks.reset();
    if (rc == 0) {
        // Too small for a pyramid level: removal did nothing, so the plain merge stands.
        platform::logFormat(kLogCategory,
                            "%d x %d too small for ghost removal; returning the plain merge",
                            m_iMax, m_jMax);
        // The plain merge is copied out of `work` here, before work.reset() below frees it.
        result = QByteArray(reinterpret_cast<const char*>(merged), qsizetype(pixels * 4));
        m_imMin = mergedStats.minLum;
        m_imMax = mergedStats.maxLum;
        m_imMoy = mergedStats.meanLum;
        return result;
    }
    // Freed before a possible alert in fail().
    work.reset();
    if (rc < 0) {
        result = QByteArray();
        return fail(rc);
    }
    m_imMin = stats.minLum;
    m_imMax = stats.maxLum;
    m_imMoy = stats.meanLum;
    // Only the first pixels * 4 bytes are the image; squeeze() releases the rest of the capacity.
    result.truncate(qsizetype(pixels * 4));
    result.squeeze();
    return result;
}

void MergeToHDR::reduceCAorNoise(QByteArray& rgbeData, bool batch, int reduceCA, int noiseLevel) {
    // Computed in 64 bits, since 50000 x 50000 x 4 bytes already exceeds the int range.
    const int64_t expected = int64_t(m_iMax) * int64_t(m_jMax) * 4;
    // A null or wrongly sized array is logged and left untouched.
    if (rgbeData.isNull() || int64_t(rgbeData.size()) != expected || expected <= 0) {
        platform::logFormat(kLogCategory, "rgbeData len is %lld  while %lld expected",
                            static_cast<long long>(rgbeData.size()),
                            static_cast<long long>(expected));
        return;
    }
    const size_t bytes = size_t(expected);
    // One buffer of the image's size serves both steps in turn.
    WorkBuffer<uint8_t> buffer = alloc_work<uint8_t>(bytes, true);
    bool haveMemory = bool(buffer);
    if (haveMemory) {
        // The steps write through data(): an array shared with another holder is copied
        // first, so that only the caller's array changes.
        try {
            rgbeData.detach();
        } catch (const std::bad_alloc&) {
            haveMemory = false;
        }
    }
    if (!haveMemory) {
        platform::logFormat(kLogCategory, "no memory for the corrections of %d x %d", m_iMax,
                            m_jMax);
        // The alert is suppressed in batch runs; its message names chromatic aberration whenever
        // that was requested, even if noise reduction was too.
        if (!batch)
            platform::Alerts::run(platform::localizedString(kErrorTitle),
                                  reduceCA ? kCaNoMemoryMessage : kNoiseNoMemoryMessage, {"OK"});
        return;
    }
    auto postStatus = [&](const char* text) {
        if (batch) return;
        QVariantMap info;
        info.insert(kProgressTextKey, platform::localizedString(text));
        info.insert(kProgressStatusKey, -1.0f);
        platform::NotificationCenter::defaultCenter().post(kProgressReportUpdated, this, info);
    };
    // Both steps work on the same array, so noise reduction sees the result of a successful
    // aberration correction.
    auto* image = reinterpret_cast<uint8_t*>(rgbeData.data());
    if (reduceCA) {
        postStatus(kCorrectingStatus);
        // The row stride is m_iMax * 4 bytes, one 4-byte pixel per column.
        const int rc = m_calls.caCorrect(m_iMax, m_jMax, m_iMax * 4, 32, nullptr, image, 0,
                                         reinterpret_cast<short*>(buffer.get()));
        // Only a positive code copies the buffer back; otherwise the image keeps its previous
        // contents and the code is logged.
        if (rc > 0)
            std::memcpy(image, buffer.get(), bytes);
        else
            platform::logFormat(kLogCategory, "chromatic-aberration correction gave %d", rc);
    }
    if (noiseLevel > 0) {
        postStatus(kDenoisingStatus);
        const int rc =
            m_calls.denoise(noiseLevel, m_iMax, m_jMax, m_iMax * 4, 3, 32, image, buffer.get());
        // As with the correction step, the image changes only on a positive code.
        if (rc > 0)
            std::memcpy(image, buffer.get(), bytes);
        else
            platform::logFormat(kLogCategory, "noise reduction gave %d", rc);
    }
}
