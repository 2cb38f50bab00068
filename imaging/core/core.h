// lv_core: the records, progress contract, threading frame, work memory and HDR
// pixel format that every imaging operator shares.
//
// Every operator is a plain function over caller-owned buffers that returns an
// int (negative = failure, codes in imaging/core/status.h). Sizes and offsets
// are computed in size_t: a set of 19 photos of 50 MP overflows 32 bits.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include "imaging/core/status.h"

// ---------------------------------------------------------------------------
// Records

/// Geometry of one image, passed by value to the operators.
struct DimParams {
    int32_t width;     ///< pixels per row
    int32_t height;    ///< rows
    int32_t spp;       ///< samples per pixel
    int32_t bpsIn;     ///< bits per input sample: 8, 16, or 32 for a PlanarRgbeImage
    int32_t bpsOut;    ///< bits per output sample
    int32_t rowIn;     ///< input row length in samples (at least width x spp)
    int32_t rowOut;    ///< output row length in samples (at least width x spp)
    int32_t bgrOrder;  ///< 0: output channels in input order; non-zero: reversed (blue first)
    int32_t layout1;   ///< layout code; 0 in every record the system makes
    int32_t layout2;   ///< layout code; 0 in every record the system makes
};

/// How one run is carried out, passed by value to the operators.
struct OptimParams {
    int32_t nbProc;        ///< threads the operator may use (holders clamp it to 0..32)
    int32_t tempFileMode;  ///< 0: all work in memory; non-zero: spill work planes to tempPath*
    char* sourceFile;      ///< Radiance file read when an operator's input buffer is null
    char* tempPath1;       ///< temporary files of a spilling operator
    char* tempPath2;
    char* tempPath3;
    char* tempPath4;
    char* tempPath5;
    char* tempPath6;
    int32_t runMode;  ///< operator-specific mode word; 0 = ordinary run
};

/// Progress report: `stop` points at a flag that is 0 on entry (set it non-zero to
/// ask the operator to stop), `fraction` is the share of the operator's work done,
/// 0 to 1. Called on the thread that calls progress().
using ProgressCallback = void (*)(int32_t* stop, float fraction);

/// Head of every argument record handed to DivideWork; the caller's fields follow.
struct WorkRange {
    int32_t index;     ///< number of this copy, from 0
    int32_t onThread;  ///< 1: the copy runs on a thread of its own; 0: on the caller's thread
    int32_t first;     ///< first index to process
    int32_t end;       ///< one past the last index
};

/// Writes the defaults: width 0, height 0, spp 3, bpsIn 8, bpsOut 8, everything else 0.
void init_dim_param(DimParams* dim);

/// Writes 0 and null into every field.
void init_optim_param(OptimParams* optim);

/// Reports `fraction` (0 to 1) to fn.
/// Returns: 1 to go on (also when fn is null), 0 when fn asked to stop.
int progress(ProgressCallback fn, float fraction);

/// Seconds since `start` (whole seconds plus microseconds x 1e-6, in double
/// precision, returned as float).
float ElapsedTime(struct timeval start);

/// Prints the formatted text on the standard output and appends it to
/// $HOME/LVProfileLog.txt (opened and closed on every call). When HOME is unset or
/// the file cannot be opened, only the standard output gets the text.
void ProfileLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// a when a > b, else b.
float max(float a, float b);

/// a when a < b, else b.
float min(float a, float b);

// ---------------------------------------------------------------------------
// Row bands: the threading pattern of the operators
//
// A threaded operator comes as three functions: `foo_orig` works on a range of
// rows and is a pure function of it, `foo_threaded` is one band's body, and the
// splitter `foo(n, ...)` hands the bands to row_bands():
//
//     static int foo_orig(const uint8_t* in, uint8_t* out, const DimParams& dim, int rows);
//
//     static int foo_threaded(const FooArgs& a, const RowBand& b) {
//         const size_t first = size_t(b.firstRow);
//         return foo_orig(a.in + first * a.dim.rowIn, a.out + first * a.dim.rowOut,
//                         a.dim, b.rows);
//     }
//
//     int foo(int n, const uint8_t* in, uint8_t* out, DimParams dim) {
//         const FooArgs a{in, out, dim};
//         return row_bands(n, dim.height, [&](const RowBand& b) { return foo_threaded(a, b); });
//     }
//
// Operators whose filters read beyond the band widen it themselves from
// firstRow/rows; they read the margin and write only their own band.

/// Most threads an operator runs at once.
constexpr int kMaxThreads = 32;

/// One band of rows handed to a band body.
struct RowBand {
    int index;     ///< band number i, from 0
    int count;     ///< number of bands n
    int firstRow;  ///< i x (height / n)
    int rows;      ///< height / n, the last band the remaining rows
};

using RowBandBody = int (*)(void* context, const RowBand& band);

/// Type-erased form of row_bands(); call row_bands() instead.
int run_row_bands(int nThreads, int height, RowBandBody body, void* context);

/// Runs body(const RowBand&) -> int over `height` rows split into nThreads bands.
/// nThreads below 2: one band of all rows on the caller's thread, no thread started.
/// nThreads above kMaxThreads is taken as kMaxThreads. Otherwise band i starts at row
/// i x (height / n) and has height / n rows, the last band the remaining rows, each
/// on its own thread; the bands are joined in order. A body that throws
/// std::bad_alloc counts as returning kErrNoMemory.
/// Returns: the first negative band result in band order, else the last band's
/// result; kErrThreadStart when a thread cannot start (the bands already started
/// are joined first, so the caller may release their memory at once).
template <typename Body>
int row_bands(int nThreads, int height, Body&& body) {
    using Fn = std::remove_reference_t<Body>;
    const RowBandBody call = [](void* context, const RowBand& band) -> int {
        return (*static_cast<Fn*>(context))(band);
    };
    return run_row_bands(nThreads, height, call,
                         const_cast<void*>(static_cast<const void*>(&body)));
}

/// Starts fn on a new thread in `thread`, for a helper that overlaps work with its
/// caller. Returns false when the system (or ScopedThreadStartFailure) refuses; then
/// nothing runs and `thread` is not joinable, so the caller does the work itself.
bool start_helper_thread(std::thread& thread, std::function<void()> fn);

// ---------------------------------------------------------------------------
// DivideWork: parallel-for over an index range

/// Work, init and finish functions of DivideWork; `arg` is the copy's argument
/// record, which begins with a WorkRange. They return normally.
using WorkFunction = void (*)(void* arg);

/// Process-wide trace flag, 0 at start: when non-zero DivideWork writes its trace
/// lines to the standard error stream. Unlocked; set it only while no work runs.
extern int _debugThreading;

/// Runs work over the indexes first to last (last excluded), split statically over
/// at most nThreads threads (clamped to 1..kMaxThreads). Each copy receives its own
/// copy of the argSize-byte record at arg, with its WorkRange filled in: with range =
/// last - first and per = range / nThreads, copy k covers first + k x per up to
/// first + (k + 1) x per, the last copy up to last. Fewer indexes than threads: one
/// copy per index. An empty range with nThreads above 1 runs nothing; with one
/// thread the single copy runs on the caller with the empty range. A copy whose
/// thread cannot start runs on the caller's thread (onThread 0).
/// Needs first <= last and argSize >= sizeof(WorkRange).
/// Returns: 0 when every copy is done, kErrNoMemory (nothing run) when the copies
/// cannot be allocated.
int DivideWork(int first, int last, int nThreads, WorkFunction work, void* arg, size_t argSize);

/// The general form of DivideWork. chunk -1 splits statically as DivideWork does.
/// Otherwise, when every thread gets at least chunk indexes, nThreads workers take
/// chunk indexes at a time from a shared counter (under one mutex) until the range
/// is used up; when they would get fewer, the range is cut statically into pieces
/// of chunk indexes (at least one piece, the last taking the rest). init (optional)
/// is called once with each copy before its work; finish (optional) with each copy,
/// in copy order, after that copy's work has ended. Trace lines while
/// _debugThreading is set: "START=%d END=%d perThread=%d", "----> %d: %d - %d" per
/// static copy, "scheds=%p" and "EXIT" per worker in dynamic mode.
/// Returns: as DivideWork.
int DivideWorkDynamic(int first, int last, int chunk, int nThreads, WorkFunction init,
                      WorkFunction work, WorkFunction finish, void* arg, size_t argSize);

// ---------------------------------------------------------------------------
// Work memory
//
// All operator work memory comes from alloc_work(): it returns null instead of
// throwing, so an operator turns a failure into kErrNoMemory at its edge:
//
//     WorkBuffer<float> plane = alloc_work<float>(size_t(width) * height);
//     if (!plane) return kErrNoMemory;
//
// Blocks above kHugeBlockBytes are aligned to 2 MiB and advised for transparent
// huge pages, since the first touch of fresh 4 KiB pages costs more than most
// pixel work; a few freed large blocks are kept for the next call.

/// Blocks from this size on get 2 MiB alignment and huge pages.
constexpr size_t kHugeBlockBytes = size_t(4) << 20;

/// Allocates `bytes` bytes of uninitialised memory (64-byte aligned, 2 MiB from
/// kHugeBlockBytes on). Returns null on failure; never throws. Release with
/// free_work_bytes() and the same size.
void* alloc_work_bytes(size_t bytes);

/// Releases a block of alloc_work_bytes(); null is ignored.
void free_work_bytes(void* block, size_t bytes);

/// Drops the large blocks kept for reuse (for example at the end of a job).
void release_work_cache();

/// Deleter of WorkBuffer; remembers the block's size.
struct WorkFree {
    size_t bytes = 0;
    void operator()(void* block) const { free_work_bytes(block, bytes); }
};

/// Operator work memory: an array of trivial T owned like std::unique_ptr<T[]>.
template <typename T>
using WorkBuffer = std::unique_ptr<T[], WorkFree>;

/// count elements of T, uninitialised, or zero-filled when zero is true.
/// Returns null when the memory cannot be had or count x sizeof(T) overflows.
template <typename T>
WorkBuffer<T> alloc_work(size_t count, bool zero = false) {
    static_assert(
        std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
        "work memory holds plain samples and records");
    if (count > SIZE_MAX / sizeof(T)) return WorkBuffer<T>(nullptr, WorkFree{0});
    const size_t bytes = count * sizeof(T);
    void* block = alloc_work_bytes(bytes);
    if (block && zero) std::memset(block, 0, bytes);
    return WorkBuffer<T>(static_cast<T*>(block), WorkFree{block ? bytes : 0});
}

// ---------------------------------------------------------------------------
// Replacing a file whole

/// A file written beside its target and renamed over it by commit(), so that the target is
/// replaced whole or left as it was: a failed or interrupted write never leaves half a file
/// under the target's name. Dropped without a successful commit, the partial file is removed.
/// A symbolic link is followed: the file it leads to is replaced (the temporary file goes
/// beside that file) and the link stays. A target that exists must be a regular file the user
/// may write (one marked read-only is refused even where the process could override it); the
/// new file gets the replaced one's permissions and, where the process may, its owner and
/// group; a new file gets those an ordinary create gives. A replaced file with several hard
/// links is replaced under the name saved to only: the other names keep the old content.
class ReplacingFile {
  public:
    /// Creates a fresh temporary file beside the target; ok() is false when it cannot or the
    /// target is refused, and reason() says why.
    explicit ReplacingFile(const char* target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool ok() const { return fd_ >= 0; }

    /// Appends size bytes. Returns false when they cannot all be written.
    bool write(const void* data, size_t size);

    enum class Commit { kDone, kWriteFailed, kRenameFailed };
    /// Flushes to disk when sync is true, closes, and renames over the target. Anything but
    /// kDone leaves the target as it was and removes the temporary file.
    Commit commit(bool sync);

    /// Why the last step failed, as the system words it ("Permission denied", "No such file
    /// or directory", "No space left on device") or "not a regular file"; empty after success.
    const std::string& reason() const { return reason_; }

  private:
    void discard();
    void fail(int error);
    std::string target_;
    std::string temp_;
    std::string reason_;
    int fd_ = -1;
};

// ---------------------------------------------------------------------------
// Test hooks (present in every build; one atomic load each when unused)

/// While alive, the k-th thread start from now on (k >= 1, counted over row_bands,
/// DivideWork and start_helper_thread together) fails as if the system refused it. Not nestable.
class ScopedThreadStartFailure {
  public:
    explicit ScopedThreadStartFailure(int k);
    ~ScopedThreadStartFailure();
    ScopedThreadStartFailure(const ScopedThreadStartFailure&) = delete;
    ScopedThreadStartFailure& operator=(const ScopedThreadStartFailure&) = delete;
};

/// While alive, the k-th call of alloc_work_bytes() from now on (k >= 1) returns
/// null. Not nestable.
class ScopedWorkAllocFailure {
  public:
    explicit ScopedWorkAllocFailure(int k);
    ~ScopedWorkAllocFailure();
    ScopedWorkAllocFailure(const ScopedWorkAllocFailure&) = delete;
    ScopedWorkAllocFailure& operator=(const ScopedWorkAllocFailure&) = delete;
};

// ---------------------------------------------------------------------------
// Rendering settings: the MethodSettings record, its defaults and queries, and
// its XMP form (packets embedded in saved images, preset files)

/// Rendering method ids. A plain integer travels beside every record; ids 5 to
/// 9 and above 15 name no method and have no method-specific settings.
inline constexpr int kMethodDetailsEnhancer = 1;
inline constexpr int kMethodToneCompressor = 2;
inline constexpr int kMethodContrastOptimizer = 3;
inline constexpr int kMethodToneBalancer = 4;
inline constexpr int kMethodFusionNatural = 10;
inline constexpr int kMethodFusionIntensive = 11;
inline constexpr int kMethodAutoCombining = 12;
inline constexpr int kMethodFusionTwoImages = 13;
inline constexpr int kMethodAverage = 14;
inline constexpr int kMethodFusionInterior = 15;

/// Number of float slots in a MethodSettings record.
inline constexpr int kMethodSettingsSlots = 60;

/// One rendering method's settings: 60 single-precision slots (240 bytes), no
/// header, no version. The method id is never stored in it. `MethodSettings s{}`
/// is the zero-filled record every builder starts from.
struct MethodSettings {
    float slot[kMethodSettingsSlots];

    float& operator[](int i) { return slot[i]; }
    const float& operator[](int i) const { return slot[i]; }
};
static_assert(sizeof(MethodSettings) == 240, "MethodSettings travels as a 240-byte blob");

/// The name a method carries in the XMP packet ("Details Enhancer", ...).
/// Returns: a static string, or nullptr for 12 and for ids that name no method.
const char* method_name(int method);

/// Fills a record with the factory defaults of a method.
/// @param method  any id; ids without defaults give an all-zero record
/// @param out     the record to fill (all 60 slots are written)
/// Returns: 0.
int def_param(int method, MethodSettings* out);

/// Whether two records agree in the core (non-colour) settings of a method,
/// compared with floating-point equality. The adjustment window asks it whether
/// cached intermediate results stay valid.
/// Returns: 1 all core slots equal, 0 one differs, -1 the method has no core list.
int has_same_hdr_settings(int method, const MethodSettings* a, const MethodSettings* b);

/// Whether a record asks for colour work.
/// Returns: 1 a basic colour setting (saturation, brightness, temperature) is
/// set, else 2 only an individual-colour slot (21-29, 31-39, 41-49) is non-zero,
/// else 0.
int has_color_param(int method, const MethodSettings* s);

/// Returns: 1 when `slot` is a colour slot of `method` (21 to 49 for every id,
/// plus the method's saturation, brightness and temperature slots), else 0.
int index_is_color_param(int method, int slot);

/// Returns: 0 for ids 12, 13 and 14 (no settings of their own), 1 otherwise.
int method_has_settings(int method);

/// Power-law mapping of a slider position to a setting value:
/// 200000 x (slider / 100)^exponent, rounded half down.
/// @param slider    slider position, 0 to 100
/// @param exponent  curve exponent
/// Returns: the value, clamped to the int range (0 for a non-finite result).
int slider2param(int slider, double exponent);

/// Power-law mapping of a setting value to a slider position:
/// 100 x (value / 10)^exponent, rounded half down.
/// Returns: the position, clamped to the int range (0 for a non-finite result).
int paramf2slider(float value, double exponent);

/// The XMP tag under which a method's slot is written ("Strength", ...), or
/// nullptr when the method writes no tag for that slot.
const char* method_slot_name(int method, int slot);

/// Builds the XMP settings packet of one record.
/// @param block       0 measures only (out may be null); any other value writes
///                    and puts max(block, 1) into the namespace line
/// @param method      1 to 200: the full packet; 201 and up: only the lens and
///                    settings descriptions of method - 200 (for insertion into
///                    an existing packet); below 1: no settings description
/// @param s           the record (may be null only when no settings are written)
/// @param lensLength  1 or more writes the lens description; the lens name is
///                    read up to its NUL or lensLength bytes, whichever comes first
/// @param lens        the lens name
/// @param out         receives the packet, no NUL; must hold the measured length
/// Returns: the packet length in bytes; -4 no memory.
int embed_xmp(int block, int method, const MethodSettings* s, int lensLength, const char* lens,
              char* out);

/// Reads one settings packet.
/// @param method   -1 reports the packet's method id; 100 copies the lens name
///                 into lensOut; any other id fills out with that method's settings
/// @param length   valid bytes of text, the last one a NUL
/// @param text     the packet (hostile input: every scan stays inside length)
/// @param lensOut  64 zero-filled bytes for the lens name (mode 100; may be null)
/// @param out      the record to fill (untouched by every failure)
/// Returns: -3 text not NUL-terminated at length - 1; 0 text too short or no
/// settings namespace; -5 the packet is of another method, or has no method tag
/// and method is not 0; for -1 the method id; for 100 an offset (0 none found);
/// else the offset of the method tag (> 0).
int get_settings_from_xmp(int method, int length, const char* text, char* lensOut,
                          MethodSettings* out);

/// Largest preset file that parse_xmp reads whole.
inline constexpr long long kMaxXmpFileBytes = 1 << 20;

/// Reads a preset file and parses it as get_settings_from_xmp does (no lens).
/// Returns: -1 cannot open or seek; -2 cannot be read whole (short read, or a
/// file over kMaxXmpFileBytes); -4 no memory; else the parser's result.
int parse_xmp(const char* path, int method, MethodSettings* out);

/// Writes a preset file: the full packet, block 1, no lens. The file is written
/// beside its final name and renamed over it, so an existing preset is replaced
/// whole or left as it was.
/// Returns: 1 success; -2 method outside 1 to 15 (nothing created); -1 the file
/// cannot be created or replaced; -3 the write failed; -4 no memory.
int write_xmp(const char* path, int method, const MethodSettings* s);

/// Counts the settings namespace declarations in a NUL-terminated text.
/// Returns: -3 text[length - 1] is not NUL; else the count.
int lvsettings_occurences_in_xmp(int length, const char* text);

/// Inserts the settings description of a method after the rdf:RDF start tag of
/// an existing packet.
/// @param block         0 only reports the room needed (the block-1 description)
/// @param bufferLength  bytes of the packet in buffer
/// @param insertLength  room the caller added after bufferLength
/// @param buffer        holds bufferLength + insertLength bytes
/// Returns: the inserted length; -34 buffer under 35 bytes; -bufferLength no
/// xmpmeta line or no rdf:RDF tag at offset 65 or later; -130 buffer of 130
/// bytes or less; -1 fewer than 3 bytes after the insertion point, or the
/// description is longer than insertLength (buffer untouched); -4 no memory.
int insert_xmp(int block, int method, const MethodSettings* s, int bufferLength, int insertLength,
               char* buffer);

// ---------------------------------------------------------------------------
// Image operations: ranking, histograms, quarter turns, crops, previews, smoothing
//
// Interleaved pixels are copied through three channels: sample 0, sample
// (spp - 1) / 2 and sample spp - 1 (the whole pixel for spp 3, the one grey
// sample three times for spp 1). Bit masks hold one bit a pixel in row order,
// pixel i in byte i / 8 under bit 0x80 >> (i mod 8), rows not padded. None of
// these functions starts threads or keeps state between calls.

/// Ascending ranking: order[0] is the index of the smallest value. Among equal
/// values the higher index comes first; values of -99999999 or less and NaN count
/// as absent and come first, in descending index order. values is not changed.
/// count: entries of values and order. Allocates nothing.
/// Returns: count, 0 for count <= 0 (order untouched).
int fClassementCroissant(int count, const float* values, int* order);

/// Descending ranking of the distinct values in 1 .. 10^8 - 1: the first index of
/// each value, largest value first; the indices left over (absent values and later
/// duplicates) follow in ascending order.
/// Returns: the number of ranked indices (0 for count <= 0).
int iclassement(int count, const int* values, int* order);

/// First bin at which the running sum of histogram[0..bins) exceeds
/// trunc(total x fraction) (single precision; a negative or NaN product counts as 0,
/// one beyond 64 bits as the largest limit).
/// Returns: that index, or bins when the sum never exceeds it (0 for bins <= 0).
int percentile(int64_t total, int bins, const int* histogram, float fraction);

/// Adds count values to histogram[0..bins) (not cleared first): bin trunc((v - lo) x
/// (bins - 1) / (hi - lo)), clamped to 0 .. bins - 1; NaN values go to bin 0.
/// Returns: 1; -1 (nothing touched) when lo >= hi, a bound is NaN or bins < 1.
int log_histo(int64_t count, int bins, const float* values, int* histogram, float lo, float hi);

/// Adds width x height pixels of bytesPerPixel bytes to a 1024-counter histogram (not
/// cleared first): 0-255 luma (54 c0 + 183 cm + 19 cl) >> 8, 256-511 the first byte
/// c0, 512-767 the middle byte cm at (bytesPerPixel - 1) / 2, 768-1023 the last cl.
/// Returns: width x height, 0 when a size or bytesPerPixel is below 1.
int histo4preview(int width, int height, int bytesPerPixel, const uint8_t* pixels,
                  int* histogram1024);

/// Display ceiling of a luma histogram: the largest of histogram[0..256) that is
/// above 1 and below trunc(total x 0.05).
/// Returns: that count, or 1 when none is.
int histo_max4display(int total, const int* histogram);

/// Quarter turn of a width x height image into a height x width one (output row i is
/// source column i). angle 90: clockwise; 270: counter-clockwise; -90: transposition,
/// output (x, y) = source (y, x); other angles: output row i is source pixel (i, 0)
/// repeated. bits 8/16: interleaved rows of width x spp samples in, height x spp out,
/// three channels copied; bits 32: PlanarRgbeImage rows, all four planes.
/// src and dst must not overlap.
/// Returns: width; 0 (nothing written) when width or height is below 1, spp is below
/// 1 for bits 8/16, or bits is not 8, 16 or 32.
int lv_rotate(int angle, int width, int height, int spp, int bits, const void* src, void* dst);

/// Copies the cropWidth x cropHeight rectangle at (x, y).
/// count < 2, one image: bits 1 sets the destination's bits (clear it first; source
/// pixel index width x row + column), bits 8/16 copy three channels from rows of
/// rowLength samples into rows of cropWidth x spp samples, bits 32 copies the four
/// planes of a PlanarRgbeImage. count >= 2: count images of rowLength x height
/// samples one after another, bits 8 or 16 only, crops written one after another as
/// 8-bit samples (the high byte of 16-bit ones).
/// Returns: cropHeight (one image) or y + cropHeight (several); -1 when width,
/// height, cropWidth or cropHeight is below 5; -2 when the rectangle does not lie
/// inside the image; 0 (nothing written) for other bits.
int extract_crop(int count, int width, int height, int spp, int rowLength, int bits, int cropWidth,
                 int cropHeight, int x, int y, const void* src, void* dst);

/// Gives aligned photos the proportions of the source photos again by cutting their
/// right or bottom part. images: count photos of size[0] x size[1] x spp x bits / 8
/// bytes one after another; on success photo k's cut (its top-left newWidth x
/// newHeight pixels) is at offset k x the new photo size and size holds the new size.
/// Writes diagnostic lines to the standard error stream.
/// Returns: the new width; 0 when the ratios agree to two decimals (or bits is not 8,
/// 16 or 32), nothing changed; -1 for a size below 1; kErrNoMemory or extract_crop's
/// negative code when the cut cannot be made, with photos and size untouched.
int preserve_aspect_ratio(int count, int origWidth, int origHeight, int spp, int bits, int* size,
                          uint8_t* images);

/// Decimated copy at a level of the halving pyramid (each side to (side + 1) / 2 per
/// level): every step-th pixel of every step-th row from (0, 0), step = 2^level.
/// bits 1 copies bits into a mask of outWidth a row; bits 8 three channels from rows
/// of rowLength samples; bits 16 16-bit samples, or with highByteOnly the high byte
/// of each into an 8-bit image; bits 32 the four planes. Output rows are packed.
/// unused is not read.
/// Returns: outHeight; -1 when a size is below 5; -5 when the output size is no
/// level of the pyramid; 0 for other bits.
int extract_basepreview(int bits, int width, int height, int spp, int rowLength, int outWidth,
                        int outHeight, int highByteOnly, const void* src, const void* unused,
                        void* dst);

/// Edge-preserving mean of a grey image: each output byte is the integer mean of the
/// values v of its (2 radius + 1)^2 window (clipped to the image) with
/// max(c - range, 0) <= v < min(c + range, 256), c the centre value; when none
/// qualifies (range <= 0) the byte is left as it was. spp >= 2 makes the grey image
/// 0.2 c0 + 0.65 cm + 0.15 cl first, source rows max(width x spp, rowStride) bytes
/// apart; spp < 2 reads the source as grey rows of width bytes. dst rows are width
/// bytes.
/// Returns: height; -5 when the window is too large (2 radius >= width or height),
/// radius is negative or a size is below 1; kErrNoMemory for the grey image.
int smooth_image(int radius, int range, int width, int height, int spp, int rowStride,
                 const uint8_t* src, uint8_t* dst);

/// Sets the mask bit of each pixel of rows 1.. and columns 1..width-2 whose summed
/// absolute difference to its left, upper-left, upper and upper-right neighbours
/// exceeds 4 x threshold, then marks the borders: width / 8 bytes of 0xFF from the
/// byte of the first pixel of the first and of the last row (width >= 8), and the
/// first and last pixel of every row. Bits are only set; clear the mask first.
/// Returns: height (0 when a size is below 1).
int thresholded_gradient_mask(int threshold, int width, int height, const uint8_t* gray,
                              uint8_t* mask);

// ---------------------------------------------------------------------------
// Resampling
//
// Type codes: 8 and 16 interleaved unsigned samples, 32 PlanarRgbeImage (rows of
// 4 x width bytes, row lengths not read), 323 interleaved floats in, 3232 floats in
// and out, 1 a bit mask. Interleaved paths handle three channels (first, middle,
// last) as the image operations do. All run on the caller's thread.

/// Bilinear reduction without prefilter; output pixel 0 samples input pixel 0 and the
/// source position of output (k, i) is (k x inW / outW, i x inH / outH), single
/// precision, sums in a fixed order (results compare byte for byte). The last output
/// column and row are copies of the ones before them (an output width of 1 is
/// computed). Types 32 and 323 encode by the PlanarRgbeImage rule with mantissas and
/// exponent clamped to 0..255; a largest value not above 1e-32 gives four 0 bytes.
/// Outputs larger than the input are outside the contract (reads are kept inside).
/// inRow/outRow: row lengths in samples (types 8, 16, 3232; inRow for 323).
/// Returns: outH - 1; 0 (nothing written) for another type code, an output height
/// below 2 or a size below 1; kErrNoMemory (nothing written) when the small work
/// memory (column taps, the type-32 exponent table) cannot be had. 0 is a failure:
/// test the result for being above 0.
int lv_downsample(int inW, int inH, int inRow, int outW, int outH, int outRow, int spp, int type,
                  const void* src, void* dst);

/// Nearest-sample reduction: output (k, i) takes source (trunc(k x inW / outW),
/// trunc(i x inH / outH)). Type 8 copies three channels (each side its own spp; row
/// lengths at least spp x width); type 16 stores the high byte of each sample, so the
/// output is 8-bit; type 1 sets the output bit when the source bit is set (clear the
/// destination first). unused is not read.
/// Returns: outH (0 when it or any other size is below 1, or spp is below 1 for
/// types 8/16); -1 for another type code.
int downsample_decimate(int inW, int inH, int outW, int outH, int inSpp, int outSpp, int type,
                        int unused, int inRow, int outRow, const void* src, void* dst);

/// Number of halvings (each side rounded up, only while both sides are at least 4)
/// that bring the long side of width x height nearest to target from above: one
/// short of the first size at or below target, and one more when the size before it
/// is nearer. Writes the size after that many halvings to *outW, *outH.
/// Returns: the number of halvings (0 with the own size when the long side is at
/// most target).
int levelForTargetDim(int target, int width, int height, int* outW, int* outH);

/// Separable Gaussian smoothing of one 8-bit plane, weights exp(-2 ((t - r) / r)^2)
/// for t = 0 .. 2r (standard deviation r / 2), the kernel cut at the borders and
/// renormalised. src and dst are distinct width x height planes; unused is not read.
/// Returns: height; kErrNoMemory for work memory; -2 when bits is not 8, pixelStep is
/// not 1, radius is below 1 or a size is below 1 (nothing written).
int lv_downtower(int radius, int width, int height, int pixelStep, int bits, int unused,
                 const uint8_t* src, uint8_t* dst);

/// Doubles an interleaved float image (rows of inW x spp in, outW x spp out) with the
/// pyramid expansion kernel; out of the edges the centre row or column stands in, or
/// with wrap the pixel at the other end of the row. outW/outH at most 2 x inW/inH.
/// Returns: outH; -2 for a type other than 323 or sizes that do not fit.
int lv_upsample(int outW, int outH, int inW, int inH, int spp, int type, int wrap, const float* src,
                float* dst);

// ---------------------------------------------------------------------------
// Colour conversions and colour adjustments
//
// The one-pixel conversions (HSL, HSV, luma, Lab, the RGB-XYZ matrices) and the
// per-pixel adjustment steps rgb_color_adjust and rgb_temperature_adjust are
// inline in color_convert.h. The colour settings of a record (global
// saturation, brightness and temperature, and the eight-colour lists of slots
// 21-28 saturation, 31-38 hue shift, 41-48 brightness) become hue-indexed
// tables once per call; lv_adjust_colors applies them to a rendered image.

#include "imaging/core/color_convert.h"

/// Entries of the hue tables every caller builds (entry i stands for hue i / 4095).
inline constexpr int kColorTableSize = 4096;

/// Values per colour list: red, orange, yellow, green, aqua, blue, purple, magenta.
inline constexpr int kColorListLength = 8;

/// The white of a colour temperature on the daylight locus: X, Y = 1, Z.
/// @param kelvin  colour temperature in kelvin
/// @param xyz     receives three floats; the D65 white (0.950456, 1, 1.088754)
///                when kelvin <= 0 or the locus gives no finite white
void kelvin2XYZ(int kelvin, float* xyz);

/// Reads the colour settings of a record without building tables.
/// @param method          method id (ids without colour slots read slots 13 and 6)
/// @param s               the record
/// @param saturation      receives the global saturation x 0.1 (the Tone
///                        Balancer's neutral 5/3 gives 0)
/// @param temperature     receives slot 12, -10 to 10 (6500 - 260 v kelvin)
/// @param brightness      receives the brightness slot
/// @param saturationList  receives slots 21-28 as ints, -10 to 10
/// @param hueList         receives slots 31-38 as ints, -10 to 10
/// @param brightnessList  receives slots 41-48 as ints, -10 to 10
/// A non-finite setting counts as 0; the temperature and the lists are held to -10..10.
/// Returns: 9.
int get_color_param(int method, const MethodSettings* s, float* saturation, float* temperature,
                    float* brightness, int* saturationList, int* hueList, int* brightnessList);

/// Builds the smooth periodic curve through the eight values of a colour list
/// at the hues 0, 1/12, 1/6, 1/3, 1/2, 2/3, 3/4, 11/12 (and 1 = 0 again); a
/// value v (-10 to 10) is the height v x 0.05 + 0.5, so 0.5 means no change.
/// @param values  eight list values
/// @param N       entries, at least 2 (entry i stands for hue i / (N - 1)); from
///                17 on every entry lies within the list's heights, below that
///                the blend reaches past its knots
/// @param out     receives N floats
/// Returns: 1; 0 for N below 2 (out untouched); -4 no memory (out untouched).
int getColorAdjustmentCurve(const int* values, int N, float* out);

/// Builds the hue tables of a record's colour settings.
/// @param method           method id
/// @param s                the record
/// @param N                table entries, at least 2 (every caller uses kColorTableSize)
/// @param colours          values per list; the lists have kColorListLength
/// @param saturation, temperature, brightness  receive the values of get_color_param
/// @param colorTable       receives 3N floats: the RGB shape (0 to 1 for
///                         ordinary settings, beyond it for boosted saturation)
///                         that a pixel of hue i / (N - 1) takes
/// @param brightnessTable  N floats (0.5 = no change), written only when the
///                         brightness list is in use
/// Returns: 1 the brightness table was filled, 0 the brightness list is all zero
/// (table untouched; also for N below 2, with no table written), -4 no memory.
int getColorAdjustmentLUTs(int method, const MethodSettings* s, int N, int colours,
                           float* saturation, float* temperature, float* brightness,
                           float* colorTable, float* brightnessTable);

/// Values of one settings record that the band work reads.
struct ColorAdjustRecord {
    float temperature;    ///< slot 12, -10 to 10
    float brightness;     ///< global brightness
    float factor;         ///< Tone Balancer slot 7 x 0.1, else 0
    int brightnessInUse;  ///< the record's brightness table is filled
};

/// Everything the band work of lv_adjust_colors shares, built once per call.
struct ColorAdjustPlan {
    DimParams dim;                     ///< width, spp, rowOut, bgrOrder, bpsOut
    int labels;                        ///< further records (map labels), 0 without a map
    const ColorAdjustRecord* records;  ///< labels + 1 records
    const float* colorTables;          ///< (labels + 1) x 3 x kColorTableSize floats
    const float* brightnessTables;     ///< (labels + 1) x kColorTableSize floats
    float stretchOffset;               ///< levels stretch: (v - offset) x scale ...
    float stretchScale;                ///< ... applied when scale > 1
    float toXYZ[9];                    ///< matrices of the working space
    float fromXYZ[9];
    const float* linear;     ///< sample to linear value (temperature only)
    const uint16_t* encode;  ///< trunc(linear x s) to sample (temperature only)
};

/// The band work of lv_adjust_colors: adjusts `rows` rows in place.
/// @param image  first row of the band (8- or 16-bit samples by plan.dim.bpsOut)
/// @param map    the matching AdjustmentMap rows (2 bytes a pixel), or null
/// Returns: rows.
int adjust_colors_orig(const ColorAdjustPlan& plan, void* image, const uint8_t* map, int rows);

/// One band's body: adjust_colors_orig on the band's rows of the whole image and map.
int adjust_colors_threaded(const ColorAdjustPlan& plan, void* image, const uint8_t* map,
                           const RowBand& band);

/// Applies the colour settings of a record to a rendered image in place: global
/// saturation, brightness and temperature, the eight-colour lists, for the two
/// fusion methods the levels stretch of their white and black clip (slots 4, 5),
/// and for the Tone Balancer the brightness factor of slot 7.
/// @param nThreads  threads (clamped to 32); one band on the caller when below 2
///                  or when height / nThreads is below 3
/// @param mode      working space: 0 sRGB (every caller), 1 Adobe RGB (1998),
///                  2 ProPhoto RGB; others are taken as 0
/// @param method    method id of the record
/// @param s         the record; with a map, (int) slot 55 further records follow
///                  it in memory (at most 255 are read), record k + 1 for label k
/// @param map       AdjustmentMap of the image (2 bytes a pixel: weight, label,
///                  255 = no label; rows of 2 x width bytes), or null
/// @param image     interleaved 8- or 16-bit samples, changed in place
/// @param dim       reads width, height, spp (red first, blue at spp - 1, green
///                  at (spp - 1) / 2; reversed when bgrOrder is non-zero),
///                  bpsOut (16, else 8-bit samples) and rowOut (samples a row,
///                  at least width x spp)
/// Returns: 1 nothing to do (image untouched); the last band's row count on
/// success; -4 no memory (image untouched); -2 a thread could not start (the
/// started bands are joined and may have changed their rows).
int lv_adjust_colors(int nThreads, int mode, int method, const MethodSettings* s,
                     const uint8_t* map, void* image, DimParams dim);

// ---------------------------------------------------------------------------
// PlanarRgbeImage: the HDR image in memory
//
// width x height x 4 bytes; each scanline holds four planes of width bytes: red
// mantissas, green mantissas, blue mantissas, shared exponents. Pixel x of row y
// has red at y x 4 x width + x, green + width, blue + 2 x width, exponent + 3 x
// width. The stored value is mantissa x 2^(E - 136); E = 0 is black.

/// Exponent table: entry i = 2^(i - 128 + bias). Bias -8 decodes stored values,
/// bias 0 decodes values x 256.
using ExpLut = float[256];

/// One encoded pixel.
struct RgbePixel {
    uint8_t r, g, b, e;
};

/// A mantissa or exponent byte: truncated toward zero and clamped to 0..255;
/// negative and NaN values give 0.
inline uint8_t rgbe_byte(float v) {
    // Selects rather than branches, so that loops over rows vectorise.
    float c = v > 0.0f ? v : 0.0f;
    c = c < 255.0f ? c : 255.0f;
    return static_cast<uint8_t>(static_cast<int>(c));
}

/// Encoding rule of every writer of the format: the largest value m = f x 2^e with
/// f in [0.5, 1); each mantissa is value x (f x 256 / m) truncated, E = e + 128.
/// Values in the unit of the stored value. m not above 0 (or NaN), or too small for
/// an exponent byte, gives black; an infinite m four 255 bytes.
inline RgbePixel rgbe_encode(float r, float g, float b) {
    float m = r;
    if (g > m) m = g;
    if (b > m) m = b;
    if (!(m > 0.0f)) return RgbePixel{0, 0, 0, 0};
    uint32_t bits;
    std::memcpy(&bits, &m, sizeof bits);
    const int biased = int(bits >> 23) & 0xff;
    if (biased == 0xff) return RgbePixel{255, 255, 255, 255};
    int e;
    if (biased != 0) {
        e = biased - 126;  // m = f x 2^e, f in [0.5, 1)
    } else {
        e = -126;  // subnormal: find the leading bit
        for (uint32_t frac = bits & 0x7fffff; frac < 0x400000; frac <<= 1)
            --e;
    }
    // f x 256 / m is exactly 2^(8 - e). It is applied in double: in single it would
    // overflow for the smallest exponents, where the products still fit a byte.
    const uint64_t sBits = uint64_t(1023 + 8 - e) << 52;
    double s;
    std::memcpy(&s, &sBits, sizeof s);
    const int ebyte = e + 128;
    // Below the smallest exponent the value is black, mantissas included.
    if (ebyte <= 0) return RgbePixel{0, 0, 0, 0};
    return RgbePixel{rgbe_byte(float(r * s)), rgbe_byte(float(g * s)), rgbe_byte(float(b * s)),
                     uint8_t(ebyte > 255 ? 255 : ebyte)};
}

/// rgbe_encode for the writers of float data: a pixel whose largest value is not
/// above 1e-32 (or NaN) is black.
inline RgbePixel rgbe_encode_floored(float r, float g, float b) {
    float m = r;
    if (g > m) m = g;
    if (b > m) m = b;
    return m > 1e-32f ? rgbe_encode(r, g, b) : RgbePixel{0, 0, 0, 0};
}

/// Writes p as pixel x of the scanline at `scan` (width pixels a plane).
inline void rgbe_store(uint8_t* scan, size_t width, size_t x, RgbePixel p) {
    scan[x] = p.r;
    scan[width + x] = p.g;
    scan[2 * width + x] = p.b;
    scan[3 * width + x] = p.e;
}

/// The grey fill of marked pixels over `rows` scanlines of `width` pixels: every
/// pixel whose exponent byte is 255 (clipped) becomes `bright`, every one whose
/// exponent byte is 0 (black) becomes `dim`.
void rgbe_fill_marks(uint8_t* scans, size_t width, size_t rows, RgbePixel bright, RgbePixel dim);

/// Fills lut with 2^(i - 128 + bias) (computed in double, rounded to single).
/// Returns: 256.
int exp_lut(float* lut, int bias);

/// Decodes pixel x of a scanline: each channel is its mantissa times lut[E], or 0
/// when E is 0. gOff, bOff, eOff: offsets of the green, blue and exponent planes.
void rgbe2float(const uint8_t* scan, const float* lut, long gOff, long bOff, long eOff, int x,
                float* out);

/// Same as rgbe2float.
void pix32to96(const uint8_t* scan, const float* lut, long gOff, long bOff, long eOff, int x,
               float* out);

/// Encodes one pixel given in units of 1/256 of the stored value (256 is stored as
/// 1) as pixel x of the scanline at `scan`, planes at the given offsets. Largest
/// channel not above 1e-32 (or NaN): four 0 bytes; at least 999999999: four 255.
/// Returns: the exponent byte; 0 for those two cases.
int pix96to32(float r, float g, float b, int gOff, int bOff, int eOff, int x, uint8_t* scan);

/// Converts an interleaved 8-bit or 16-bit photo to a PlanarRgbeImage through a
/// linearising table indexed by the sample (256 or 65536 entries). Pixels whose
/// integer luma of the high bytes (54 R + 183 G + 19 B) is below 1280 (dark) or at
/// least 65024 (saturated) become grey at the dimmest (brightest) luminance
/// 0.3 r + 0.6 g + 0.1 b of the other pixels; when there are no other pixels the
/// table's entry at the dark limit (sample 5, or 5 x 256) and at full scale stand in.
/// bits: 8 or 16; spp >= 1; rowLength: source row in samples (>= width x spp);
/// bgrOrder non-zero: blue first. Green is sample (spp - 1) / 2, red and blue the
/// first and last sample. out: width x height x 4 bytes.
/// Returns: height; 0 when height is 0 or the geometry or bits are invalid (nothing
/// written).
int convert_to_rgbe(int bits, int width, int height, int spp, int rowLength, int bgrOrder,
                    const float* table, const void* src, uint8_t* out);

/// Converts interleaved floats (rows of width x spp; spp 2 or 4 carries alpha last,
/// which is ignored) to a PlanarRgbeImage and reports the smallest positive,
/// largest and mean luminance 0.3 r + 0.6 g + 0.1 b, each times 256.
/// Returns: height; 0 when height (or width or spp) is 0 or less (min 2.56e10, max 0,
/// mean untouched).
int fbuf2rgbe(int width, int height, int spp, float* minLum, float* maxLum, float* meanLum,
              const float* src, uint8_t* out);

/// Luminance statistics of a PlanarRgbeImage in units of 256 x the stored value:
/// ((54 R + 183 G + 19 B) >> 8) x 2^(E - 128). Every pixel with E != 0 counts
/// toward the mean; only E in 51..199 toward the maximum, and toward the minimum
/// when above 1e-7. Defaults: min 1e11, max 0, mean 0.
void hdrMinMax(int width, int height, const uint8_t* img, float* minLum, float* maxLum,
               float* meanLum);

/// The image normalised between hdrMinMax's minimum and maximum, clamped to 0..1,
/// into the first three of four floats a pixel (the fourth untouched).
/// Returns: height; -1 (nothing written) when the maximum is not above the minimum.
int hdr2cgbuf(int width, int height, const uint8_t* img, float* out);

/// Turns little-endian 16-bit samples into their high bytes in place: the
/// height x rowBytes bytes are one run, output byte k = input byte 2k + 1. width
/// and spp are ignored.
/// Returns: height; 0 when height is 0 or less.
int from16to8(int width, int height, int spp, int rowBytes, uint8_t* buf);

/// Renders a PlanarRgbeImage to 8-bit display pixels: 256 x (value x exposure)^0.45
/// clamped to 0..255. step 3: RGB bytes; any other step >= 1: one grey byte
/// 0.2 R + 0.7 G + 0.1 B per pixel at step x pixel index.
/// Returns: height; 0 when height is 0 or less or step below 1.
int convert_hdr_to_ldr8(int width, int height, int step, const uint8_t* img, uint8_t* out,
                        float exposure);

// ---------------------------------------------------------------------------
// HSL images and step-3 post-adjustment
//
// Step 3 converts the finished image once into an 8-bit HSL image (3 bytes a
// pixel: hue, saturation, lightness; rows of 3 x width bytes, no padding) and
// redraws with post_adj on a fresh copy of the image each time the contrast
// curve or the sharpening changes. Images are interleaved 8- or 16-bit samples;
// red is sample 0 and blue sample spp - 1 (the other way round when blueFirst is
// set), green sample (spp - 1) / 2. Only these three samples are read or written.

/// An image and its HSL (or HSV) image, as get_hsl and get_hsv take them.
struct HslImageArgs {
    int width;      ///< pixels per row
    int height;     ///< rows
    int spp;        ///< samples per pixel, at least 1
    int blueFirst;  ///< non-zero: blue is sample 0
    int rowLength;  ///< image row length in samples, at least width x spp
    int bits;       ///< 8 or 16
    const void* image;
    uint8_t* out;  ///< width x height x 3 bytes
};

/// The HSL bytes of rows firstRow .. firstRow + rows - 1 of a.image into the same
/// rows of a.out: channels x 0.003921569 (8-bit) or x 0.0000152590219 (16-bit),
/// rgb2hsl_norm, then trunc(H x 255), trunc(S x 255), trunc((max + min) x 127.5).
/// Returns: rows; 0 (nothing written) for bits other than 8 and 16.
int get_hsl_orig(const HslImageArgs& a, int firstRow, int rows);

/// One band's body of get_hsl.
int get_hsl_threaded(const HslImageArgs& a, const RowBand& band);

/// Fills the HSL image of an interleaved image.
/// @param nThreads   threads (row bands; clamped to 32, one band on the caller below 2)
/// @param width, height  image size in pixels
/// @param spp        samples per pixel
/// @param blueFirst  non-zero: blue is sample 0 and red sample spp - 1
/// @param rowLength  image row length in samples
/// @param bits       8 or 16
/// @param image      the image, not changed
/// @param hsl        receives width x height x 3 bytes
/// Returns: the row count of the last band; 0 (nothing written) for other bits;
/// -2 when a thread cannot start (started bands are joined and have written).
int get_hsl(int nThreads, int width, int height, int spp, int blueFirst, int rowLength, int bits,
            const void* image, uint8_t* hsl);

/// As get_hsl_orig with rgb2hsv_norm: value byte trunc(max x 255).
int get_hsv_orig(const HslImageArgs& a, int firstRow, int rows);

/// One band's body of get_hsv.
int get_hsv_threaded(const HslImageArgs& a, const RowBand& band);

/// The HSV twin of get_hsl (hue, saturation, value bytes); same arguments and results.
int get_hsv(int nThreads, int width, int height, int spp, int blueFirst, int rowLength, int bits,
            const void* image, uint8_t* hsv);

/// What one post_adj band reads.
struct PostAdjustArgs {
    int width;                 ///< pixels per row
    int height;                ///< rows of the (sub-)image
    int spp;                   ///< samples per pixel
    int blueFirst;             ///< non-zero: blue is sample 0
    int rowLength;             ///< row length in samples
    int bits;                  ///< 8 or 16
    const uint16_t* contrast;  ///< 65536 entries, 16-bit sample to 16-bit sample
    float amount;              ///< unsharp-mask amount; 0 or less: no sharpening
    int blurRadius;            ///< trunc(2 x radius), handed to lv_downtower
    float threshold;           ///< lightness difference (0 to 255) that must be exceeded
    const uint8_t* hsl;        ///< HSL image of these rows, or null
    void* image;               ///< changed in place
};

/// Sharpens and contrast-maps rows first .. end - 1 of a (sub-)image of a.height
/// rows; the rows outside are read for the blur only. Without a.hsl the HSL of the
/// rows is computed into work memory first.
/// Returns: end; -4 (rows untouched) when work memory cannot be had; lv_downtower's
/// negative code (rows untouched) when the blur fails (a blur radius below 1).
int post_adj_orig(const PostAdjustArgs& a, int first, int end);

/// One band's body of post_adj: widens the band by blurRadius + 1 rows above and
/// below (cut at the image's edges), reads them, and writes the band's own rows.
int post_adj_threaded(const PostAdjustArgs& a, const RowBand& band);

/// Finishes an image in place: an unsharp mask on the lightness, then the contrast
/// table. A pixel whose lightness L differs from its blurred lightness b by more
/// than the threshold gets the lightness b + (L - b) x amount (limited to 0..255)
/// and is rebuilt from its HSL bytes; other pixels keep their samples. Every pixel
/// then passes through the table (8-bit images: entry i is the high byte of
/// contrast[256 i]).
/// @param nThreads    threads; one band on the caller when below 2 or when
///                    height / nThreads is below 3
/// @param width, height, spp, blueFirst, rowLength  the image (row length in samples)
/// @param bits        8 or 16
/// @param contrast    65536 entries (the identity for no contrast change)
/// @param sharpening  amount a (1 + strength / 100; 0 or less: none), radius r
///                    (blur radius trunc(2r), standard deviation r pixels) and
///                    threshold t (lightness bytes)
/// @param hsl         the image's HSL image (get_hsl), or null to compute it per band
/// @param image       changed in place; samples other than the three colours are kept
/// Returns: a positive row number on success; 0 (image unchanged) for bits other
/// than 8 and 16 or a missing argument; -4 when work memory cannot be had and -2
/// when a thread cannot start (the first failing band wins; bands that succeeded
/// have written their rows).
int post_adj(int nThreads, int width, int height, int spp, int blueFirst, int rowLength, int bits,
             const uint16_t* contrast, const float* sharpening, const uint8_t* hsl, void* image);

// ---------------------------------------------------------------------------
// Image pyramids and adjustment maps
//
// The levels of a pyramid lie one after another in one buffer, level 0 first; a
// level of w x h pixels is followed by one of wl x hl = ceil(w / 2) x ceil(h / 2),
// pixels interleaved with spp samples, rows of w x spp samples without padding.
// 16-bit levels hold signed samples (images 0 to 32767, band-pass levels signed
// differences); 8-bit levels hold bytes. With wrap set (a 360-degree panorama)
// the left and right edges of every row are neighbours. All run on the caller's
// thread and keep no state.
//
// A band-pass pyramid is built level by level: reduce the level into the next,
// then take the level's difference from the expanded next level; the coarsest
// level keeps its image. Expanding and adding collapses it again (mod 65536).

/// 2:1 reduction of a 16-bit level with the 3 x 3 binomial kernel (4 centre, 2
/// edges, 1 corners, out of 16) centred on input (2x, 2y), each sample of spp
/// separately: (centre >> 2) + (edges >> 3) + (corners >> 4), limited to 32767.
/// Positions outside the level are clamped; with wrap the columns wrap, and the
/// first output row (and the last when h is odd) is renormalised over its two
/// input rows (0.333, 0.1667, 1/12 in double, truncated).
/// @param inOffset, outOffset  level offsets from base, in samples
/// Returns: hl - 1 when h is odd, else hl; at least 1. wl x hl pixels are written.
int lv_short_downsample(int w, int h, int wl, int hl, int spp, int wrap, size_t inOffset,
                        size_t outOffset, int16_t* base);

/// lv_short_downsample for 8-bit levels: s = 4 centre + 2 edges + corners gives
/// s / 16, plus 1 when s mod 16 is above 8; wrap border rows round the weighted
/// sum (single precision) half up. Limited to 255. Offsets in bytes.
int lv_uchar_downsample(int w, int h, int wl, int hl, int spp, int wrap, size_t inOffset,
                        size_t outOffset, uint8_t* base);

/// 2:1 expansion of a coarse 16-bit level into a fine one: fine (x, y) from coarse
/// P = (x / 2, y / 2), its right neighbour R, the pixel below D and DR: P, (P + R) >> 1,
/// (P + D) >> 1 or (P + R + D + DR) >> 2 by the parities of x and y (arithmetic
/// shifts), limited to 32767. In the last coarse column R is P (with wrap the first
/// pixel of the row, DR likewise); in the last coarse row D is P and DR is R.
/// Returns: h (0 when h is below 1, nothing written); -1 for spp other than 1 or
/// 3, or a coarse level smaller than ceil(w / 2) x ceil(h / 2) (nothing written).
int lv_short_upsample(int w, int h, int wl, int hl, int spp, int wrap, const int16_t* coarse,
                      int16_t* fine);

/// lv_short_upsample for 8-bit levels (no limit is needed).
int lv_uchar_upsample(int w, int h, int wl, int hl, int spp, int wrap, const uint8_t* coarse,
                      uint8_t* fine);

/// Turns a fine 16-bit level into its band-pass level: each sample minus the
/// expansion of the coarse level, wrapping modulo 65536. Returns: as lv_short_upsample.
int lv_short_diff(int w, int h, int wl, int hl, int spp, int wrap, const int16_t* coarse,
                  int16_t* fine);

/// As lv_short_diff for an 8-bit pyramid kept at the 16-bit scale: each fine
/// sample minus 128 x the 8-bit expansion of the coarse level, modulo 65536.
int lv_uchar_diff(int w, int h, int wl, int hl, int spp, int wrap, const uint8_t* coarse,
                  int16_t* fine);

/// Samples per channel that the pyramid work buffers of a width x height image
/// take: trunc(float(width x height) x 1.5 + 0.5), or the exact length of the
/// deepest pyramid (sides halved, rounded up, until both are 1) when that is
/// larger (narrow images). 0 for a side below 1.
int64_t pyram_len2(int width, int height);

/// Exact samples per channel of a pyramid of n + 1 levels, n = trunc(log2(the
/// smaller side)) - 1 (single precision): width x height plus each halved level
/// (sides rounded up). width x height for n below 1; 0 for a side below 1.
int64_t pyram_len(int width, int height);

/// Resizes an AdjustmentMap (2 bytes a pixel: weight 0 to 255, region label,
/// 255 = none; rows of 2 x width bytes) without mixing the weights of different
/// labels. Only when both sides shrink or both grow; equal sizes copy. With k the
/// number of whole halvings (doublings) that fit into both sides: reduction
/// resamples the input to 2^k times the output (unless it is exactly that) and
/// halves k times; enlargement doubles k times and resamples to the output
/// unless 2^k times the input is exactly the output.
/// Returns: the result of the last one-level step (the output height; a copy
/// gives outH); 0 (nothing written) when one side grows and the other shrinks
/// or a size is below 1; -4 (nothing written) when work memory cannot be had.
int rescale_adjustment_map(int inW, int inH, int outW, int outH, int wrap, const uint8_t* in,
                           uint8_t* out);

/// One reduction step of an AdjustmentMap. halving non-zero: output (x, y) takes the
/// label of input (2x, 2y) and the 4-2-1 binomial sum of its 3 x 3 neighbourhood
/// (clamped at the edges; neighbours of another label count with the centre's
/// weight), rounded as lv_uchar_downsample. halving 0: bilinear resampling from
/// (x inW / outW, y inH / outH); the label is that of the heaviest of the four
/// neighbours (ties to top-left, top-right, bottom-left, bottom-right), neighbours
/// of another label count with its weight, and the sum is truncated after each term.
/// Returns: outH (0 when a size is below 1, nothing written).
int downsample_map_one_level(int halving, int inW, int inH, int outW, int outH, const uint8_t* in,
                             uint8_t* out);

/// One enlargement step of an AdjustmentMap. doubling non-zero: the expansion
/// kernel of lv_upsample around input (x / 2, y / 2), whose label the output takes;
/// neighbours of another label count with the centre's weight; rows are replicated
/// at the top and bottom, columns clamped or, with wrap, wrapped; truncated and
/// limited to 255. doubling 0: the resampling of downsample_map_one_level with the
/// sum truncated once.
/// Returns: outH, or 1 when it is below 2 (0 when a size is below 1, nothing written).
int upsample_map_one_level(int doubling, int inW, int inH, int outW, int outH, int wrap,
                           const uint8_t* in, uint8_t* out);

// ---------------------------------------------------------------------------
// Log-luminance statistics
//
// Shared by the tone-mapping operators and the HDR conversions: the spread of
// ln L over an HDR image, L = 0.2125 R + 0.7154 G + 0.0721 B in linear units.

/// Ten words of log-luminance statistics. logMinMaxMoy writes words 0 to 5:
/// 0 minimum of ln L, 1 maximum (never below 0), 2 mean, 3 median, 4 the 99.5 %
/// point, 5 the 33.3 % point. Other writers give the words their own meaning.
struct LogLumStats {
    float word[10];

    float& operator[](int i) { return word[i]; }
    const float& operator[](int i) const { return word[i]; }
};
static_assert(sizeof(LogLumStats) == 40, "LogLumStats travels as 10 floats");

/// Samples that logMinMaxMoy keeps for its percentiles, whatever the image size.
inline constexpr int kLogLumSamples = 40000;

/// Fills words 0 to 5 of the statistics of an HDR image.
/// @param width, height  image size in pixels
/// @param table          exp_lut at bias -8 (entry E = 2^(E - 136)); PlanarRgbeImage only
/// @param source         a PlanarRgbeImage; or, when stats word 0 is 32 and word 1 is 1 or 3
///                       on entry, interleaved floats with that many samples a pixel
///                       (one sample: R = G = B), rows of width x spp floats
/// @param stats          in: the mode words; out: words 0 to 5 (6 to 9 untouched)
/// @param nThreads       threads that compute the logarithms (1: the caller's thread
///                       alone); the record does not depend on it, since the mean is
///                       summed in raster order on the caller's thread either way
/// Pixels with E = 0 or L not above 0 do not count. The running maximum starts at 0
/// and the minimum at 1e11; the percentiles come from at most kLogLumSamples values
/// (every s-th pixel in raster order, s = width x height / kLogLumSamples + 1) in a
/// 65536-bin histogram between minimum and maximum; with no range (minimum not
/// below maximum) words 3 and 4 keep the mean and the maximum and word 5 its value.
/// Returns: the height (0 for a height of 0 or less); -4 (record untouched) when the
/// sample buffer or the row buffers cannot be allocated.
int logMinMaxMoy(int width, int height, const float* table, const uint8_t* source,
                 LogLumStats* stats, int nThreads = 1);

// ---------------------------------------------------------------------------
// Single-photo exposure adjustments and blending with a source photo
#include "imaging/core/photo_adjust.h"
