// The fusion object: checks the input against its geometry, chooses the reference photo that
// fills the moving areas of a ghost mask (the median exposure from the EXIF records, else an
// explicit list, else photo 0), and runs the fusion driver once on a copy of the settings.
// The output buffer is the larger of the driver's working area and the image, so that a row
// length beyond width x spp (a small step-2 image) cannot make the driver write past it.
// Every shortage of memory, the object's own or the driver's, ends in the same place: null,
// kErrNoMemory in lastResult() and one alert, after the call's memory has been released. The
// working copy of the photos and the output area are kept from render to render (a job renders
// many times, and fresh pages cost more than the copy into them) until the object goes.
#include "objects/fusion/fusion.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <QString>

#include "imaging/core/core.h"
#include "objects/byte_arrays.h"
#include "objects/fileio/meta_data.h"
#include "objects/image_dims.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/diagnostics.h"
#include "platform/threads.h"

namespace {

constexpr char kLogCategory[] = "fusion";
constexpr char kErrorTitle[] = "Error";
constexpr char kNoMemoryMessage[] = "Insufficient memory to fuse images";
constexpr char kFailureMessage[] = "Error with exposure fusion";

// Mask layers read for a reference list: up to the last entry that names a photo.
int layers_used(const std::vector<int32_t>& list) {
    int layers = 0;
    for (size_t j = 0; j < list.size(); ++j)
        if (list[j] >= 0) layers = int(j) + 1;
    return layers;
}

}  // namespace

Fusion::Fusion() = default;

void Fusion::setImageDimsFrom(const QByteArray& record) {
    read_image_dims(record, kLogCategory, m_iMax, m_jMax, m_spp, m_bpsIn, m_bpsOut, m_rowOut);
}

void Fusion::setParamToDefault() {
    m_ebParam = QByteArray(int(sizeof(MethodSettings)), '\0');
}

QByteArray Fusion::fail(int code) {
    const char* message = code == kErrNoMemory ? kNoMemoryMessage : kFailureMessage;
    platform::logFormat(kLogCategory, "fusion failed with code %d", code);
    platform::Alerts::run(platform::localizedString(kErrorTitle),
                          platform::localizedString(message), {"OK"});
    return QByteArray();
}

QByteArray Fusion::processFusion(QByteArray photos, const QByteArray& ghostMask, int method) {
    QByteArray result;
    bool refused = false;
    int code;
    try {
        // The photos go in by value: the call's reference (or private copy) ends with render,
        // before the alert that may wait for the user.
        code = render(std::move(photos), ghostMask, method, &result, &refused);
    } catch (const std::bad_alloc&) {
        result = QByteArray();
        code = kErrNoMemory;
    }
    m_lastResult = code;
    if (refused) return QByteArray();  // logged, no alert
    if (code < 0) {
        // The kept work memory goes too: after a failure the next render starts afresh.
        releaseWorkMemory();
        return fail(code);
    }
    return result;
}

int Fusion::referencePhoto(const QVariantList& metadata, int count) {
    if (count < 1 || metadata.size() != count) return 0;
    const QByteArray ev = MetaData().getEV(metadata);
    if (size_t(ev.size()) < size_t(count) * sizeof(float)) return -1;
    std::vector<float> exposures(size_t(count), 0.0f);
    std::memcpy(exposures.data(), ev.constData(), exposures.size() * sizeof(float));
    std::vector<int> order(size_t(count), 0);
    fClassementCroissant(count, exposures.data(), order.data());
    return order[size_t(count / 2)];
}

int Fusion::render(QByteArray photos, const QByteArray& ghostMask, int method, QByteArray* result,
                   bool* refused) {
    const int w = m_iMax, h = m_jMax, s = m_spp, count = m_imageCount;
    auto refuse = [refused](const char* why) {
        platform::logFormat(kLogCategory, "fusion refused: %s", why);
        *refused = true;
        return kBadInput;
    };
    if (m_ebParam.size() != qsizetype(sizeof(MethodSettings)))
        return refuse("the settings record is not 240 bytes");
    if (w < 1 || h < 1 || count < 1 || s < 1) return refuse("no image");
    const int bytesIn = m_bpsIn == 16 ? 2 : 1;
    const uint64_t photoBytes = uint64_t(w) * uint64_t(h) * uint64_t(s) * uint64_t(bytesIn);
    if (uint64_t(photos.size()) < photoBytes * uint64_t(count)) return refuse("photos too short");

    // 1, 2. Row length of the result and the pyramid size.
    const int64_t R = std::max<int64_t>(m_rowOut, int64_t(w) * s);
    const uint64_t P = uint64_t(pyram_len2(w, h));

    // 3. Threads.
    OptimParams optim;
    init_optim_param(&optim);
    optim.nbProc = std::min(platform::cpuCount(), 32);

    // 4. The settings the driver may write into.
    WorkBuffer<MethodSettings> settings = alloc_work<MethodSettings>(1);
    if (!settings) return kErrNoMemory;
    std::memcpy(settings.get(), m_ebParam.constData(), sizeof(MethodSettings));

    // 5. The reference list: the median exposure, an explicit list, or photo 0.
    std::vector<int32_t> list(size_t(count), -1);
    const bool mask = !ghostMask.isNull();
    if (mask) {
        if (m_metadataArr.size() == count) {
            list[0] = referencePhoto(m_metadataArr, count);
            if (list[0] < 0) return kErrNoMemory;
        } else if (m_indexFixedExpo.size() == qsizetype(count) * 4) {
            std::memcpy(list.data(), m_indexFixedExpo.constData(), size_t(count) * 4);
            for (int32_t& e : list)
                if (e < -1 || e >= count) e = -1;
        } else {
            list[0] = 0;
        }
        const uint64_t layerBytes = ((uint64_t(w) * uint64_t(h)) >> 3) + 1;
        if (uint64_t(ghostMask.size()) < layerBytes * uint64_t(layers_used(list)))
            return refuse("ghost mask too short");
    }

    // 6. Geometry.
    const DimParams dim = make_dim_params(w, h, s, m_bpsIn, m_bpsOut, 0, int32_t(R));

    // 7. Output: the driver's working area, or the image when that is larger. Not cleared:
    // the driver writes every byte it reads, and clearing it on one thread cost a fifth of a
    // full-size render in page faults.
    const uint64_t imageBytes = uint64_t(R) * uint64_t(h) * uint64_t(m_bpsOut / 8);
    const uint64_t outBytes = std::max(2 * uint64_t(s) * P, imageBytes);
    if (imageBytes > uint64_t(INT32_MAX)) return refuse("image too large for one array");
    auto* out = reinterpret_cast<uint16_t*>(m_output.take(size_t(outBytes / 2 + 1) * 2));
    if (!out) return kErrNoMemory;

    // 8. The Interior rendering (slot 9 at 1.0) works in the photos; the Natural one only
    // reads them, so a shared array is handed over as it is. A shared array is copied into
    // the working copy kept from the last render, whose pages are already in use.
    if (method == kMethodFusionInterior) settings[0][9] = 1.0f;
    const bool writesPhotos = settings[0][9] == 1.0f;
    uint8_t* data = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(photos.constData()));
    if (writesPhotos && photos.isDetached()) {
        data = reinterpret_cast<uint8_t*>(photos.data());
    } else if (writesPhotos) {
        const size_t bytes = size_t(photos.size());
        data = m_photoCopy.take(bytes);
        if (!data) return kErrNoMemory;
        lv_objects::fill_in_parts(reinterpret_cast<char*>(data), photos.constData(), bytes,
                                  optim.nbProc);
    }

    // 9. The driver.
    const int rc =
        m_driver(nullptr, settings.get(), nullptr, count, 16, 16, optim, dim, 0, nullptr, nullptr,
                 data, list.data(), mask ? ghostMask.constData() : nullptr, 0, out);
    settings.reset();
    photos = QByteArray();
    if (rc < 0) return rc;

    // 11. The result, copied on the threads (huge pages where the system gives them).
    *result = lv_objects::filled_result(m_spareResult, reinterpret_cast<const char*>(out),
                                        size_t(imageBytes), optim.nbProc);
    return result->isNull() ? kErrNoMemory : rc;
}

void Fusion::releaseWorkMemory() {
    m_photoCopy.release();
    m_output.release();
    m_spareResult = QByteArray();
}
