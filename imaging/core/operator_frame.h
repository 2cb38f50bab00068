// The operator frame of lv_core: the records every operator takes (geometry,
// options, progress), the row-band threading pattern and DivideWork.
//
// Every operator is a plain function over caller-owned buffers that returns an
// int (negative = failure, codes in imaging/core/status.h). Sizes and offsets
// are computed in size_t: a set of 19 photos of 50 MP overflows 32 bits.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <functional>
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

/// The geometry of one run: init_dim_param's record with these fields set, the layout
/// codes 0.
/// @param rowIn, rowOut  row lengths in samples; 0 for rows the operator does not take
/// @param bgrOrder       0: output channels in input order; non-zero: reversed
DimParams make_dim_params(int32_t width, int32_t height, int32_t spp, int32_t bpsIn, int32_t bpsOut,
                          int32_t rowIn, int32_t rowOut, int32_t bgrOrder = 0);

/// Whether samples of `bits` bits are of a depth the operators write: 8 or 16 (and, for
/// those that take no float input, the depths they read). Each operator refuses the other
/// depths with its own result code, or writes nothing, as its contract says.
constexpr bool sample_bits_ok(int bits) {
    return bits == 8 || bits == 16;
}

/// Writes 0 and null into every field.
void init_optim_param(OptimParams* optim);

/// Reports `fraction` (0 to 1) to fn.
/// Returns: 1 to go on (also when fn is null), 0 when fn asked to stop.
int progress(ProgressCallback fn, float fraction);

/// Seconds since `start` (whole seconds plus microseconds x 1e-6, in double
/// precision, returned as float).
float ElapsedTime(struct timeval start);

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

/// Type-erased form of row_bands_or_caller(); call that instead.
int run_row_bands_or_caller(int nThreads, int height, RowBandBody body, void* context);

/// As row_bands(), except that a thread that cannot start does not fail the run: the bands
/// already started are joined and the caller runs the bands not handed out, in band order.
/// For operators whose bands cannot fail other than by returning a negative result.
/// Returns: the first negative band result in band order, else the last band's result.
template <typename Body>
int row_bands_or_caller(int nThreads, int height, Body&& body) {
    using Fn = std::remove_reference_t<Body>;
    const RowBandBody call = [](void* context, const RowBand& band) -> int {
        return (*static_cast<Fn*>(context))(band);
    };
    return run_row_bands_or_caller(nThreads, height, call,
                                   const_cast<void*>(static_cast<const void*>(&body)));
}

/// count clamped to 1..kMaxThreads (0 or less, e.g. an unknown count, gives 1).
int clamp_thread_count(long long count);

/// The threads an operator runs on this machine: std::thread::hardware_concurrency()
/// clamped to 1..kMaxThreads.
int merge_thread_count();

/// The least work a row band gets by default (pixels or samples, as the caller counts
/// rowWork): below it a thread costs more than it saves.
constexpr int64_t kMinBandWork = 65536;

/// Bands for `rows` rows of rowWork units each (pixels or samples): at most nThreads,
/// at least minBandWork units a band, at most one band a row; 1..kMaxThreads.
int sized_band_count(int nThreads, int rows, size_t rowWork, int64_t minBandWork = kMinBandWork);

/// Row bands with a minimum size, for work whose every row is computed alone: runs body
/// over `rows` rows in sized_band_count() bands. When a thread cannot start, the whole
/// range runs again on the caller as one band, which gives the same bytes. body is
/// int(const RowBand&) (its result is not examined) or void(int y0, int y1) for rows y0 to
/// y1 - 1.
/// Returns: the number of bands that ran, their indexes 0 to that number - 1.
template <typename Body>
int sized_row_bands(int nThreads, int rows, size_t rowWork, Body&& body,
                    int64_t minBandWork = kMinBandWork) {
    auto band = [&body](const RowBand& b) -> int {
        if constexpr (std::is_invocable_v<Body&, int, int>) {
            body(b.firstRow, b.firstRow + b.rows);
            return 0;
        } else {
            return body(b);
        }
    };
    const int n = sized_band_count(nThreads, rows, rowWork, minBandWork);
    if (row_bands(n, rows, band) != kErrThreadStart) return n;
    row_bands(1, rows, band);
    return 1;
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
// Process-wide helpers that no operator calls, kept with the frame

/// Prints the formatted text on the standard output and appends it to
/// $HOME/LVProfileLog.txt (opened and closed on every call). When HOME is unset or
/// the file cannot be opened, only the standard output gets the text.
void ProfileLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// a when a > b, else b.
float max(float a, float b);

/// a when a < b, else b.
float min(float a, float b);
