// The job document. Its geometry is a set of 32-bit members that the workflow reads and writes
// through ImageInfosDico snapshots; its buffers are implicitly shared byte arrays. The one
// resource it owns outside memory is the temporary file of aligned full-size photos, which
// nothing else knows of: the document removes it when it lets go of its path, on release or
// when the path is replaced.
#include "objects/app/lv_hdr_image_document.h"

#include <QFile>

#include "objects/app/dictionary_numbers.h"
#include "platform/diagnostics.h"

namespace {

const QString kLogCategory = QStringLiteral("document");

// Removes the one name path (a link there, not what it points to). A failure leaves the file
// and is only logged: the document reports nothing to the user.
void removeTemporaryFile(const QString& path) {
    if (!QFile::remove(path))
        platform::logMessage(
            kLogCategory,
            QStringLiteral("Tried but failed to remove temporary file: %1").arg(path));
}

}  // namespace

LVHdrImageDocument::LVHdrImageDocument() = default;

LVHdrImageDocument::~LVHdrImageDocument() {
    // The preview buffers go first, then the temporary file, then the full-size buffers.
    m_metadataDico.clear();
    m_alignedPhotosForPreview.clear();
    m_mergedHdrForPreview.clear();
    m_ghostMasksForPreview.clear();
    if (!m_sourcePhotosDumpPath.isEmpty()) removeTemporaryFile(m_sourcePhotosDumpPath);
    m_sourcePhotosDumpPath.clear();
    m_mergedHdrFullRes.clear();
    m_ghostMasksFullRes.clear();
    m_finalImageFullRes.clear();
    m_hslMap.clear();
    m_savePath.clear();
}

QVariantMap LVHdrImageDocument::getLVImageInfosDico() const {
    QVariantMap infos{{kSamplesPerPixel, m_sppImage},
                      {kBitsPerSampleOrig, m_bpsIn},
                      {kBitsPerSampleFinal, m_bpsOut},
                      {kCountSourcePhotos, m_cntSourcePhotos}};
    const auto addSize = [&infos](const char* key, int32_t value) {
        if (value > 0) infos.insert(QString::fromLatin1(key), value);
    };
    addSize(kWidthOrigUncropped, m_wOrigUncropped);
    addSize(kHeightOrigUncropped, m_hOrigUncropped);
    addSize(kWidthFullRes, m_wFullResImage);
    addSize(kHeightFullRes, m_hFullResImage);
    addSize(kRowFullRes, m_rowFullResImage);
    addSize(kWidthPreview, m_wPreview);
    addSize(kHeightPreview, m_hPreview);
    return infos;
}

void LVHdrImageDocument::setLVImageInfosFrom(const QVariantMap& infos) {
    const struct {
        const char* key;
        int32_t* member;
    } fields[] = {
        {kWidthOrigUncropped, &m_wOrigUncropped},
        {kHeightOrigUncropped, &m_hOrigUncropped},
        {kWidthFullRes, &m_wFullResImage},
        {kHeightFullRes, &m_hFullResImage},
        {kRowFullRes, &m_rowFullResImage},
        {kSamplesPerPixel, &m_sppImage},
        {kBitsPerSampleOrig, &m_bpsIn},
        {kBitsPerSampleFinal, &m_bpsOut},
        {kCountSourcePhotos, &m_cntSourcePhotos},
        {kWidthPreview, &m_wPreview},
        {kHeightPreview, &m_hPreview},
    };
    for (const auto& field : fields)
        if (const std::optional<int32_t> value = lv_objects::int32_for_key(infos, field.key))
            *field.member = *value;
}

void LVHdrImageDocument::setSourcePhotosDumpPath(const QString& path) {
    if (path == m_sourcePhotosDumpPath) return;
    const QString replaced = m_sourcePhotosDumpPath;
    m_sourcePhotosDumpPath = path;
    if (!replaced.isEmpty()) removeTemporaryFile(replaced);
}
