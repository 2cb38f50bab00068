// A decoded image as the image decoder hands it over: size, sample layout, the pixels and the
// embedded ICC profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <QByteArray>

namespace platform {

/// One bitmap representation of a decoded file. Rows are stored top first and without padding
/// (bytesPerRow = width x bitsPerPixel / 8); 16-bit samples are in the machine's byte order.
/// Copies share the pixels (they are reference-counted, not copied); the pixel memory is large
/// and comes from the work allocator, so that huge pages spare the cost of fresh memory.
///
/// Threads: a bitmap may be read from any thread; it is filled by one.
class Bitmap {
  public:
    /// The null bitmap: no pixels, every size 0.
    Bitmap() = default;

    /// A bitmap of uninitialised pixels. width and height from 1 on, samplesPerPixel 1 to 4,
    /// bitsPerSample 8 or 16; hasAlpha marks the first (alphaFirst) or last sample as alpha.
    /// Returns: the null bitmap when an argument is out of range, the size overflows or the
    ///          memory cannot be had.
    static Bitmap allocate(int width, int height, int samplesPerPixel, int bitsPerSample,
                           bool hasAlpha = false, bool alphaFirst = false);

    bool isNull() const { return !m_pixels; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int samplesPerPixel() const { return m_samplesPerPixel; }
    int bitsPerSample() const { return m_bitsPerSample; }
    int bitsPerPixel() const { return m_samplesPerPixel * m_bitsPerSample; }
    size_t bytesPerRow() const { return m_bytesPerRow; }
    bool hasAlpha() const { return m_hasAlpha; }
    /// Whether the alpha sample precedes the colour samples (false when there is no alpha).
    bool alphaFirst() const { return m_alphaFirst; }
    /// Pixel count, in 64 bits.
    int64_t area() const { return int64_t(m_width) * m_height; }

    /// The pixels: height rows of bytesPerRow bytes.
    const uint8_t* pixels() const { return m_pixels.get(); }
    /// The same for the code that fills a new bitmap; copies see the change.
    uint8_t* bits() { return m_pixels.get(); }
    size_t byteCount() const { return m_bytesPerRow * size_t(m_height); }
    const uint8_t* row(int y) const { return m_pixels.get() + m_bytesPerRow * size_t(y); }
    uint8_t* row(int y) { return m_pixels.get() + m_bytesPerRow * size_t(y); }

    /// The embedded ICC profile, empty when the file carried none.
    const QByteArray& iccProfile() const { return m_iccProfile; }
    void setIccProfile(const QByteArray& profile) { m_iccProfile = profile; }

  private:
    std::shared_ptr<uint8_t> m_pixels;
    int m_width = 0;
    int m_height = 0;
    int m_samplesPerPixel = 0;
    int m_bitsPerSample = 0;
    size_t m_bytesPerRow = 0;
    bool m_hasAlpha = false;
    bool m_alphaFirst = false;
    QByteArray m_iccProfile;
};

}  // namespace platform
