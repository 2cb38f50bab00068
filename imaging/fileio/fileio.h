// lv_fileio: headers, ICC profiles and metadata of TIFF, JPEG and PSD photos.
// Plain functions over paths and caller-owned buffers; no state survives a call, so every
// function here may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

/// Geometry and profile facts of one image file: 13 signed 32-bit words, zero-filled by the
/// caller. What each word means depends on who fills it:
///   word  TIFF reader          PSD reader              JPEG reader          writers
///   0     ImageWidth           width                   width                width
///   1     ImageLength          height                  height               height
///   2     BitsPerSample[0]     bits per channel        output components    samples per pixel
///   3     SamplesPerPixel      channels                8                    bits per sample
///   4     XResolution (int)    horizontal resolution   X density            resolution (dpi)
///   5     StripOffsets field   vertical resolution     Y density            Y density (JPEG)
///   6     ICC profile length   ICC resource size       ICC total length     ICC length
///   7     RowsPerStrip         end of resources        -                    16-to-8 flag
///   8     StripByteCounts      EXIF resource data pos  -                    -
///   9     PlanarConfiguration  -                       -                    DNG flag (TIFF)
///   10    Orientation          -                       -                    orientation
///   11    Compression          -                       -                    -
///   12    SampleFormat[0]      -                       -                    -
struct ImageFileInfo {
    int32_t words[13] = {};
};
static_assert(sizeof(ImageFileInfo) == 52);

/// Largest embedded ICC profile the readers report; a larger one counts as absent.
inline constexpr size_t kMaxIccProfileBytes = size_t(16) << 20;

/// Reads the TIFF header and walks the whole IFD chain (main image first, then e.g. the
/// thumbnail IFD); a word is written only while it is still 0, so the first IFD that holds a
/// tag wins and later IFDs fill gaps. Sub-IFDs are not followed. A chain that loops back ends
/// at the first IFD already read, and at most 256 IFDs are read.
/// @param path  file to read (opened read-only).
/// @param info  zero-filled record; words 0-12 as in the table above.
/// Returns: 1 big-endian ("MM"), 2 little-endian ("II"); -1 cannot open; -2 no byte-order
///          mark; -3 the number after the mark is not 42.
int getTiffInfo(const char* path, ImageFileInfo* info);

/// Copies the ICC profile (tag 34675) of a TIFF: the same entry whose count getTiffInfo
/// reports in word 6.
/// @param buf       output, capacity bytes, caller-owned.
/// Returns: the profile length copied; 0 when there is none, its count is 0 or above 16 MiB,
///          it does not lie inside the file, or it does not fit capacity (nothing is copied);
///          -1 cannot open; -3 the number after the mark is not 42 (a file without a byte-order
///          mark gives 0).
int tif_profile(const char* path, uint8_t* buf, size_t capacity);

/// Reads the PSD/PSB header and walks the image resources: 1005 (resolution) fills words 4
/// and 5, 1039 (ICC, the first one) word 6, 1058 (EXIF) word 8.
/// Returns: the position where the image-resources section ends (also word 7); -1 cannot open
///          or read (also when the resources section runs past the end of the file); -2 the
///          signature is not "8BPS"; -3 fewer than 3 channels or a colour mode other than RGB.
int getPsdInfo(const char* path, ImageFileInfo* info);

/// Copies the ICC profile of a PSD (the first resource 1039).
/// Returns: the profile length copied; 0 when the resource is empty, above 16 MiB, not inside
///          the file or larger than capacity; -1 cannot open or read, or no resource 1039;
///          -2 signature; -3 fewer than 3 channels or not RGB.
int psd_profile(const char* path, uint8_t* buf, size_t capacity);

/// Largest width or height load_psd accepts from a PSD file and from a PSB file.
inline constexpr size_t kMaxPsdSide = 30000;
inline constexpr size_t kMaxPsbSide = 300000;

/// Reads the merged image of a PSD/PSB file that getPsdInfo accepted: the first three
/// channels (alpha and further channels are never decoded).
/// @param order      above 0: red, green, blue; 0 or less: blue, green, red.
/// @param info       read only: words 0 width, 1 height, 2 bits (8, 16 or 32), 3 channels,
///                   7 the end of the image resources, 10 the length form (64 PSB, else PSD).
/// @param rowLength  8/16 bits: output row in samples; above 3 x width each row is padded to
///                   it (the padding is left untouched), else rows are 3 x width samples.
/// @param pixels     caller-owned: height rows of interleaved 8-bit or native 16-bit samples;
///                   for 32 bits a PlanarRgbeImage of width x height x 4 bytes, each value
///                   decoded by m_order2float and encoded by rgbe_encode_floored.
/// Returns: the height; -1 bits not 8/16/32, a side below 1 or above kMaxPsdSide
///          (kMaxPsbSide for PSB), fewer than 3 channels, the file cannot be opened, a seek
///          fails ("load_psd fseek %d failed \n"), no image data, or raw planes that the
///          rest of the file cannot hold; -2 a compression code other than 0 and 1
///          ("load_psd compression %d not supported\n"), or PackBits in a 32-bit file
///          ("load_psd rle %d not supported for 32-bit PSD\n"); -3 PackBits data that run
///          past a plane or end before the third plane is full; -4 out of memory. The 8/16-bit
///          output is written only once all three planes are read; a 32-bit read that fails
///          may leave the rows before the failure written.
int load_psd(int order, const char* path, const ImageFileInfo* info, int rowLength, void* pixels);

/// A 32-bit PSD sample: 4 big-endian bytes read as sign, 8-bit exponent field and 23-bit
/// fraction with an exponent bias of 128 (not IEEE's 127), so half the IEEE value; four zero
/// bytes give 0; exponent fields 0 and 255 decode like the others. 3F 80 00 00 gives 0.5.
float m_order2float(const uint8_t* bytes);

/// Quarter turn of an interleaved 8-bit image into rows of height x spp bytes, width rows
/// (output row i is source column i): orientation 6 clockwise, 5 counter-clockwise, any other
/// repeats source pixel (i, 0) along row i. Copies samples 0, (spp - 1) / 2 and spp - 1 of each
/// pixel; the others are not written. src and dst must not overlap.
/// Returns: width; 0 (nothing written) when width or height is below 1 or spp below 1.
int rotate_8bit(int orientation, int width, int height, int spp, const uint8_t* src, uint8_t* dst);

/// Reads a JPEG header through libjpeg: words 0, 1 (size), 2 (output components), 3 (8),
/// 4 and 5 (densities exactly as stored, whatever the unit) and, when the APP2 ICC chunks form
/// a complete profile, word 6 (its total length).
/// Returns: 8; -1 cannot open; -3 the JPEG library reported an error.
int infojpg(const char* path, ImageFileInfo* info);

/// Reassembles the ICC profile from the APP2 chunks of a JPEG in sequence order.
/// Returns: the profile length copied; 0 when the file has no complete profile or it does
///          not fit capacity; -1 cannot open; -3 library error.
int jpg_profile(const char* path, uint8_t* buf, size_t capacity);

/// Gamma of the first rTRC, gTRC or bTRC curve of an ICC profile: a one-entry curve gives its
/// u8Fixed8 value, anything else (a table, a parametric curve, a curve or tag position outside
/// the profile) 2.2.
/// @param profile  length bytes.
/// @param gamma    out; written unless the result is -1.
/// Returns: the scan position of the signature + 1, or the number of positions scanned when
///          there is none; -1 when the length stored in the profile differs from length.
int trc_from_profile(const uint8_t* profile, size_t length, float* gamma);

/// Finds a known colour-space name in the profile's text description ("desc" element); the
/// text is bounded by the profile.
/// @param name  out, 32 bytes, cleared first; not NUL-terminated when 32 bytes are copied.
/// Returns: 4 "sRGB", 9 "Adobe RGB", 12 "ProPhoto RGB", 32 (the first bytes of the text, at
///          most 32) for another name; -1 when the profile has no text description.
int get_profile_name(size_t length, const uint8_t* profile, char* name);

/// The next 2, 4 or 8 bytes of f as a big-endian number (2 bytes unsigned, 4 bytes signed);
/// -1 when the file ends first.
int32_t fget2m(FILE* f);
int32_t fget4m(FILE* f);
int64_t fget8m(FILE* f);

// ---------------------------------------------------------------------------------------------
// Camera raw files (through LibRaw)
//
// The probe identifies a raw file without decoding it; the converter decodes and processes it
// into 16-bit RGB. Each call owns its LibRaw object and its parser state, so probes and
// conversions of different files may run on different threads.

/// What the raw probe learns of one raw file: 72 signed 32-bit words, zero-filled by the caller.
///   0, 1    size of the picture a conversion produces (Fuji 45-degree geometry, quarter-turn
///           swap, pixel-aspect stretch); the converter overwrites them with what it wrote
///   2, 3    3 and 16; a preview conversion (type 2) reads them as its width and height
///   4, 5    width and height in sensor orientation (the converter may write a padded row
///           length into word 4)
///   6       32
///   7, 8    exposure time (s) and F-number, times 100000
///   9       ISO speed
///   10      1 when the camera's colour matrix is known, else 0; 45 for the cameras of the
///           45 rule (some early Canon EOS-1D and Phase One backs)
///   11      focal length (mm) times 100000
///   12      35 mm equivalent focal length (tag 41989), 0 when absent
///   13      focal-plane X resolution (tag 41486) times 100000, 0 when absent
///   14      focal-plane resolution unit (tag 41488), 0 when absent
///   15      raw bits per sample << 8 | raw samples per pixel | raw compression << 16
///   16, 17  byte offset and length of the embedded thumbnail, 0 when there is none
///   18      orientation: 0 none, 3 half turn, 5 quarter turn counter-clockwise, 6 clockwise
///   19      highlight clipping ratio (written by a conversion in highlight mode 100)
///   35-50   camera text "make model", 64 bytes, zero-padded, unterminated when full
///   51-55   capture date "YYYY:MM:DD HH:MM:SS" and a zero byte; 20 zero bytes without a date
///   56-71   lens name from a Canon maker note (tag 149), 64 bytes; zeros otherwise
struct RawInfo {
    int32_t words[72] = {};
};
static_assert(sizeof(RawInfo) == 288);

/// Output colour space: word 0 selects it on input (0 or less sRGB, 1 Adobe RGB (1998),
/// 2 ProPhoto RGB, 3 camera-native, 4 and above Adobe RGB); on output words 0-8 hold its
/// RGB-to-XYZ matrix row by row and words 9-11 its white point.
struct OutColorSpaceInfo {
    float words[12] = {};
};

/// Conversion request: word 0 the type (0, 1 linear, 2 8-bit preview, 10, 12, 22), word 1 the
/// output space (0 sRGB, 1 Adobe RGB, 2 ProPhoto RGB), word 2 a colour temperature in kelvin
/// (1 to 50000 applied, anything else keeps the camera's white balance), word 3 = 1 asks for
/// highlight mode 100 (not with types 2 and 22).
struct RawConvertOptions {
    int32_t words[4] = {};
};

/// Identifies a raw file (no pixel decoding) and fills its RawInfo and the chosen output
/// colour space. Logs two lines to stderr.
/// @param path  the raw file.
/// @param cs    word 0 selects the space on input; all 12 words are written on success.
/// @param info  zero-filled record; the words above are written on success.
/// Returns: 16 (bits per sample of a conversion); -1 the file cannot be opened (nothing
///          written); -2 no raw data found, -3 the file is too small for its sensor's raw
///          data (image data stripped or cut off) (only word 15 written for both).
int get_raw_info(const char* path, OutColorSpaceInfo* cs, RawInfo* info);

/// Logs the request to stdout and converts as raw_convert2 does; nThreads is not used.
int raw_convert(int nThreads, const char* path, const RawConvertOptions* options, RawInfo* info,
                int rowStride, int bgr, uint16_t* buf);

/// Decodes and processes a raw file into interleaved 16-bit RGB (or, for type 2, an 8-bit
/// preview of info words 2 x 3 pixels, packed rows of 3 bytes a pixel), in sensor
/// orientation, through the output curve of srgb_curve.
/// @param info       the probe's record; words 0, 1 (and 2, 3 for a preview) are rewritten
///                   with the size written, word 4 with a padded row length, word 19 with
///                   the highlight ratio of mode 100.
/// @param rowStride  0, a row length in samples (at least 3 x width), or -4 for rows padded
///                   to a multiple of 4 samples when the padding fits.
/// @param bgr        0 red first, non-zero blue first.
/// @param buf        caller-owned, 8 x max(word 0 x word 1, word 4 x word 5) bytes; nothing
///                   is ever written past that.
/// Returns: rows written (0 for an empty preview, the preview height for a preview without
///          width); on failure a negative code with buf untouched: LibRaw's own code when it
///          cannot open or unpack the file (LIBRAW_DATA_ERROR also when the file is too small
///          for its sensor's raw data), its processing failure from lv_raw_process, -100
///          when the processed image does not fit the buffer, -4 out of memory.
int raw_convert2(int nThreads, const char* path, const RawConvertOptions* options, RawInfo* info,
                 int rowStride, int bgr, uint16_t* buf);

/// Fills the 65536-entry output curve: linear for type 1, else the BT.709 transfer function.
/// The input scale is 65535, or 64000 when cameraModel is exactly "D2X".
/// @param cameraModel  the model as the identification names it (without the make); may be
///                     null.
void srgb_curve(uint16_t* curve, int convType, const char* cameraModel = nullptr);

/// XYZ (Y = 1) of the CIE daylight chromaticity at a colour temperature in kelvin; xyz is left
/// as it was when the chromaticity's y is 0.
void dclib_kelvin2XYZ(int kelvin, float* xyz);

// ---------------------------------------------------------------------------------------------
// Metadata reading: EXIF, GPS, IPTC and XMP blocks of TIFF, JPEG and PSD photos.

/// The reader record of getExifData: 368 bytes at fixed byte positions, cleared before
/// anything is read. Fields a photo lacks stay 0. Text fields are NUL-terminated.
struct ExifInfo {
    int32_t flag;        ///< no reader sets it
    float exposureTime;  ///< seconds: ExposureTime, else ShutterSpeedValue
    float fNumber;       ///< FNumber, else ApertureValue, else MaxApertureValue
    int32_t iso;         ///< ISOSpeedRatings, else ExposureIndex
    uint8_t unused16[4];
    float focalLength;        ///< mm
    int32_t focalLength35mm;  ///< FocalLengthIn35mmFilm
    float focalPlaneXResolution;
    int32_t focalPlaneResolutionUnit;
    char model[64];  ///< at most 63 characters
    uint8_t unused100;
    char dateTime[20];  ///< "year:month:day hour:minute:second"
    uint8_t unused121;
    char lens[64];  ///< aux:Lens of a JPEG's XMP block
    uint8_t unused186[2];
    int32_t thumbnailWidth;     ///< Photoshop thumbnail resource only
    int32_t thumbnailHeight;    ///< Photoshop thumbnail resource only
    int32_t thumbnailRowBytes;  ///< Photoshop thumbnail resource only
    int32_t thumbnailLength;    ///< bytes
    int32_t thumbnailPosition;  ///< in the file
    int32_t orientation;        ///< 1 to 8, 0 = none
    int32_t iptcLength;
    int32_t iptcPosition;
    int32_t xmpLength;
    int32_t xmpPosition;
    uint8_t unused228[36];
    char gpsLatitudeRef;  ///< 'N' or 'S'
    uint8_t pad265[3];
    int32_t gpsLatitude[6];  ///< degrees, minutes, seconds as numerator/denominator pairs
    char gpsLongitudeRef;    ///< 'E' or 'W'
    uint8_t pad293[3];
    int32_t gpsLongitude[6];
    char gpsAltitudeRef;  ///< 0 above, 1 below sea level
    uint8_t pad321[3];
    int32_t gpsAltitude[2];
    int32_t gpsTime[6];  ///< hours, minutes, seconds as pairs
    char gpsDate[11];    ///< "year:month:day"
    uint8_t pad367;
};
static_assert(sizeof(ExifInfo) == 368);
static_assert(offsetof(ExifInfo, model) == 36 && offsetof(ExifInfo, dateTime) == 101);
static_assert(offsetof(ExifInfo, lens) == 122 && offsetof(ExifInfo, thumbnailWidth) == 188);
static_assert(offsetof(ExifInfo, thumbnailLength) == 200 && offsetof(ExifInfo, xmpPosition) == 224);
static_assert(offsetof(ExifInfo, gpsLatitudeRef) == 264 && offsetof(ExifInfo, gpsLatitude) == 268);
static_assert(offsetof(ExifInfo, gpsLongitudeRef) == 292 &&
              offsetof(ExifInfo, gpsLongitude) == 296);
static_assert(offsetof(ExifInfo, gpsAltitudeRef) == 320 && offsetof(ExifInfo, gpsAltitude) == 324);
static_assert(offsetof(ExifInfo, gpsTime) == 332 && offsetof(ExifInfo, gpsDate) == 356);

/// One photo's exposure data, camera and block positions as it travels through the system:
/// 60 signed 32-bit words (240 bytes), zero-filled by its owner. Rationals are
/// numerator/denominator pairs; a field is present when both are above 0.
///   words 0,1 exposure time   2,3 F-number   4 EV x 1000 (0 here)   5 ISO   6 flag
///   7-9 0   10,11 focal length   12 35 mm focal length   13,14 focal-plane X resolution
///   15 resolution unit   16,17 thumbnail position and length   18,19 IPTC position and
///   length   20 orientation   21,22 XMP position and length
///   bytes 92-155 model, 156-175 capture date, 176-239 lens name
struct ExifBuf {
    int32_t words[23];
    char model[64];
    char date[20];
    char lens[64];
};
static_assert(sizeof(ExifBuf) == 240 && offsetof(ExifBuf, model) == 92);
static_assert(offsetof(ExifBuf, date) == 156 && offsetof(ExifBuf, lens) == 176);

/// The GPS position of one photo: 24 words (96 bytes), zero-filled by its owner. Words 0-5
/// latitude, 6-11 longitude (degrees, minutes, seconds as pairs, as stored in the file),
/// 12,13 altitude, 14-19 GPS time.
struct GpsBuf {
    int32_t words[20];
    char latitudeRef;
    char longitudeRef;
    char altitudeRef;
    char unused83;
    char date[11];
    char unused95;
};
static_assert(sizeof(GpsBuf) == 96 && offsetof(GpsBuf, latitudeRef) == 80);
static_assert(offsetof(GpsBuf, date) == 84);

/// The older reader record that bufFromExifInfo converts and initExifInfo clears: the first
/// 121 bytes as in ExifInfo, the thumbnail length and position at bytes 136 and 140.
struct OldExifInfo {
    int32_t flag;
    float exposureTime;
    float fNumber;
    int32_t iso;
    uint8_t unused16[4];
    float focalLength;
    int32_t focalLength35mm;
    float focalPlaneXResolution;
    int32_t focalPlaneResolutionUnit;
    char model[64];
    uint8_t unused100;
    char dateTime[20];
    uint8_t unused121[15];
    int32_t thumbnailLength;
    int32_t thumbnailPosition;
    int32_t unused144;
};
static_assert(sizeof(OldExifInfo) == 148 && offsetof(OldExifInfo, thumbnailLength) == 136);

/// Kinds of file getExifData reads.
enum ExifFileKind { kExifTiff = 0, kExifJpeg = 1, kExifPsd = 2 };

/// Reads the EXIF structure of a photo into info. JPEG: the first APP1 segment must be the
/// EXIF one; up to 10 segments after it are searched for an XMP APP1 (its aux:Lens fills the
/// lens; its position and length are kept only for a settings packet of method 1, 2, 3, 4,
/// 10, 11 or 15); then the first APP13 Photoshop segment is read. PSD: the EXIF resource
/// 1058. TIFF: the file itself. IFD0 to IFD2 are read (thumbnail tags in IFD1 and IFD2 only),
/// with the EXIF, GPS and (TIFF only) Photoshop tags. A thumbnail, IPTC or XMP block is
/// recorded only when it lies inside the file, else both its words stay 0.
/// @param kind  kExifTiff, kExifJpeg or kExifPsd.
/// @param info  cleared first; holds what was read before a failure.
/// Returns: 1 read; -1 cannot open, not a JPEG, a PSD read failure or no EXIF resource, "too
///          many padding bytes" or "invalid marker" (both printed to stderr); -2 no "II"/"MM"
///          where the TIFF structure should start, PSD signature, or a JPEG whose image data
///          or another APP1 comes before the EXIF one; -3 the number after the mark is not
///          42, or a PSD with fewer than 3 channels or not RGB; -10 a JPEG byte that should
///          open a marker is not 0xFF.
int getExifData(const char* path, int kind, ExifInfo* info);

/// Converts the reader record. Positive values v of 1 or more become (v x 100, 100), smaller
/// ones (100, 100 / v), computed in double precision from the float and clamped to int32;
/// 0, negative and non-finite values store nothing. Copies ISO, flag, 35 mm focal length,
/// unit, block positions and lengths, orientation, model, date and lens, and the GPS fields.
/// Returns: word 0 of exif (0 when a pointer is null).
int metadataBufFromExifInfo(const ExifInfo* info, ExifBuf* exif, GpsBuf* gps);

/// The same conversion with 100000 in place of 100 from the older record, for words 0 to 3,
/// 5, 6, 10 to 15, the thumbnail (17 length, 16 position), the model and the date.
/// Returns: word 0 of exif.
int bufFromExifInfo(const OldExifInfo* info, ExifBuf* exif);

/// Relative exposure of a record: t = word 0 / word 1 (0 when word 1 is 0); when words 2, 3
/// and 5 are above 0, t x ISO / N^2 with N = word 2 / word 3.
/// Returns: 1 when the value is above 0, else 0.
int relativeEVfromExifBuf(const ExifBuf* exif, float* ev);

/// Clears the whole record, as getExifData does.
void init_exifInfo(ExifInfo* info);
/// Clears bytes 0 to 39 and 124 to 147 of the older record.
void initExifInfo(OldExifInfo* info);

/// Reads the IPTC block of a photo.
/// @param length, position  words 19 and 18 of its ExifBuf.
/// @param out  length bytes (the caller allocates one more, zero-filled).
/// Returns: length when the whole block was read and begins with 0x1C; -2 it does not begin
///          with 0x1C; -1 cannot open, or fewer bytes read; 0 when position + length is not
///          below the file size (also for a negative position or a length under 1).
int read_iptc(const char* path, int length, int position, uint8_t* out);

/// Reads an XMP block and asks the settings parser for its method.
/// @param out  length + 1 zero-filled bytes.
/// Returns: the packet's method id (the parser's mode -1: -5 without a method tag, 0 without
///          the settings namespace); 0 when position + length is not below the file size;
///          -1 cannot open or read.
int extract_xmp(const char* path, int length, int position, char* out);

/// Seconds from a capture date "%d:%d:%d %d:%d:%d" (local time) to the calendar time t.
/// Returns: 1 and *seconds; -1 the text does not hold six such numbers; -2 the date cannot
///          be converted.
int time_from_datetime(const char* text, time_t t, double* seconds);

/// The next 2 or 4 bytes of f, little-endian when order is 0x4949 ("II"), else big-endian
/// (2 bytes unsigned, 4 bytes signed); -1 when the file ends first.
int32_t fgetmi2(FILE* f, int order);
int32_t fgetmi4(FILE* f, int order);
/// The next 2 or 4 bytes of f, big-endian, as fget2m and fget4m.
int32_t fgetm2(FILE* f);
int32_t fgetm4(FILE* f);

/// State of the older EXIF block parser (getExifTags, get_meta_data): one per call.
struct ExifTagState {
    int32_t numExposure, denExposure;
    float shutter;  ///< seconds, from ShutterSpeedValue
    int32_t numAperture, denAperture;
    int32_t iso;
    int32_t numFocal, denFocal;
    int32_t focal35;
    int32_t numFPX, denFPX;
    int32_t fpUnit;
    int32_t thumb_offset, thumb_datalen;
    char model[64];      ///< at most 63 characters
    char date_time[20];  ///< at most 19 characters
};

/// Reads the entries of one IFD of a TIFF structure held in memory into state. Values are read
/// only where they lie inside tiff; model and date are cut to 63 and 19 characters.
/// @param position  of the IFD in tiff.
/// @param cntDir    its entry count.
/// @param ordre     1 big-endian, 0 little-endian.
/// Returns: the EXIF sub-IFD position when the IFD holds tag 34665, else 0.
int getExifTags(int64_t position, const uint8_t* tiff, size_t tiffLength, int cntDir, int ordre,
                ExifTagState* state);

/// The older parser: turns a TIFF structure, or a JPEG APP1 EXIF segment, held in memory into
/// an ExifBuf (words 0-3, 5, 10-17, model and date; word 16 the thumbnail's position in data,
/// recorded only when the thumbnail lies inside data).
/// @param exifHeaderOk  out (may be null): false when the segment's "Exif" identifier is wrong;
///                      the structure after it is parsed all the same.
/// Returns: 1 when a TIFF structure was parsed, 0 when there is none (exif all 0).
int get_meta_data(const uint8_t* data, size_t length, ExifBuf* exif, bool* exifHeaderOk);

// ---------------------------------------------------------------------------------------------
// Metadata writing: the EXIF and GPS directories that the TIFF and JPEG writers embed.

/// Decides which EXIF and GPS tags an ExifBuf and a GpsBuf give and how many bytes they take,
/// and names the camera's maker from the model's prefix (a later match of the prefix table
/// wins; no match leaves maker empty). Text lengths count the terminating zero and are 0 for
/// an empty text; a 64-character model or lens (no zero) counts as 63, a 20-character date as
/// 21. Only the record fields are read.
/// @param exif, gps    the records (null reads as all zero).
/// @param exifEntries  out: EXIF entries (ExposureTime, FNumber, ISO, DateTimeOriginal,
///                     FocalLength); exifBytes out: their data bytes.
/// @param gpsEntries   out: GPS entries, GPSVersionID included when any other is present;
///                     gpsBytes out: their data bytes.
/// @param maker        out, 64 bytes, cleared first.
/// Returns: exif entries + gps entries.
int get_exif_count(const ExifBuf* exif, int* exifEntries, int* exifBytes, const GpsBuf* gps,
                   int* gpsEntries, int* gpsBytes, int* modelLength, int* makerLength,
                   int* dateLength, int* gpsDateLength, int* lensLength, char* maker);

/// Length of the EXIF block write_exif_buf makes from get_exif_count's results:
/// 14 + 12 x IFD0 entries + maker + model + (EXIF: 6 + 12 x entries + bytes) + (GPS: the same).
/// Returns: 0 when there is nothing to write.
int64_t exif_buf_length(int exifEntries, int exifBytes, int gpsEntries, int gpsBytes,
                        int modelLength, int makerLength);

/// Builds the little-endian TIFF block of a JPEG's APP1 EXIF segment: IFD0 with Make, Model,
/// Orientation (1 to 8, else 1), ExifIFD and GPSInfo, then the maker and model texts, the EXIF
/// directory and the GPS directory with their data.
/// @param exifEntries ... gpsDateLength  get_exif_count's results for exif and gps; counts
///                    that the records do not give are refused (-1) rather than trusted.
/// @param out         zero-filled, exif_buf_length(...) bytes (26 for an orientation alone).
/// Returns: the block length; -1 when there is neither maker, model, EXIF nor GPS entry nor an
///          orientation of 2 to 8, or the counts do not match the records (nothing is
///          written).
int write_exif_buf(int exifEntries, int exifBytes, int gpsEntries, int gpsBytes, int modelLength,
                   int makerLength, int dateLength, int gpsDateLength, int orientation,
                   const ExifBuf* exif, const GpsBuf* gps, const char* maker, uint8_t* out);

/// Inserts a Keywords dataset (2:25) into an IPTC block: after the last Keywords dataset, else
/// after the last dataset of record 2 (or the first dataset); into an empty block after a new
/// record-version dataset (2:00, value 2, 0).
/// @param out  length + keywordLength + 5 bytes (+ 7 when length is 0).
/// Returns: the position of the inserted dataset; -1 when a dataset runs past the block's end,
///          the keyword is longer than 65535 bytes, or an argument is negative or null.
int add_iptc_keyword(int length, const uint8_t* iptc, int keywordLength, const char* keyword,
                     uint8_t* out);

// ---------------------------------------------------------------------------------------------
// TIFF writer

struct MethodSettings;

/// Writes a little-endian, uncompressed, single-strip TIFF: header, the pixels, then the IFD
/// (entries in a fixed order, not sorted by tag) and its data: resolution, maker and model,
/// the ICC profile (only an RGB one, or one under 21 bytes), the settings XMP packet, the
/// IPTC block, and EXIF and GPS sub-IFDs; optionally a linear DNG. The file is written beside
/// path and renamed over it only when complete: a failure leaves path as it was.
/// @param pixels     interleaved samples, rows one after another.
/// @param info       words 0 width, 1 height (1 to 65535), 2 samples per pixel (1 to 4; 2 and
///                   4 lose their last sample), 3 output format (8, 16, 32 float, 3216 16-bit
///                   samples marked float), 4 resolution (dpi), 6 ICC length, 7 16-to-8 flag
///                   (1: 16-bit input narrowed to its high byte; needs format 8), 9 DNG flag,
///                   10 orientation (1 to 8, else 1).
/// @param rowLength  bytes from one input row to the next at the output sample size; with the
///                   16-to-8 flag, in 16-bit samples. At least one row.
/// @param icc        word 6 bytes.
/// @param exif, gps  the base photo's records (may be null).
/// @param iptcLength, iptc  the IPTC block; 0 = none.
/// @param method     rendering method of the settings packet; 0 = none (nor with settings
///                   null).
/// @param xmpLength, xmp  an XMP text kept unchanged when it holds a settings packet of
///                   method 1, 2, 3, 4, 10, 11 or 15 or when method is 0; 0 = none.
/// @param path       output file.
/// Returns: the rows written (the height); -1 the file cannot be created ("Could not open for
///          writing file:  <path>" on stderr) or the metadata cannot be allocated; -2 the
///          header cannot be written; -3 a pixel row cannot be written; -12 the metadata
///          block or the finished file cannot be written; -5 sizes the format cannot hold or
///          that do not fit together (a side outside 1 to 65535, samples outside 1 to 4,
///          another format code, a row length under one row, a file past 4 GiB): nothing is
///          created.
int buf2tif(const void* pixels, const ImageFileInfo* info, int rowLength, const uint8_t* icc,
            const ExifBuf* exif, const GpsBuf* gps, int iptcLength, const uint8_t* iptc, int method,
            const MethodSettings* settings, int xmpLength, const char* xmp, const char* path);

/// Finds a tag in a little-endian TIFF, walking the IFD chain from the file's start (a chain
/// that loops ends the walk, as does the 256th IFD).
/// @param count, value  out: the entry's count and value (the first SHORT for SHORT x 1 or 2,
///                      else the 32-bit field).
/// Returns: the position of the 12-byte entry; -1 not found (the chain ended); -2 not "II"
///          and 42, or an IFD without entries; -3 an IFD position outside the file.
int64_t get_tif_tag(FILE* f, int tag, uint32_t* count, uint32_t* value);

/// Replaces the ICC profile of a little-endian TIFF: the profile is appended and the profile
/// entry pointed at it. The new file is written beside path and renamed over it.
/// Returns: length; 0 the file has no profile entry; -1 cannot open (the reason on stderr),
///          or a length under 1; -2 a write failed; -5 the result would pass 4 GiB.
int update_tif_profile(int length, const uint8_t* profile, const char* path);

/// Reads an array of 32-bit offsets (strip offsets) in the byte order of the file's header.
/// @param count  values wanted; 1 or less: the single value is position itself.
/// Returns: the values read (fewer when the array runs past the end of the file); -1 cannot
///          open ("can't open <path>" on stderr); -2 no TIFF header ("II"/"MM" and 42).
int arr_from_tiffOffset(const char* path, int count, uint32_t position, uint32_t* out);

/// Reads the rows of one band from an uncompressed, chunky, stripped TIFF into out (rows
/// packed, 8-bit bytes or 16-bit native samples).
/// @param stripOffsets  ceil(imageHeight / rowsPerStrip) positions; never indexed past.
/// @param byteOrder     1 big-endian, 2 little-endian (16-bit samples).
/// Returns: the rows read from the last strip; 0 for rows per strip below 1, a band outside
///          the strips or nothing to read; -index of the row in its strip whose read failed
///          ("fread failed for row: <index>" on stderr); -1 cannot open.
int read_strip_tif(const char* path, int band, int bandHeight, int width, int rowsWanted,
                   int samplesPerPixel, int bitsPerSample, int rowsPerStrip, int imageHeight,
                   const uint32_t* stripOffsets, int byteOrder, void* out);

// ---------------------------------------------------------------------------------------------
// JPEG writing and embedded thumbnails (through libjpeg)

/// Largest decoded thumbnail (width x height x components) the thumbnail decoder accepts.
inline constexpr uint64_t kMaxThumbnailBytes = uint64_t(256) << 20;

/// Saves a picture as a baseline JPEG with its metadata, in this marker order: JFIF APP0
/// (density unit dpi, X and Y densities from words 4 and 5), APP1 EXIF (the base photo's
/// exposure, camera, date and GPS data, orientation from word 10; only when there is any),
/// APP13 IPTC, APP1 XMP (the settings packet, when a method or a lens name is given), APP2
/// ICC chunks of at most 65519 bytes, then the frame. A block that no marker can hold (IPTC
/// or XMP over 65533 bytes of segment data, a profile of more than 255 chunks) is left out
/// with a line on stderr and the save goes on. The file is written beside path and renamed
/// over it on success, so a failed save leaves path as it was.
/// @param quality    passed to the library as it is (baseline forced).
/// @param info       words 0 width, 1 height, 2 samples per pixel (1 grey, 3 RGB; others
///                   are refused by the library), 4 and 5 densities, 6 profile length,
///                   7 the 16-to-8 flag (1: pixels are 16-bit samples, the high byte is
///                   written), 10 orientation.
/// @param rowLength  samples of one row (width x samples per pixel); the input advances by
///                   that many samples per row.
/// @param profile    word 6 bytes (may be null when word 6 is 0).
/// @param exif, gps  the base photo's records (either may be null: nothing of it is written).
/// @param iptc       iptcLength bytes of IPTC records.
/// @param method     the rendering method; 0 or less writes no settings.
/// Returns: the rows written (the height); -1 the file cannot be created ("can't open %s\n"
///          on stderr) or put in place; -3 a library error ("jpeglib call from LVwritejpg
///          returned an error\n"); -4 out of memory.
int LVwritejpg(const char* path, int quality, const ImageFileInfo* info, int rowLength,
               const uint8_t* profile, const ExifBuf* exif, const GpsBuf* gps, int iptcLength,
               const uint8_t* iptc, int method, const MethodSettings* settings, const void* pixels);

/// Decodes an embedded JPEG thumbnail held in memory (hostile bytes: any failure gives -3).
/// @param mode        1 reads the header only; 2 decodes and trims dark bands; any other
///                    value decodes without trimming.
/// @param width       out: the width.
/// @param height      in: rows the output buffer holds (modes other than 1; never more rows
///                    are stored); out: mode 1 the image height, mode 2 the height left after
///                    trimming (unchanged when nothing is trimmed), other modes rows stored.
/// @param components  out: output components (1 grey, 3 colour, 4 four-component files).
/// @param rowHint     0 none; r > 0 stores rows of max(width x components, r) bytes with the
///                    first and last component of each pixel swapped.
/// @param out         height rows (modes other than 1).
/// Dark bands (mode 2): rows whose pixels all have first + middle + last component at most
/// 30. A top band, and a bottom band within the last top + 2 rows, are cut when together
/// below a quarter of the rows; the rows below the top band move to the start of out.
/// Returns: mode 1 the height; otherwise the bytes stored (rows x row length) before
///          trimming; -3 a library error, a truncated thumbnail or one whose decoded size
///          passes kMaxThumbnailBytes ("jpeglib call from lvread_jpg_thumbnail returned an
///          error\n"); -4 no memory for the row buffer.
int lvread_jpg_thumbnail(const uint8_t* data, size_t length, int mode, int* width, int* height,
                         int* components, int rowHint, uint8_t* out);

// Radiance files and the exchange with float data.
#include "imaging/fileio/radiance.h"
