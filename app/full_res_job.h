// The full-size worker as values: what it is handed when step 2 is accepted (moved into its
// thread), the pass it runs, and what it hands back to the GUI thread. While it runs, the
// worker reads only its own input and writes only its own result and the job document, which
// the GUI thread leaves alone until the result arrives.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include "app/job.h"

class LVHdrImageDocument;

namespace platform {
class ExclusiveFile;
}

/// The temporary file of aligned photos, written on a thread of its own that holds the photos
/// until they are on disk. Whoever comes next on the GUI thread records it in the document (or
/// logs its failure); destroying it waits for the write, and an unrecorded file goes with it.
struct AlignedPhotosWrite {
    std::thread thread;
    std::unique_ptr<platform::ExclusiveFile> file;  ///< set once the photos were written whole
    bool fusion = false;                            ///< written by fusion (for the log line)
    int count = 0;                                  ///< photos in the file (for the log line)

    /// Starts writing photos to a new file in calls.dumpFolder through calls.writeDump; with
    /// no photos (or without a document to record it), nothing is written.
    static std::unique_ptr<AlignedPhotosWrite> start(QByteArray photos, bool fusion, int count,
                                                     const JobCalls& calls, bool write);
    /// Waits for the write to end.
    void wait();
    ~AlignedPhotosWrite();
};

/// What the worker is handed, moved into its thread.
struct FullResInput {
    JobInputs job;     ///< the photos, settings and records frozen at Next
    MergeState state;  ///< the current image and the job's flags as the pass starts
    int method = 0;    ///< the method chosen in step 2
    QByteArray param;  ///< its settings record (null: the method's defaults)
    bool needLoadAndAlignAtFullRes = true;  ///< load (and align) the photos at full size
    bool needNR = true;                     ///< reduce their noise before merging
    QByteArray mergedHdrData;               ///< the full-size HDR image reused, or null
    QList<QByteArray> selectedSourceOrig;   ///< the photos read back from the temporary file
    JobCalls calls;
    /// Loads one photo at full size (upright, 8-bit, grey as three samples).
    std::function<QVariantMap(const QString& path)> loadPhoto;
    /// Where the worker's progress reports come from (the step-1 controller): never read.
    const void* reportSender = nullptr;
    LVHdrImageDocument* document = nullptr;  ///< the job document, made before the worker
};

/// What the worker hands back to the GUI thread.
struct FullResResult {
    int failure = 0;   ///< 0, or the worker's failure code (lv_fullres::Failure)
    MergeState state;  ///< the current image (the aligned size), the flags, the base photo
    int bpsOut = 8;    ///< bits per output sample: 16 once processing began
    std::unique_ptr<AlignedPhotosWrite> dump;  ///< the temporary file started or written
    bool dumpDone = false;                     ///< written already (before the render)
};

/// One full-size pass: loading, then fusion, or merge and tone mapping, into the document's
/// finished image. Runs on the worker thread; touches no widget and no controller.
class FullResJob {
  public:
    explicit FullResJob(FullResInput input);
    FullResResult run();

  private:
    struct Loaded;
    void postReport(const QString& text, const QString& description) const;
    void loadPhotos();
    Loaded loadOne(const QString& path, bool reduce) const;
    std::vector<char> photosToReduceAtLoad() const;
    QByteArray dims() const;
    QByteArray ghostMask(const QByteArray& photos, int n);
    QByteArray fuse();
    QByteArray mergeAndToneMap();
    QByteArray toneMap(const QByteArray& hdr);
    void noteRendererResult(const QByteArray& finished, int rendererCode);
    void queueDump(QByteArray photos, bool fusion, int n);
    void recordFinishedImage(const QByteArray& finished);

    FullResInput m_in;
    FullResResult m_out;
    QList<QByteArray> m_photos;
    QByteArray m_photosToDump;
};
