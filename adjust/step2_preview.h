// The step-2 preview's one render seam: a request made by the controller from its buffers and
// records, turned into the rendered bytes by the real ToneMap and Fusion objects, or by a fake in
// tests.
#pragma once

#include <functional>

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QVariantList>

#include "objects/fusion/fusion.h"

namespace adjust {

/// One preview render, with everything the render reads (implicitly shared copies: the request
/// may be kept while the controller goes on).
struct PreviewRenderRequest {
    int method = 0;         ///< 1 to 4 through ToneMap, 10 and 15 through Fusion
    QByteArray record;      ///< the method's 240-byte MethodSettings, or null for the defaults
    QByteArray dims;        ///< the rendering ImageDimsRecord (words 0 to 5 read)
    QByteArray source;      ///< methods 1 to 4: the PlanarRgbeImage of the rendered size
    QByteArray photos;      ///< methods 10 and 15: imageCount packed 8-bit photos
    QByteArray ghostMask;   ///< methods 10 and 15: the GhostMask, or null
    QVariantList metadata;  ///< methods 10 and 15: the photos' EXIF records, as at full size
    int imageCount = 0;
    QByteArray tm3Work;     ///< method 3: the work pyramid, 4 x pyram_len2(w, h) bytes
    bool sameCore = false;  ///< method 3: read the pyramid unchanged, only the final mapping runs
    float tm3DR = 0;        ///< method 3 with sameCore: the kept dynamic range (0: none)
};

/// What a render gives back.
struct PreviewRenderResult {
    QByteArray bytes;           ///< the rendered samples, null when the render failed
    QByteArray tm3WorkPreview;  ///< method 3: the pyramid the run computed, null after a reuse
    float tm3DR = 0;            ///< method 3 without sameCore: the range the run measured
};

using PreviewRenderer = std::function<PreviewRenderResult(const PreviewRenderRequest&)>;

/// A rendering of another size brought to the preview's size as the view shows it: Qt's smooth
/// scaling, which reducing averages the area each shown pixel covers (so a rendering larger
/// than the preview keeps the detail of the saved picture at that size), and enlarging
/// interpolates bilinearly. The picture itself when it has that size already.
QImage scaledForPreview(const QImage& picture, const QSize& shown);

/// Renders request with a new ToneMap (methods 1 to 4, full-size flag off, source kind 0) or a
/// new Fusion (10 and 15, with the request's EXIF records), as the preview does. driver, when
/// given, replaces the fusion driver (tests). A failed render gives null bytes (the fusion
/// object shows its own alert); any other method gives an empty result.
///
/// Threads: any thread; the objects split their work over the processor count.
PreviewRenderResult renderPreviewRequest(const PreviewRenderRequest& request,
                                         const Fusion::Driver& driver = {});

}  // namespace adjust
