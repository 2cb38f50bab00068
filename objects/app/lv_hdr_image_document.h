// LVHdrImageDocument: the job document that carries one bracketed set through the three steps:
// the image geometry of the job, every buffer one step hands to the next, the job's metadata
// and the temporary file of aligned full-size photos, which it deletes.
#pragma once

#include <cstdint>

#include <QByteArray>
#include <QString>
#include <QVariantMap>

/// The job document. The step-1 controller makes it at the job's first merge and keeps it until
/// the job ends, so it outlives every window that reads its buffers.
///
/// Buffers are QByteArray and QVariantMap values (implicitly shared): a setter keeps the new
/// value and lets go of the old one, a null value clears the member, and a getter hands out the
/// member without copying its bytes.
///
/// Threads: the document has no lock. The workflow's order keeps its writers apart: the main
/// thread writes it during the preview merge and step 3, the full-resolution worker between the
/// end of step 2 and the start of step 3, while the main thread leaves it alone; the step-2
/// window only reads it, on the main thread.
class LVHdrImageDocument {
  public:
    /// ImageInfosDico keys: numbers (int) for the members of the same meaning.
    static constexpr char kWidthOrigUncropped[] = "WidthOrigUncropped";
    static constexpr char kHeightOrigUncropped[] = "HeightOrigUncropped";
    static constexpr char kWidthFullRes[] = "WidthFullRes";
    static constexpr char kHeightFullRes[] = "HeightFullRes";
    static constexpr char kRowFullRes[] = "RowFullRes";  ///< samples a row of the finished image
    static constexpr char kSamplesPerPixel[] = "SamplesPerPixel";
    static constexpr char kBitsPerSampleOrig[] = "BitsPerSampleOrig";
    static constexpr char kBitsPerSampleFinal[] = "BitsPerSampleFinal";
    static constexpr char kCountSourcePhotos[] = "CountSourcePhotos";
    static constexpr char kWidthPreview[] = "WidthPreview";
    static constexpr char kHeightPreview[] = "HeightPreview";
    /// The one key of the metadata dictionary: the ICC profile of the first loaded photo that
    /// carries one (a QByteArray).
    static constexpr char kColorSyncProfileData[] = "ColorSyncProfileData";

    /// Three samples of 8 bits in and out; every other member 0 or empty.
    LVHdrImageDocument();
    /// Lets go of the buffers and removes the temporary file of aligned photos when a path is
    /// set; a removal that fails writes "Tried but failed to remove temporary file: <path>" to
    /// the log and leaves the file.
    ~LVHdrImageDocument();
    LVHdrImageDocument(const LVHdrImageDocument&) = delete;
    LVHdrImageDocument& operator=(const LVHdrImageDocument&) = delete;

    /// A new snapshot of the geometry: "SamplesPerPixel", "BitsPerSampleOrig",
    /// "BitsPerSampleFinal" and "CountSourcePhotos" always; the seven size keys only when
    /// their member is above 0 (no "WidthFullRes": no full-resolution pass has finished).
    QVariantMap getLVImageInfosDico() const;
    /// Stores the value of each of the eleven keys that infos holds; members of absent keys,
    /// and of keys whose value is not a number, keep their values. A fraction is cut toward
    /// zero, a value beyond the 32-bit range clamped to it. Sizes of 0 or below are stored
    /// (and then read back absent).
    void setLVImageInfosFrom(const QVariantMap& infos);

    const QVariantMap& getMetadataDico() const { return m_metadataDico; }
    void setMetadataDico(const QVariantMap& metadata) { m_metadataDico = metadata; }

    /// The aligned preview photos: CountSourcePhotos photos of WidthPreview x HeightPreview x
    /// SamplesPerPixel 8-bit samples, packed from the start; the buffer keeps the length of
    /// the photos as loaded, so after a cropping alignment it is longer than they are.
    const QByteArray& getAlignedPhotosForPreview() const { return m_alignedPhotosForPreview; }
    void setAlignedPhotosForPreview(const QByteArray& photos) {
        m_alignedPhotosForPreview = photos;
    }
    /// The merged HDR image at preview size (PlanarRgbeImage, 4 bytes a pixel).
    const QByteArray& getMergedHdrForPreview() const { return m_mergedHdrForPreview; }
    void setMergedHdrForPreview(const QByteArray& hdr) { m_mergedHdrForPreview = hdr; }
    /// The GhostMask of the aligned preview photos: (WidthPreview x HeightPreview >> 3) + 1
    /// bytes.
    const QByteArray& getGhostMasksForPreview() const { return m_ghostMasksForPreview; }
    void setGhostMasksForPreview(const QByteArray& masks) { m_ghostMasksForPreview = masks; }

    /// The temporary file of aligned full-size photos. Only the document knows the file, so
    /// when the path is replaced by another or cleared, the document removes the file it
    /// stops pointing at (a second full-size pass of the job writes a new one); setting the
    /// same path again removes nothing. A failed removal is logged as in the destructor.
    /// Removing a path removes that name only, never what a link there points to.
    const QString& getSourcePhotosDumpPath() const { return m_sourcePhotosDumpPath; }
    void setSourcePhotosDumpPath(const QString& path);

    /// The merged HDR image at full size (PlanarRgbeImage of WidthFullRes x HeightFullRes).
    const QByteArray& getMergedHdrFullRes() const { return m_mergedHdrFullRes; }
    void setMergedHdrFullRes(const QByteArray& hdr) { m_mergedHdrFullRes = hdr; }
    /// Full-size ghost masks; nothing in the workflow sets them.
    const QByteArray& getGhostMasksFullRes() const { return m_ghostMasksFullRes; }
    void setGhostMasksFullRes(const QByteArray& masks) { m_ghostMasksFullRes = masks; }
    /// The finished image: HeightFullRes rows of RowFullRes interleaved samples of
    /// BitsPerSampleFinal bits.
    const QByteArray& getFinalImageFullRes() const { return m_finalImageFullRes; }
    void setFinalImageFullRes(const QByteArray& image) { m_finalImageFullRes = image; }
    /// The colour map of step 3.
    const QByteArray& getHslMap() const { return m_hslMap; }
    void setHslMap(const QByteArray& map) { m_hslMap = map; }
    /// A save path; kept, never read.
    void setSavePath(const QString& path) { m_savePath = path; }

  private:
    // In the order of the job's geometry; see the key constants.
    int32_t m_wOrigUncropped = 0;
    int32_t m_hOrigUncropped = 0;
    int32_t m_wFullResImage = 0;
    int32_t m_hFullResImage = 0;
    int32_t m_rowFullResImage = 0;
    int32_t m_sppImage = 3;
    int32_t m_bpsIn = 8;
    int32_t m_bpsOut = 8;
    int32_t m_cntSourcePhotos = 0;
    int32_t m_wPreview = 0;
    int32_t m_hPreview = 0;
    QVariantMap m_metadataDico;
    QByteArray m_alignedPhotosForPreview;
    QByteArray m_mergedHdrForPreview;
    QByteArray m_ghostMasksForPreview;
    QString m_sourcePhotosDumpPath;
    QByteArray m_mergedHdrFullRes;
    QByteArray m_ghostMasksFullRes;
    QByteArray m_finalImageFullRes;
    QString m_savePath;
    QByteArray m_hslMap;
};
