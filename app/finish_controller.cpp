// FinishController: step 3's state and its adjustment pipeline. The step-3 image is the
// finished picture in 8 bits (the high byte of each 16-bit sample), made once when the window
// opens; every preview refresh copies it, maps it through the contrast table and sharpens it
// with post_adj against an HSL map made once and kept in the job document, and the same
// refresh runs on a copy of the full-size image when the user saves. Until the user changes an
// adjustment nothing is refreshed, so an untouched job is saved as the worker left it.
//
// The preview is shown at the zoom: the adjusted 8-bit pixels are scaled to the shown size
// first and only the shown pixels are converted from the document's profile to sRGB.
#include "app/finish_controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include <QCursor>
#include <QGuiApplication>
#include <QLocale>

#include "adjust/control_changes.h"
#include "adjust/vexo_misc_utils.h"
#include "adjust/window_helpers.h"
#include "imaging/core/operator_frame.h"
#include "objects/app/lv_hdr_image_document.h"
#include "objects/fresh_pages.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/diagnostics.h"
#include "platform/display_image.h"
#include "platform/threads.h"

namespace {

using adjust::key;
using adjust::tr_;

constexpr char kSliderControl[] = "SliderControl";
constexpr char kTextFieldControl[] = "TextFieldControl";
constexpr char kSliderMoving[] = "SliderMoving";
constexpr char kDisplayedText[] = "DisplayedText";
constexpr char kSliderStopped[] = "SliderStopped";
constexpr char kSliderDoubleClickedType[] = "SliderDoubleClicked";
constexpr char kControlUpdate[] = "ControlUpdate";
constexpr int kLutEntries = 65536;

int clampedProcessorCount(const FinishController::ProcessorCountQuery& query) {
    std::optional<long long> n;
    if (query) {
        n = query();
    } else {
        const unsigned hw = std::thread::hardware_concurrency();
        if (hw > 0) n = hw;
    }
    if (!n) return 0;
    return int(std::clamp<long long>(*n, 0, 32));
}

// Threads for h rows: no split of small pictures.
int bandCountFor(int nbProc, int h) {
    return h >= 256 ? nbProc : 1;
}

QObject* objectOf(const QVariant& v) {
    return v.canConvert<QObject*>() ? v.value<QObject*>() : nullptr;
}

// Bytes of a buffer of the given size, or null without the memory.
QByteArray allocBytes(uint64_t size) {
    if (size > uint64_t(std::numeric_limits<qsizetype>::max()) - 1) return {};
    try {
        return QByteArray(qsizetype(size), Qt::Uninitialized);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// The whole factor by which a picture of w x h may be averaged down and stay at least twice
// the shown size, so that the smooth scaling after it still has pixels to blend.
int reducedFactor(int w, int h, const QSize& shown) {
    if (shown.width() < 1 || shown.height() < 1) return 1;
    return std::max(1, std::min(w / shown.width(), h / shown.height()) / 2);
}

// The picture averaged over blocks of reducedFactor x reducedFactor pixels (the remainder
// rows and columns left out), tightly packed; null when no reduction is needed or no memory.
QByteArray boxReduced(const QByteArray& source, int w, int h, int spp, int rowStride,
                      const QSize& shown, int nbProc) {
    const int k = reducedFactor(w, h, shown);
    if (k < 2) return {};
    const int rw = w / k, rh = h / k;
    QByteArray out = allocBytes(uint64_t(rw) * uint64_t(rh) * uint64_t(spp));
    if (out.isNull()) return {};
    const auto* in = reinterpret_cast<const uint8_t*>(source.constData());
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    const uint32_t area = uint32_t(k) * uint32_t(k);
    const size_t n = size_t(spp), block = size_t(k) * n;
    auto band = [&](const RowBand& b) {
        std::vector<uint32_t> sums(size_t(rw) * n);  // bad_alloc: the band reports -4
        for (int y = b.firstRow; y < b.firstRow + b.rows; ++y) {
            std::fill(sums.begin(), sums.end(), 0u);
            for (int dy = 0; dy < k; ++dy) {
                const uint8_t* row = in + (size_t(y) * size_t(k) + size_t(dy)) * size_t(rowStride);
                for (size_t x = 0; x < size_t(rw); ++x) {
                    const uint8_t* b = row + x * block;
                    uint32_t* s = sums.data() + x * n;
                    for (size_t j = 0; j < size_t(k); ++j)
                        for (size_t c = 0; c < n; ++c)
                            s[c] += b[j * n + c];
                }
            }
            uint8_t* o = dst + size_t(y) * size_t(rw) * n;
            for (size_t i = 0; i < sums.size(); ++i)
                o[i] = uint8_t((sums[i] + area / 2) / area);
        }
        return b.rows;
    };
    if (row_bands(bandCountFor(nbProc, rh * k), rh, band) < 0 && row_bands(1, rh, band) < 0)
        return {};
    return out;
}

}  // namespace

namespace finish {

void runBusy(const std::function<void()>& work) {
    // The busy cursor says the click was taken while the windows keep painting; the user's
    // input waits until the work is done.
    const bool cursor =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && platform::isMainThread();
    if (cursor) QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    try {
        platform::runKeepingWindowsAlive(work);
    } catch (...) {
        if (cursor) QGuiApplication::restoreOverrideCursor();
        throw;
    }
    if (cursor) QGuiApplication::restoreOverrideCursor();
}

QPointF step3TopLeft(const std::optional<QPointF>& step2TopLeft, const QRectF& visible) {
    // Without a step-2 window the corner is at the origin of the original's y-up screen: the
    // bottom of the screen, so the rule puts it 200 points above the visible area's bottom.
    const double x0 = step2TopLeft ? step2TopLeft->x() : 0.0;
    const double top0 = step2TopLeft ? step2TopLeft->y() : std::numeric_limits<double>::infinity();
    const double x = std::max(visible.left(), std::min(visible.left() + visible.width() - 200, x0));
    const double top = std::max(visible.top(), std::min(visible.bottom() - 200, top0));
    return QPointF(x, top);
}

}  // namespace finish

FinishController::FinishController(platform::Defaults& defaults,
                                   platform::NotificationCenter& centre,
                                   const ProcessorCountQuery& processorCount, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_centre(centre) {
    m_calls.contrastCurve = [](const QVariantList& values) {
        return VexoMiscUtils::getContrastCurveLUT(values);
    };
    _zoom = 1.0f;
    _nbProc = clampedProcessorCount(processorCount);
    QPointer<FinishController> self(this);
    m_doubleClickObserver = m_centre.addObserver(QStringLiteral("SliderDoubleClicked"), nullptr,
                                                 platform::Delivery::GuiThread,
                                                 [self](const platform::Notification& note) {
                                                     if (self) self->sliderDoubleClicked(note);
                                                 });
    buildMenus();
}

FinishController::~FinishController() {
    m_centre.removeObserver(m_doubleClickObserver);
    m_centre.removeObserver(m_cropObserver);
    m_observesResize = false;
    if (_lvHdrImageDoc) _lvHdrImageDoc->setHslMap(QByteArray());
    // The window goes first: it refers to this controller.
    m_windowObject.reset();
}

void FinishController::setImagingCalls(ImagingCalls calls) {
    if (!calls.contrastCurve) calls.contrastCurve = m_calls.contrastCurve;
    if (!calls.getHsl) calls.getHsl = get_hsl;
    if (!calls.postAdj) calls.postAdj = post_adj;
    m_calls = std::move(calls);
}

void FinishController::buildMenus() {
    m_contrastMenu.clear();
    m_contrastMenu.push_back({tr_("None")});
    m_contrastMenu.push_back({QString()});
    for (const finish::ContrastPreset& p : finish::kContrastPresets)
        m_contrastMenu.push_back({tr_(p.title)});
    m_sharpenMenu.clear();
    m_sharpenMenu.push_back({tr_("None")});
    m_sharpenMenu.push_back({QString()});
    for (const finish::SharpenPreset& p : finish::kSharpenPresets)
        m_sharpenMenu.push_back({tr_(p.title)});
    m_contrastSelected = 0;
    m_sharpenSelected = 0;
}

void FinishController::setOutlets(const std::array<QObject*, 4>& sliders,
                                  const std::array<QObject*, 4>& fields, QObject* zoomSlider) {
    for (size_t i = 0; i < 4; ++i) {
        m_sliders[i] = sliders[i];
        m_fields[i] = fields[i];
    }
    m_zoomSlider = zoomSlider;
}

void FinishController::buildControlTable() {
    QVariantMap process;
    for (int i = 0; i < 4; ++i) {
        QVariantMap controls;
        controls.insert(key(kSliderControl), QVariant::fromValue<QObject*>(m_sliders[size_t(i)]));
        controls.insert(key(kTextFieldControl), QVariant::fromValue<QObject*>(m_fields[size_t(i)]));
        process.insert(QStringLiteral("Param%1").arg(i), controls);
    }
    _settingControlsDico = {{QStringLiteral("Process0"), process}};
}

void FinishController::awakeFromNib(const Layout& layout) {
    // The seven layout values.
    m_contentSize = layout.content;
    m_scrollFrame = layout.scrollFrame;
    m_imageViewSize = layout.imageView.toSize();
    _wMarginLeft = float(layout.scrollFrame.left());
    _wMarginRight = float(layout.content.width() - layout.scrollFrame.right());
    _hMarginTop = float(layout.scrollFrame.top());
    _hMarginBottom = float(layout.content.height() - layout.scrollFrame.bottom());
    _yInitBoxTools = layout.boxToolsTop;
    m_boxToolsHeight = layout.boxToolsHeight;
    m_contrastBoxBottom = layout.contrastBoxBottom;
    // The picture is never drawn above 100 %, so the slider stops there.
    m_zoomSliderMax = std::min(float(layout.zoomSliderMaximum), 100.0f);

    const std::optional<qint64> show =
        m_defaults.integerForKey(QStringLiteral("ShowContrastOptions"));
    m_contrastOptionsShown = show && *show == 1;
    buildMenus();
    buildControlTable();
    for (int i = 0; i < 4; ++i)
        setControlValue(i, 0.0f, true, true);

    if (!updateInputImageForProcess(true)) {
        emit controlsChanged();
        return;
    }
    m_shownPictureOffGuiThread = true;
    fit();
    m_shownPictureOffGuiThread = false;
    setUpCropAndSize();
    m_observesResize = true;
    emit controlsChanged();
}

namespace finish {

Step3Image makeStep3Image(const QByteArray& image, const QVariantMap& g, int nbProc) {
    Step3Image made;
    made.made = true;
    made.source = image;
    const char* const needed[] = {
        LVHdrImageDocument::kWidthFullRes, LVHdrImageDocument::kHeightFullRes,
        LVHdrImageDocument::kSamplesPerPixel, LVHdrImageDocument::kBitsPerSampleFinal,
        LVHdrImageDocument::kRowFullRes};
    if (image.isNull()) return made;
    for (const char* k : needed)
        if (!g.contains(key(k))) return made;
    const int w = g.value(key(LVHdrImageDocument::kWidthFullRes)).toInt();
    const int h = g.value(key(LVHdrImageDocument::kHeightFullRes)).toInt();
    const int spp = g.value(key(LVHdrImageDocument::kSamplesPerPixel)).toInt();
    const int bps = g.value(key(LVHdrImageDocument::kBitsPerSampleFinal)).toInt();
    const int row = g.value(key(LVHdrImageDocument::kRowFullRes)).toInt();
    // The worker's geometry is trusted only as far as the bytes go.
    if (w < 1 || h < 1 || spp < 1 || (bps != 8 && bps != 16)) {
        platform::logFormat("step3", "finalImageData geometry %d x %d, %d samples of %d bits", w, h,
                            spp, bps);
        return made;
    }
    const int64_t stride = bps == 8 ? int64_t(row) : int64_t(w) * spp;
    if (stride < int64_t(w) * spp || stride > std::numeric_limits<int>::max()) {
        platform::logFormat("step3", "finalImageData row of %d samples for %d x %d", row, w, spp);
        return made;
    }
    const size_t bytesPerSample = size_t(bps / 8);
    const uint64_t needed64 = uint64_t(h) * uint64_t(stride);
    if (uint64_t(image.size()) / bytesPerSample < needed64) {
        platform::logFormat("step3", "finalImageData is  %zu / %d   vs  %zu", size_t(image.size()),
                            int(bytesPerSample), size_t(needed64));
        return made;
    }
    QByteArray out = allocBytes(needed64);
    if (out.isNull()) return made;
    // In row bands: the copy of a 24 MP picture is mostly the first touch of fresh pages,
    // which several threads take in parallel.
    lv_objects::advise_huge_pages(out.data(), size_t(needed64));
    const auto* src8 = reinterpret_cast<const uint8_t*>(image.constData());
    const auto* src16 = reinterpret_cast<const uint16_t*>(image.constData());
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    const size_t rowSamples = size_t(stride);
    auto band = [&](const RowBand& b) {
        const size_t first = size_t(b.firstRow) * rowSamples;
        const size_t count = size_t(b.rows) * rowSamples;
        if (bps == 8) {
            std::memcpy(dst + first, src8 + first, count);
        } else {
            for (size_t i = first; i < first + count; ++i)
                dst[i] = uint8_t(src16[i] >> 8);
        }
        return b.rows;
    };
    if (row_bands(bandCountFor(nbProc, h), h, band) < 0) row_bands(1, h, band);
    made.pixels = std::move(out);
    made.w = w;
    made.h = h;
    made.spp = spp;
    made.bps = bps;
    made.stride = int(stride);
    return made;
}

}  // namespace finish

bool FinishController::updateInputImageForProcess(bool) {
    if (!_lvHdrImageDoc) return false;
    const QByteArray& image = _lvHdrImageDoc->getFinalImageFullRes();
    // The image made before the window opened serves when it was made from this very image.
    finish::Step3Image made = std::move(m_preparedStep3Image);
    m_preparedStep3Image = {};
    if (!made.made || made.source.constData() != image.constData() ||
        made.source.size() != image.size())
        made = finish::makeStep3Image(image, _lvHdrImageDoc->getLVImageInfosDico(), _nbProc);
    if (made.pixels.isNull()) return false;
    _wOrig = made.w;
    _hOrig = made.h;
    _spp = made.spp;
    _bpsOrig = made.bps;
    _rowStride = made.stride;
    _inputImageForProcess = std::move(made.pixels);
    return true;
}

void FinishController::fit() {
    const double aspect = double(_wOrig) / double(_hOrig);
    const double scrollAspect =
        m_scrollFrame.height() > 0 ? m_scrollFrame.width() / m_scrollFrame.height() : aspect;
    if (aspect > scrollAspect) {
        _zoom = float(m_imageViewSize.width()) / float(_wOrig);
        m_scrollFrame.setHeight(m_scrollFrame.width() / aspect);
    } else {
        _zoom = float(m_imageViewSize.height()) / float(_hOrig);
        m_scrollFrame.setWidth(aspect * m_scrollFrame.height());
    }
    // A picture smaller than the view is drawn at 100 % (zoomImage), so that is its zoom: the
    // field and the slider state the scale the picture is drawn at.
    _zoom = std::min(_zoom, 1.0f);
    _initialZoom = _zoom;
    m_zoomSliderDefault = _zoom * 100.0f;
    m_zoomSliderMin = _zoom * 75.0f;
    changeZoomTo(int(_zoom * 100.0f));
}

// ----- Zoom

void FinishController::setZoom(int sliderValue) {
    const float z = float(sliderValue) * 0.01f;
    m_zoomSliderValue = sliderValue;
    if (z != _zoom) {
        _zoom = z;
        changeZoomTo(sliderValue);
    }
}

void FinishController::typeZoom(const QString& text) {
    // The field shows "42%": the sign may come back with the number.
    QString number = text.trimmed();
    if (number.endsWith(QLatin1Char('%'))) number.chop(1);
    const std::optional<float> typed = adjust::parse_typed_value(number, QLocale());
    if (!typed) {
        emit controlsChanged();  // the field shows the zoom again
        return;
    }
    const float v = adjust::clamp_to_slider_range(*typed, m_zoomSliderMin, m_zoomSliderMax);
    const int p = int(v);
    _zoom = float(p) * 0.01f;
    changeZoomTo(p);
}

void FinishController::changeZoomTo(int percent) {
    m_zoomText = QStringLiteral("%1%").arg(percent);
    m_zoomSliderValue = percent;
    zoomImage();
}

void FinishController::zoomImage() {
    if (_wOrig < 1 || _hOrig < 1) return;
    int shownW = 0, shownH = 0;
    const double z = double(_zoom);
    if (_hOrig < _wOrig) {
        shownW = std::clamp(int(std::min(z * _wOrig, double(_wOrig))), 1, _wOrig);
        shownH = std::max(1, int(int64_t(_hOrig) * shownW / _wOrig));
    } else {
        shownH = std::clamp(int(std::min(z * _hOrig, double(_hOrig))), 1, _hOrig);
        shownW = std::max(1, int(int64_t(_wOrig) * shownH / _hOrig));
    }
    m_imageViewSize = QSize(shownW, shownH);
    adjustScrollPreviewFrame();
    makeShownPicture();
    emit controlsChanged();
}

namespace {

// What the shown picture is made of, held by value so that it can be made on any thread.
struct ShownPictureInputs {
    QByteArray source;  // the adjusted preview, or the step-3 image
    int w = 0, h = 0, spp = 0, rowStride = 0, nbProc = 0;
    QSize shown;
    QByteArray profile;
};

// The picture at the shown size in sRGB: scaled first, converted after, so that only the shown
// pixels go through the profile. A large reduction averages whole blocks of pixels first, so
// that the smooth scaling (which converts every pixel it is given to 32 bits) works on a
// picture near the shown size. Null when it cannot be made.
QImage shownPictureOf(const ShownPictureInputs& in) {
    QImage::Format format;
    switch (in.spp) {
        case 1:
            format = QImage::Format_Grayscale8;
            break;
        case 3:
            format = QImage::Format_RGB888;
            break;
        case 4:
            format = QImage::Format_RGBX8888;
            break;
        default:
            return {};
    }
    const int factor = reducedFactor(in.w, in.h, in.shown);
    const QByteArray reduced =
        boxReduced(in.source, in.w, in.h, in.spp, in.rowStride, in.shown, in.nbProc);
    if (factor > 1 && reduced.isNull()) return {};
    const int rw = in.w / factor, rh = in.h / factor;
    const QImage full = factor == 1 ? QImage(reinterpret_cast<const uchar*>(in.source.constData()),
                                             in.w, in.h, qsizetype(in.rowStride), format)
                                    : QImage(reinterpret_cast<const uchar*>(reduced.constData()),
                                             rw, rh, qsizetype(rw) * in.spp, format);
    QImage scaled = in.shown == full.size()
                        ? full.copy()
                        : full.scaled(in.shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull()) return {};
    if (in.spp == 4) scaled = scaled.convertToFormat(QImage::Format_RGB888);
    return platform::imageForDisplay(scaled.constBits(), scaled.width(), scaled.height(),
                                     in.spp == 1 ? 1 : 3, scaled.bytesPerLine(), in.profile);
}

}  // namespace

void FinishController::makeShownPicture() {
    m_shownPicture = QImage();
    if (_wOrig < 1 || _hOrig < 1 || _spp < 1) return;
    const uint64_t needed = uint64_t(_hOrig) * uint64_t(_rowStride);
    if (uint64_t(_inputImageForProcess.size()) < needed) return;
    ShownPictureInputs in;
    in.source =
        uint64_t(_previewImageData.size()) == needed ? _previewImageData : _inputImageForProcess;
    in.w = _wOrig;
    in.h = _hOrig;
    in.spp = _spp;
    in.rowStride = _rowStride;
    in.nbProc = _nbProc;
    in.shown = m_imageViewSize;
    if (_lvHdrImageDoc)
        in.profile = _lvHdrImageDoc->getMetadataDico()
                         .value(key(LVHdrImageDocument::kColorSyncProfileData))
                         .toByteArray();
    // The first picture, made as the window is set up, reads the whole full-size image: off
    // the GUI thread, before the window shows.
    if (m_shownPictureOffGuiThread) {
        QImage picture;
        finish::runBusy([&in, &picture] { picture = shownPictureOf(in); });
        m_shownPicture = picture;
        return;
    }
    m_shownPicture = shownPictureOf(in);
}

void FinishController::userResizedWindow(const QSizeF& contentSize) {
    m_contentSize = contentSize;
    adjustScrollPreviewFrame();
    emit controlsChanged();
}

void FinishController::adjustScrollPreviewFrame() {
    QRectF f = m_scrollFrame;
    const double freeW =
        m_contentSize.width() - (_wMarginLeft + m_imageViewSize.width() + _wMarginRight);
    if (freeW >= 0) {
        f.setLeft(_wMarginLeft + freeW / 2);
        f.setWidth(m_imageViewSize.width());
    } else {
        f.setLeft(_wMarginLeft);
        f.setWidth(m_contentSize.width() - _wMarginLeft - _wMarginRight);
    }
    const double freeH =
        m_contentSize.height() - (_hMarginTop + m_imageViewSize.height() + _hMarginBottom);
    if (freeH >= 0) {
        f.setTop(_hMarginTop + freeH / 2);
        f.setHeight(m_imageViewSize.height());
    } else {
        f.setTop(_hMarginTop);
        f.setHeight(m_contentSize.height() - _hMarginTop - _hMarginBottom);
    }
    m_scrollFrame = f;
}

// ----- Refresh

namespace finish {

// One refresh's inputs and results. Everything the pixel work reads is held here by value, so
// that the full-size refresh can run off the GUI thread while the window keeps painting.
struct RefreshWork {
    int w = 0, h = 0, spp = 0, bits = 0, rowLength = 0, nbProc = 0;
    size_t length = 0;     // bytes of the bitmap
    QByteArray source;     // the picture adjusted (shared, read only)
    QByteArray bitmap;     // the preview's spare bitmap to reuse, then the adjusted copy
    QByteArray map;        // the document's HSL map, or one made here
    bool mapMade = false;  // map is new and is to be kept in the document
    std::vector<uint16_t> lut;
    std::array<float, 3> sharpening{};
    FinishController::ImagingCalls calls;
    int result = 0;  // post_adj's result; 0 when it did not run
};

// The copy of the source the adjustments change in place: the spare bitmap when one was
// handed in, else fresh pages, which are asked for as huge pages and touched on every thread
// because their first touch costs several times the copy.
bool copySource(RefreshWork& work) {
    if (work.bitmap.isNull()) {
        work.bitmap = allocBytes(work.length);
        if (work.bitmap.isNull()) return false;
        lv_objects::advise_huge_pages(work.bitmap.data(), work.length);
    }
    lv_objects::fill_in_parts(work.bitmap.data(), work.source.constData(), work.length,
                              work.nbProc);
    return true;
}

// The HSL map of the picture, made once: the document's when it has the right size.
bool makeHslMap(RefreshWork& work) {
    const uint64_t mapSize = uint64_t(work.w) * uint64_t(work.h) * 3;
    if (uint64_t(work.map.size()) == mapSize) return true;
    work.map = allocBytes(mapSize);
    if (work.map.isNull()) {
        platform::logFormat("step3", "Could not allocate  %zu  bytes for hslMap", size_t(mapSize));
        return false;
    }
    const int r =
        work.calls.getHsl(work.nbProc, work.w, work.h, work.spp, 0, work.rowLength, work.bits,
                          work.bitmap.constData(), reinterpret_cast<uint8_t*>(work.map.data()));
    work.mapMade = r > 0;
    if (!work.mapMade) work.map = QByteArray();
    return true;
}

// The pixel work of a refresh: the copy, the map when missing, then contrast and sharpening
// in place. Touches nothing but work, so it may run on any thread. False when it stopped
// before post_adj (no memory for the copy or the map).
bool runRefresh(RefreshWork& work) {
    if (!copySource(work) || !makeHslMap(work)) return false;
    work.result = work.calls.postAdj(
        work.nbProc, work.w, work.h, work.spp, 0, work.rowLength, work.bits, work.lut.data(),
        work.sharpening.data(),
        work.map.isNull() ? nullptr : reinterpret_cast<const uint8_t*>(work.map.constData()),
        work.bitmap.data());
    return true;
}

}  // namespace finish

bool FinishController::refreshImage(bool fullSize) {
    if (!_needRefreshImage) return true;
    if (!_lvHdrImageDoc) return false;
    finish::RefreshWork work;
    if (!prepareRefresh(fullSize, work)) return false;
    if (!fullSize) {
        const bool ran = finish::runRefresh(work);
        if (work.mapMade) _lvHdrImageDoc->setHslMap(work.map);
        return ran && showRefreshedPreview(work);
    }
    // The full-size refresh of Save works on hundreds of megabytes: off the GUI thread. A job
    // ended meanwhile (the application quitting) takes the document with it: nothing is kept.
    LVHdrImageDocument* const document = _lvHdrImageDoc;
    bool ran = false;
    finish::runBusy([&work, &ran] { ran = finish::runRefresh(work); });
    if (_lvHdrImageDoc != document) return false;
    if (work.mapMade) document->setHslMap(work.map);
    return ran && storeFullSizeRefresh(work);
}

bool FinishController::prepareRefresh(bool fullSize, finish::RefreshWork& work) {
    // The preview works on the 8-bit step-3 image, whatever the full size's bits.
    work.w = _wOrig;
    work.h = _hOrig;
    work.spp = _spp;
    work.bits = _bpsOrig;
    work.rowLength = _rowStride;
    if (!fullSize && work.bits == 16) {
        work.bits = 8;
        work.rowLength = work.w * work.spp;
    }
    if (work.w < 1 || work.h < 1 || work.spp < 1 || (work.bits != 8 && work.bits != 16))
        return false;
    work.source = fullSize ? _lvHdrImageDoc->getFinalImageFullRes() : _inputImageForProcess;
    if (work.source.isNull()) return false;
    const uint64_t length = uint64_t(work.h) * uint64_t(work.rowLength) * uint64_t(work.bits / 8);
    if (uint64_t(work.source.size()) < length) {
        platform::logFormat("step3", "refresh source is %zu bytes, %zu needed",
                            size_t(work.source.size()), size_t(length));
        return false;
    }
    work.length = size_t(length);
    // The preview's bitmap reuses the one the refresh before last showed: a fresh block of
    // this size costs more in page faults than the whole contrast mapping.
    if (!fullSize && uint64_t(m_spareBitmap.size()) == length && m_spareBitmap.isDetached())
        work.bitmap = std::move(m_spareBitmap);
    m_spareBitmap = QByteArray();
    work.nbProc = _nbProc;
    work.map = _lvHdrImageDoc->getHslMap();
    work.lut = contrastTable();
    work.sharpening = sharpeningValues();
    work.calls = m_calls;
    return true;
}

std::vector<uint16_t> FinishController::contrastTable() const {
    // The identity unless a slider is off 0.
    std::vector<uint16_t> lut(kLutEntries);
    for (int i = 0; i < kLutEntries; ++i)
        lut[size_t(i)] = uint16_t(i);
    bool anyContrast = false;
    for (float v : m_sliderValues)
        anyContrast = anyContrast || int(v) != 0;
    if (anyContrast) {
        const QVariantList values = {-m_sliderValues[0] / 100.0f, -m_sliderValues[1] / 100.0f,
                                     m_sliderValues[2] / 100.0f, m_sliderValues[3] / 100.0f};
        const QByteArray table = m_calls.contrastCurve(values);
        if (table.size() == qsizetype(kLutEntries * sizeof(uint16_t)))
            std::memcpy(lut.data(), table.constData(), size_t(table.size()));
    }
    return lut;
}

std::array<float, 3> FinishController::sharpeningValues() const {
    // Amount, radius, threshold of the chosen preset; "None" hands amount 1 and zeros.
    std::array<float, 3> sharpening{0, 0, 0};
    const int s = m_sharpenSelected - 2;
    if (s >= 0 && s < int(std::size(finish::kSharpenPresets)))
        sharpening = finish::kSharpenPresets[s].values;
    sharpening[0] = sharpening[0] * 0.01f + 1.0f;
    return sharpening;
}

bool FinishController::storeFullSizeRefresh(finish::RefreshWork& work) {
    if (work.result <= 0) {
        // A band may have written: the copy goes, the finished image stays as it was.
        platform::logFormat("step3", "post_adj failed at full size: %d", work.result);
        return false;
    }
    _lvHdrImageDoc->setFinalImageFullRes(work.bitmap);
    _lvHdrImageDoc->setHslMap(QByteArray());
    return true;
}

bool FinishController::showRefreshedPreview(finish::RefreshWork& work) {
    if (work.result <= 0) {
        m_spareBitmap = std::move(work.bitmap);
        return false;
    }
    const qsizetype shownBytes = qsizetype(uint64_t(work.h) * uint64_t(_rowStride));
    QByteArray previous = std::move(_previewImageData);
    _previewImageData =
        work.bitmap.size() == shownBytes ? work.bitmap : work.bitmap.left(shownBytes);
    work.bitmap = QByteArray();
    m_spareBitmap = std::move(previous);
    updateContrastMenuAfterRefresh();
    makeShownPicture();
    emit controlsChanged();
    return true;
}

void FinishController::refreshKeepingMenus() {
    m_refreshKeepsMenus = true;
    refreshImage(false);
    m_refreshKeepsMenus = false;
}

void FinishController::updateContrastMenuAfterRefresh() {
    // A crop or its undo shows the same adjustments on other pixels: the menu still names them.
    if (m_refreshKeepsMenus) return;
    const bool hasCustom =
        !m_contrastMenu.empty() && m_contrastMenu.back().title == tr_(finish::kCustomTitle);
    if (!_isPresetUpdate) {
        if (!hasCustom) m_contrastMenu.push_back({tr_(finish::kCustomTitle), false});
        m_contrastMenu.back().enabled = false;
        m_contrastSelected = int(m_contrastMenu.size()) - 1;
    } else if (hasCustom) {
        m_contrastMenu.pop_back();
        m_contrastSelected = std::min(m_contrastSelected, int(m_contrastMenu.size()) - 1);
    }
}

// ----- Contrast options and presets

void FinishController::showContrastOptions(bool show) {
    m_contrastOptionsShown = show;
    emit controlsChanged();
}

double FinishController::boxToolsTop() const {
    if (m_contrastOptionsShown) return _yInitBoxTools;
    const double toolsBottom = _yInitBoxTools + m_boxToolsHeight;
    return _yInitBoxTools - (toolsBottom - m_contrastBoxBottom) / 2;
}

void FinishController::chooseContrastPreset(int index) {
    if (index < 0 || index >= int(m_contrastMenu.size())) return;
    const finish::MenuEntry& entry = m_contrastMenu[size_t(index)];
    if (entry.isSeparator() || entry.title == tr_(finish::kCustomTitle)) return;
    m_contrastSelected = index;
    _needRefreshImage = false;
    _isPresetUpdate = true;
    const int p = index - 2;
    for (int i = 0; i < 4; ++i) {
        const float v = p >= 0 && p < int(std::size(finish::kContrastPresets))
                            ? finish::kContrastPresets[p].values[size_t(i)]
                            : 0.0f;
        handleSettingControlChangeFor({{key(kProcessType), 0},
                                       {key(kParamIndex), i},
                                       {key(kControlType), key(kControlUpdate)},
                                       {key(kSender), v}});
    }
    _needRefreshImage = true;
    refreshImage(false);
    _isPresetUpdate = false;
    emit controlsChanged();
}

void FinishController::chooseSharpenPreset(int index) {
    if (index < 0 || index >= int(m_sharpenMenu.size())) return;
    const finish::MenuEntry& entry = m_sharpenMenu[size_t(index)];
    if (entry.isSeparator() || entry.title == tr_(finish::kCustomTitle)) return;
    m_sharpenSelected = index;
    _isPresetUpdate = true;
    _needRefreshImage = true;
    refreshImage(false);
    _isPresetUpdate = false;
    emit controlsChanged();
}

void FinishController::resetProcess(int process) {
    const QString name = QStringLiteral("Process%1").arg(process);
    if (!_settingControlsDico.contains(name)) {
        platform::logMessage(QStringLiteral("step3"), QStringLiteral("nothing for key: ") + name);
        return;
    }
    const QVariantMap params = _settingControlsDico.value(name).toMap();
    for (int i = 0; i < int(params.size()); ++i)
        handleSettingControlChangeFor({{key(kProcessType), process},
                                       {key(kParamIndex), i},
                                       {key(kControlType), key(kControlUpdate)},
                                       {key(kSender), 0.0f}});
}

void FinishController::resetContrast() {
    _needRefreshImage = false;
    resetProcess(0);
    _needRefreshImage = true;
    m_contrastSelected = 0;
    emit controlsChanged();
}

bool FinishController::hasUsedSharpenOrContrast() const {
    for (float v : m_sliderValues)
        if (int(v) != 0) return true;
    return m_contrastSelected > 0 || m_sharpenSelected > 0;
}

// ----- Control handling

float FinishController::senderValue(const QVariant& sender) const {
    if (QObject* object = objectOf(sender)) {
        for (size_t i = 0; i < 4; ++i) {
            if (object == m_sliders[i]) return m_sliderValues[i];
            if (object == m_fields[i]) return m_fieldValues[i];
        }
        return 0.0f;
    }
    bool ok = false;
    const float v = sender.toFloat(&ok);
    return ok ? v : 0.0f;
}

void FinishController::setControlValue(int param, float value, bool slider, bool field) {
    if (param < 0 || param > 3) return;
    if (slider) m_sliderValues[size_t(param)] = value;
    if (field) m_fieldValues[size_t(param)] = value;
}

void FinishController::handleSettingControlChangeFor(const QVariantMap& change) {
    for (const char* k : {kProcessType, kParamIndex, kControlType, kSender})
        if (!change.contains(key(k))) return;
    float v = senderValue(change.value(key(kSender)));
    if (!std::isfinite(v)) v = 0.0f;
    const QString type = change.value(key(kControlType)).toString();
    if (type == key(kSliderMoving)) {
        updateControlFromSettingValue(v, change);
        const int param = change.value(key(kParamIndex)).toInt();
        if (param >= 0 && param < 4) m_pendingStops[size_t(param)] = change;
        emit controlsChanged();
        return;
    }
    if (type == key(kControlUpdate)) {
        updateControlFromSettingValue(v, change);
        emit controlsChanged();
        return;
    }
    if (type == key(kDisplayedText))
        v = adjust::clamp_to_slider_range(v, finish::kContrastMin, finish::kContrastMax);
    if (type == key(kDisplayedText) || type == key(kSliderStopped) ||
        type == key(kSliderDoubleClickedType)) {
        updateControlFromSettingValue(v, change);
        _needRefreshImage = true;
        refreshImage(false);
        emit controlsChanged();
    }
}

void FinishController::updateControlFromSettingValue(float value, const QVariantMap& change) {
    const QString processKey =
        QStringLiteral("Process%1").arg(change.value(key(kProcessType)).toInt());
    if (!_settingControlsDico.contains(processKey)) {
        platform::logMessage(QStringLiteral("step3"),
                             QStringLiteral("nothing for key: ") + processKey);
        return;
    }
    const int param = change.value(key(kParamIndex)).toInt();
    const QString paramKey = QStringLiteral("Param%1").arg(param);
    const QVariantMap params = _settingControlsDico.value(processKey).toMap();
    if (!params.contains(paramKey)) {
        platform::logMessage(QStringLiteral("step3"),
                             QStringLiteral("nothing for key: ") + paramKey);
        return;
    }
    const QString type = change.value(key(kControlType)).toString();
    if (type == key(kDisplayedText) || type == key(kSliderDoubleClickedType) ||
        type == key(kControlUpdate) || type == key(kSliderStopped)) {
        setControlValue(param, value, true, true);
    } else if (type == key(kSliderMoving)) {
        // The slider is where the user put it; its field follows.
        setControlValue(param, value, true, true);
    }
}

void FinishController::sliderReleased(const QVariantMap& change) {
    QVariantMap stopped = change;
    stopped.insert(key(kControlType), key(kSliderStopped));
    handleSettingControlChangeFor(stopped);
}

void FinishController::sliderAction(int param, float value) {
    handleSettingControlChangeFor({{key(kProcessType), 0},
                                   {key(kParamIndex), param},
                                   {key(kControlType), key(kSliderMoving)},
                                   {key(kSender), value}});
}

void FinishController::fieldAction(int param, const QString& text) {
    const std::optional<float> typed = adjust::parse_typed_value(text, QLocale());
    if (!typed) {
        // Not a number: the field shows the slider's value again.
        if (param >= 0 && param < 4) m_fieldValues[size_t(param)] = m_sliderValues[size_t(param)];
        emit controlsChanged();
        return;
    }
    handleSettingControlChangeFor({{key(kProcessType), 0},
                                   {key(kParamIndex), param},
                                   {key(kControlType), key(kDisplayedText)},
                                   {key(kSender), *typed}});
}

void FinishController::sliderReleasedFor(int param) {
    if (param < 0 || param > 3) return;
    std::optional<QVariantMap> pending = std::move(m_pendingStops[size_t(param)]);
    m_pendingStops[size_t(param)].reset();
    if (pending) sliderReleased(*pending);
}

float FinishController::contrastSliderValue(int param) const {
    return param >= 0 && param < 4 ? m_sliderValues[size_t(param)] : 0.0f;
}

QString FinishController::contrastFieldText(int param) const {
    if (param < 0 || param > 3) return {};
    return QLocale().toString(double(m_fieldValues[size_t(param)]), 'g', 6);
}

void FinishController::sliderDoubleClicked(const platform::Notification& note) {
    const QObject* slider = objectOf(note.userInfo.value(QStringLiteral("LVSliderID")));
    if (!slider) slider = static_cast<const QObject*>(note.object);
    const float defaultValue = note.userInfo.value(QStringLiteral("sliderDefaultValue")).toFloat();
    if (m_zoomSlider && slider == m_zoomSlider) {
        const int p = int(defaultValue);
        if (float(p) * 0.01f != _zoom) {
            _zoom = float(p) * 0.01f;
            changeZoomTo(p);
        }
        return;
    }
    QVariantMap change = getIDforControl(slider);
    if (change.isEmpty()) return;
    change.insert(key(kSender), defaultValue);
    handleSettingControlChangeFor(change);
}

QVariantMap FinishController::getIDforControl(const QObject* slider) const {
    if (!slider) return {};
    for (auto p = _settingControlsDico.cbegin(); p != _settingControlsDico.cend(); ++p) {
        const QVariantMap params = p.value().toMap();
        for (auto q = params.cbegin(); q != params.cend(); ++q) {
            if (objectOf(q.value().toMap().value(key(kSliderControl))) != slider) continue;
            return {{key(kProcessType), p.key().mid(7).toInt()},
                    {key(kParamIndex), q.key().mid(5).toInt()},
                    {key(kControlType), key(kSliderDoubleClickedType)},
                    {key(kSender), QVariant::fromValue<QObject*>(const_cast<QObject*>(slider))}};
        }
    }
    return {};
}

// ----- The ends of the modal loop

void FinishController::clickSave() {
    if (!applyCropForSave()) return;
    emit modalEnded(1);
}

void FinishController::clickCancelAndBackToStep2() {
    emit modalEnded(0);
}

bool FinishController::windowShouldClose() {
    emit modalEnded(0);
    return true;
}
