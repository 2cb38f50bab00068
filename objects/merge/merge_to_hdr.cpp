#include "objects/merge/merge_to_hdr.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include <QString>

#include "imaging/core/core.h"
#include "imaging/core/status.h"
#include "objects/byte_arrays.h"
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
constexpr char kFailureMessage[] = "Error when merging to HDR with deghosting - error code is: %d";
constexpr char kCorrectingStatus[] = "Reducing chromatic aberrations on HDR image...";
constexpr char kDenoisingStatus[] = "Reducing noise on HDR image...";
constexpr char kCaNoMemoryMessage[] = "Insufficient memory for chromatic aberrations reduction";
constexpr char kNoiseNoMemoryMessage[] = "Insufficient memory for noise reduction";

// Ghost removal reads its base photos as three 8-bit samples a pixel whatever the set holds:
// the three channels of the house convention (a grey sample three times), a 16-bit sample as
// its high byte.
void copy_base_photo(const uint8_t* photo, size_t pixels, int spp, int bps, uint8_t* slot) {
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
    const std::optional<ImageDimsRecord> r = image_dims_from_data(record);
    if (!r) {
        platform::logFormat(kLogCategory, "image dimensions record of %lld bytes ignored",
                            static_cast<long long>(record.size()));
        return;
    }
    m_iMax = r->width;
    m_jMax = r->height;
    m_spp = r->samplesPerPixel;
    m_bps = r->bitsPerSample;
}

QByteArray MergeToHDR::makeCurve(float power, int batch) {
    const int n = m_bps == 16 ? 65536 : 256;
    QByteArray table(qsizetype(n) * qsizetype(sizeof(float)), Qt::Uninitialized);
    auto* t = reinterpret_cast<float*>(table.data());
    const float step = 1.0f / float(n);
    for (int i = 1; i < n; ++i)
        t[i] = float(std::pow(double(float(i) * step), double(power)));
    t[0] = t[1];
    if (batch != 0 && power == 1.0f) m_linear = 1;
    return table;
}

void MergeToHDR::UpdateProgressMergeToHDR(int32_t* /*stop*/, float fraction) {
    post_progress(platform::localizedString(kMergingStatus), kProgressKeepDescription,
                  fraction * 100.0f, nullptr);
}

size_t MergeToHDR::pyramidLength(int width, int height) {
    if (width < 1 || height < 1) return 0;
    const int shorter = width < height ? width : height;
    const int L = int(float(std::log(double(shorter)) * 1.4426950408889634)) - 1;
    if (L <= 0) return size_t(width) * size_t(height);
    return ghost_pyramid_length(width, height, L);
}

const char* MergeToHDR::inputProblem(const QByteArray& photos, int exif) const {
    if (m_iMax < 1 || m_jMax < 1 || m_kMax < 1 || m_spp < 1)
        return "width, height, photo count or samples per pixel below 1";
    if (m_bps != 8 && m_bps != 16) return "bits per sample other than 8 and 16";
    size_t need = 0;
    if (__builtin_mul_overflow(size_t(m_iMax), size_t(m_jMax), &need) ||
        __builtin_mul_overflow(need, size_t(m_kMax), &need) ||
        __builtin_mul_overflow(need, size_t(m_spp) * size_t(m_bps / 8), &need) ||
        need > size_t(photos.size()))
        return "photo data shorter than the set";
    if (exif >= 1 && size_t(m_deltaT.size()) < size_t(m_kMax) * sizeof(float))
        return "fewer exposures than photos";
    if (m_indexBasePhoto >= m_kMax) return "base photo outside the set";
    return nullptr;
}

void MergeToHDR::postStage(const char* status, bool ghosts, const void* object) const {
    post_progress(platform::localizedString(status),
                  platform::localizedString(ghosts ? kGhostExplanation : kMergeExplanation), -1.0f,
                  object);
}

QByteArray MergeToHDR::refuse(const char* why) {
    platform::logFormat(kLogCategory, "merge refused: %s", why);
    m_lastResult = kBadInput;
    return {};
}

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
    m_lastResult = 0;
    const int mode = ghost ? ghost[0] : kGhostNone;
    try {
        if (const char* why = inputProblem(photos, exif)) return refuse(why);
        if (mode > 0) return mergeWithGhostRemoval(batch, photos, exif, ev, mode, ghost[1]);

        const size_t pixels = size_t(m_iMax) * size_t(m_jMax);
        std::vector<float> exposures(size_t(m_kMax), 1.0f);
        if (exif >= 1) std::memcpy(exposures.data(), m_deltaT.constData(), exposures.size() * 4);
        const ProgressCallback progress =
            batch == 0 && m_kMax >= 2 ? UpdateProgressMergeToHDR : nullptr;
        // Not cleared: the merge writes every byte of every row, and clearing 96 MB of fresh
        // pages on this thread cost more than a third of a full-size merge. The merge's own
        // threads fault fresh pages in as they write them.
        QByteArray result = lv_objects::result_bytes(m_spareResult, pixels * 4);
        WorkBuffer<float> curve = alloc_work<float>(size_t(1) << m_bps, true);
        if (result.isNull() || !curve) {
            m_lastResult = kErrNoMemory;
            return {};
        }
        MergeStats stats{};
        const int rc =
            m_calls.hdrMerge(progress, 0, m_kMax, m_iMax, m_jMax, m_spp, exif >= 1 ? -1.0f : ev,
                             m_bps, 0, curve.get(), exposures.data(), photos.constData(), &stats,
                             reinterpret_cast<uint8_t*>(result.data()));
        if (rc < 0) {
            m_lastResult = rc;
            return {};
        }
        m_imMin = stats.minLum;
        m_imMax = stats.maxLum;
        m_imMoy = stats.meanLum;
        return result;
    } catch (const std::bad_alloc&) {
        // Everything the merge held is released by now; a merge with ghost removal says so.
        if (mode > 0) return fail(kErrNoMemory);
        m_lastResult = kErrNoMemory;
        return {};
    }
}

// ---------------------------------------------------------------------------
// Merge with ghost removal: find the ghosts (detected, or marked by hand) and their base
// photos, merge the set plainly and copy the base photos beside it, then let ghost removal
// fill each ghost from its base photo.

/// What one merge with ghost removal hands from stage to stage.
struct MergeToHDR::GhostRun {
    int batch = 0;
    int mode = 0;
    int strength = 0;  // detection's difference limit (automatic mode)
    float evStep = 0;
    ProgressCallback progress = nullptr;
    const uint8_t* source = nullptr;
    size_t pixels = 0;
    size_t pyramid = 0;  // pixels of the pyramid ghost removal works in
    std::vector<float> exposures;
    std::vector<int32_t> bases;  // the base photos in order, then -1 for every other photo
    int n = 0;                   // base photos
    float params[kDeghostParamCount] = {};
    WorkBuffer<uint8_t> masks;  // one GhostMask plane per base photo, bit after bit
    WorkBuffer<uint8_t> work;   // a three-sample slot per base photo, then the plain merge
    MergeStats mergedStats{};   // of the plain merge
    MergeStats stats{};         // of ghost removal
};

QByteArray MergeToHDR::mergeWithGhostRemoval(int batch, const QByteArray& photos, int exif,
                                             float ev, int mode, int strength) {
    GhostRun r;
    r.batch = batch;
    r.mode = mode;
    r.evStep = exif >= 1 ? -1.0f : ev;
    r.progress = batch == 0 && m_kMax >= 2 ? UpdateProgressMergeToHDR : nullptr;
    r.source = reinterpret_cast<const uint8_t*>(photos.constData());
    r.pixels = size_t(m_iMax) * size_t(m_jMax);
    r.pyramid = pyramidLength(m_iMax, m_jMax);
    r.exposures.assign(size_t(m_kMax), 1.0f);
    if (exif >= 1) std::memcpy(r.exposures.data(), m_deltaT.constData(), r.exposures.size() * 4);
    r.bases.assign(size_t(m_kMax), -1);
    r.strength = strength;

    // Ghost removal works in three samples a pixel, whatever the set holds.
    QByteArray result(qsizetype(r.pyramid * 3 * 4), '\0');
    const char* refused = nullptr;
    int rc = mode == kGhostAutomatic ? detectGhosts(r) : gatherMarkedGhosts(r, &refused);
    if (rc >= 0) {
        storeGhostInfo(r);
        rc = mergeBesideBases(r);
    }
    if (rc >= 0) rc = removeGhosts(r, result);
    if (rc < 0) {
        // Release the work memory before the alert, which may wait for the user.
        r.masks.reset();
        r.work.reset();
        result = QByteArray();
        return refused ? refuse(refused) : fail(rc);
    }
    if (rc == 0) {
        // Too small for a pyramid level: removal did nothing, so the plain merge stands.
        platform::logFormat(kLogCategory,
                            "%d x %d too small for ghost removal; returning the plain merge",
                            m_iMax, m_jMax);
        const uint8_t* merged = r.work.get() + size_t(r.n) * r.pixels * 3;
        m_imMin = r.mergedStats.minLum;
        m_imMax = r.mergedStats.maxLum;
        m_imMoy = r.mergedStats.meanLum;
        return QByteArray(reinterpret_cast<const char*>(merged), qsizetype(r.pixels * 4));
    }
    m_imMin = r.stats.minLum;
    m_imMax = r.stats.maxLum;
    m_imMoy = r.stats.meanLum;
    result.truncate(qsizetype(r.pixels * 4));
    result.squeeze();
    return result;
}

// Automatic mode: one mask plane from ghost detection, and one base photo, the given one or
// the photo of median exposure.
int MergeToHDR::detectGhosts(GhostRun& r) {
    if (r.batch == 0) postStage(kDetectingStatus, true, nullptr);
    r.masks = alloc_work<uint8_t>(ghost_mask_bytes(m_iMax, m_jMax), true);
    if (!r.masks) return kErrNoMemory;
    r.params[kDeghostStrength] = float(r.strength);
    const int rc = m_calls.ghostDetect(r.params, m_kMax, m_iMax, m_jMax, m_spp, m_bps, r.evStep, 0,
                                       r.exposures.data(), r.source, r.masks.get());
    if (rc < 0) return rc;
    int base = m_indexBasePhoto;
    if (base < 0) {
        std::vector<int> order(static_cast<size_t>(m_kMax));
        fClassementCroissant(m_kMax, r.exposures.data(), order.data());
        base = order[size_t(m_kMax / 2)];
        setIndexBasePhoto(base);
    }
    r.bases[0] = base;
    r.n = 1;
    return 0;
}

// Hand-marked mode: the base photos are the distinct photos the masks are assigned to, in
// order of first appearance; each mask is ORed into its photo's plane. A list that does not
// fit the set is refused (why names the fault).
int MergeToHDR::gatherMarkedGhosts(GhostRun& r, const char** why) {
    if (m_ghostedMasks.isEmpty() || m_ghostedMasks.size() != m_photoAssignedGhostedRects.size()) {
        *why = "hand-marked ghost masks missing or not one per assigned photo";
        return kBadInput;
    }
    std::vector<int> planeOf;
    for (const QVariant& v : m_photoAssignedGhostedRects) {
        bool ok = false;
        const int photo = v.toInt(&ok);
        if (!ok || photo < 0 || photo >= m_kMax) {
            platform::logFormat(kLogCategory, "hand-marked ghost assigned to photo %d of %d", photo,
                                m_kMax);
            *why = "hand-marked ghost assigned to a photo outside the set";
            return kBadInput;
        }
        int b = 0;
        while (b < r.n && r.bases[size_t(b)] != photo)
            ++b;
        if (b == r.n) r.bases[size_t(r.n++)] = photo;
        planeOf.push_back(b);
    }
    r.masks = alloc_work<uint8_t>(((size_t(r.n) * r.pixels) >> 3) + 1, true);
    if (!r.masks) return kErrNoMemory;
    for (qsizetype k = 0; k < m_ghostedMasks.size(); ++k) {
        const QByteArray mask = m_ghostedMasks[k].toByteArray();
        if (size_t(mask.size()) < (r.pixels + 7) >> 3) {
            platform::logFormat(kLogCategory, "hand-marked ghost mask of %lld bytes too short",
                                static_cast<long long>(mask.size()));
            *why = "hand-marked ghost mask shorter than the image";
            return kBadInput;
        }
        const auto* bits = reinterpret_cast<const uint8_t*>(mask.constData());
        const size_t first = size_t(planeOf[size_t(k)]) * r.pixels;
        for (size_t i = 0; i < r.pixels; ++i)
            if (ghost_mask_bit(bits, i)) ghost_mask_set(r.masks.get(), first + i);
    }
    return 0;
}

// The masks and base photos as the step-1 window reads them back.
void MergeToHDR::storeGhostInfo(const GhostRun& r) {
    QVariantMap info;
    info.insert("ghostMask", QByteArray(reinterpret_cast<const char*>(r.masks.get()),
                                        qsizetype(size_t(r.n) * (r.pixels >> 3))));
    info.insert("indexFixedExpo", QByteArray(reinterpret_cast<const char*>(r.bases.data()),
                                             qsizetype(r.bases.size() * sizeof(int32_t))));
    setFinalGhostingMaskInfo(info);
}

// The plain merge of the whole set after the base photos' slots, and each base photo copied
// into its slot as three 8-bit samples with its exposure.
int MergeToHDR::mergeBesideBases(GhostRun& r) {
    const size_t slot = r.pixels * 3;
    r.work = alloc_work<uint8_t>(size_t(r.n) * slot + r.pixels * 4, true);
    if (!r.work) return kErrNoMemory;
    uint8_t* merged = r.work.get() + size_t(r.n) * slot;
    {
        WorkBuffer<float> curve = alloc_work<float>(size_t(1) << m_bps, true);
        if (!curve) return kErrNoMemory;
        const int rc =
            m_calls.hdrMerge(nullptr, 0, m_kMax, m_iMax, m_jMax, m_spp, r.evStep, m_bps, 0,
                             curve.get(), r.exposures.data(), r.source, &r.mergedStats, merged);
        if (rc < 0) return rc;
    }
    const size_t photoBytes = r.pixels * size_t(m_spp) * size_t(m_bps / 8);
    for (int b = 0; b < r.n; ++b)
        copy_base_photo(r.source + size_t(r.bases[size_t(b)]) * photoBytes, r.pixels, m_spp, m_bps,
                        r.work.get() + size_t(b) * slot);
    return 0;
}

// Ghost removal over the base photos and the plain merge, into result. Returns its code: 0
// when the image is too small for a pyramid level (nothing removed).
int MergeToHDR::removeGhosts(GhostRun& r, QByteArray& result) {
    std::vector<float> baseEv(static_cast<size_t>(r.n));
    for (int b = 0; b < r.n; ++b)
        baseEv[size_t(b)] = r.exposures[size_t(r.bases[size_t(b)])];
    if (r.batch == 0) postStage(kMergingStatus, r.mode != kGhostNone, this);
    // The whole set, so that removal can fill a base photo's clipped pixels from another.
    GhostBracket bracket;
    bracket.count = m_kMax;
    bracket.spp = m_spp;
    bracket.bps = m_bps;
    bracket.photos = r.source;
    bracket.ev = r.exposures.data();
    bracket.basePhoto = r.bases.data();
    const int rc = m_calls.deghost(
        r.progress, r.params, r.n + 1, m_iMax, m_jMax, 0, OptimParams{}, 0, 3, 32, 32, 16, 32,
        long(r.pyramid), 0, baseEv.data(), r.work.get(), r.bases.data(), r.masks.get(),
        reinterpret_cast<float*>(&r.stats), reinterpret_cast<uint8_t*>(result.data()), &bracket);
    r.masks.reset();
    if (rc != 0) r.work.reset();
    return rc;
}

void MergeToHDR::reduceCAorNoise(QByteArray& rgbeData, bool batch, int reduceCA, int noiseLevel) {
    const int64_t expected = int64_t(m_iMax) * int64_t(m_jMax) * 4;
    if (rgbeData.isNull() || int64_t(rgbeData.size()) != expected || expected <= 0) {
        platform::logFormat(kLogCategory, "rgbeData len is %lld  while %lld expected",
                            static_cast<long long>(rgbeData.size()),
                            static_cast<long long>(expected));
        return;
    }
    const size_t bytes = size_t(expected);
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
    auto* image = reinterpret_cast<uint8_t*>(rgbeData.data());
    if (reduceCA) {
        postStatus(kCorrectingStatus);
        const int rc = m_calls.caCorrect(m_iMax, m_jMax, m_iMax * 4, 32, nullptr, image, 0,
                                         reinterpret_cast<short*>(buffer.get()));
        if (rc > 0)
            std::memcpy(image, buffer.get(), bytes);
        else
            platform::logFormat(kLogCategory, "chromatic-aberration correction gave %d", rc);
    }
    if (noiseLevel > 0) {
        postStatus(kDenoisingStatus);
        const int rc =
            m_calls.denoise(noiseLevel, m_iMax, m_jMax, m_iMax * 4, 3, 32, image, buffer.get());
        if (rc > 0)
            std::memcpy(image, buffer.get(), bytes);
        else
            platform::logFormat(kLogCategory, "noise reduction gave %d", rc);
    }
}
