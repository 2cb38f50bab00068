// The factory presets' pictures in the step-2 window's column, computed in the background: the
// job rendered with each preset at a reduced size through the method dispatcher, from the
// preview HDR image for the tone-mapping presets and from the aligned preview photos for the
// fusion presets.
//
// The batch works on a snapshot taken on the GUI thread (the presets' records copied, the
// sources held as shared byte arrays), so it reads nothing that the window or the document may
// change or free meanwhile; it hands each picture and its end back to the GUI thread, which
// alone touches the views and the controller's state.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QString>

struct LogLumStats;

namespace adjust {

/// The dispatcher's signature (hdr_process), so that tests can put a fake in its place.
using HdrProcessFn = std::function<int(
    int32_t threads, int32_t count, int32_t width, int32_t height, int32_t spp, int32_t rowOut,
    int32_t bitsIn, int32_t bitsOut, int32_t method, float* settings, uint8_t* map,
    LogLumStats* stats, int32_t reuseCore, int32_t keepCore, int32_t statsGiven, int32_t usePoints,
    uint8_t* cache, int32_t* indexFixedExpo, uint8_t* ghostMask, uint8_t* source,
    void* destination)>;

/// The size the pictures are computed at for a largest preview of w0 x h0: the size halved
/// (each side rounded up, never once a side is below 4) until width plus height would fall
/// below 402, at most trunc(log2((w0 + h0) / 2)) times; a halving to a sum of 400 or 401 is
/// kept. 880 x 587 gives 440 x 294, 1056 x 704 gives 264 x 176.
QSize presetThumbCalculSize(int w0, int h0);

/// What a batch reads, all of it its own.
struct PresetThumbJob {
    struct Preset {
        QString label;
        int method = 0;
        QByteArray record;  ///< a private copy of the preset's 240-byte record
    };
    std::vector<Preset> presets;  ///< in the column's order
    int w0 = 0, h0 = 0;           ///< the largest preview size: the sources' size
    QSize fullSize;  ///< the photos' size, whose rendering the pictures stand for (empty: theirs)
    int spp = 0;     ///< samples per pixel of the photos and the pictures
    int photoCount = 0;
    int threads = 0;      ///< handed to the dispatcher (0 to 32; the window gives 2 at most)
    QByteArray hdrImage;  ///< the preview PlanarRgbeImage, w0 x h0 x 4 bytes
    QByteArray photos;    ///< photoCount aligned 8-bit photos, one after another
    /// The preview's GhostMask of w0 x h0 bits when the fusion preview uses one, else null:
    /// the fusion pictures then fill its moving areas from referencePhoto, as the saved
    /// picture does.
    QByteArray ghostMask;
    int referencePhoto = 0;  ///< see Fusion::referencePhoto
};

/// One computed picture: W x H pixels of spp 8-bit samples, rows W x spp bytes.
struct PresetThumbPicture {
    size_t index = 0;  ///< the preset's place in PresetThumbJob::presets
    QByteArray pixels;
    int width = 0, height = 0, spp = 0;
};

/// One preset rendered from source (a copy is handed to the dispatcher; record is copied as
/// well, so neither changes): the buffers and arguments of its method (1 to 4 read a
/// PlanarRgbeImage of W x H, 10 and 15 photoCount photos of W x H x spp bytes). The W x H x
/// spp picture, or null for another method, a dispatcher result of 0 or below, or memory that
/// cannot be had.
QByteArray hdrProcessedImageForMethod(int method, const QByteArray& record, const uint8_t* source,
                                      size_t sourceBytes, int width, int height, int spp,
                                      int photoCount, int threads, const HdrProcessFn& process);

/// The batch's body, on the calling thread: the tone-mapping source, the presets of methods
/// up to 9 in order, then (with two photos or more) the fusion source and the presets of
/// methods 10 and 15 (with the job's ghost mask, decimated as the photos are). stop is read
/// before each preset. deliver gets each picture that could be computed. A source that cannot
/// be had (short, too small, no memory) ends the batch.
void calculateThumbImages(const PresetThumbJob& job, const std::atomic<bool>& stop,
                          const std::function<void(PresetThumbPicture)>& deliver,
                          const HdrProcessFn& process);

/// A batch on a thread of its own, owned by the step-2 controller.
///
/// Threads: made, stopped and destroyed on the GUI thread; each picture and the end are
/// queued to receiver (dropped once receiver is gone), in the order they are made.
class PresetThumbBatch {
  public:
    using Picture = std::function<void(PresetThumbPicture)>;
    using Ended = std::function<void()>;

    /// Starts the batch. Throws std::system_error when the thread cannot start.
    PresetThumbBatch(PresetThumbJob job, HdrProcessFn process, QObject* receiver, Picture picture,
                     Ended ended);
    /// Stops the batch and waits for it: at most the preset being rendered.
    ~PresetThumbBatch();
    PresetThumbBatch(const PresetThumbBatch&) = delete;
    PresetThumbBatch& operator=(const PresetThumbBatch&) = delete;

    /// The batch renders no further preset.
    void requestStop() { m_stop.store(true); }

  private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace adjust
