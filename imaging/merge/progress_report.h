// What the merge stage hands to the progress window and the step-1 controller: the name and
// keys of the progress notification and the image geometry record.
#pragma once

#include <cstdint>

/// The notification the progress window observes. Posted with the merge object or with none.
inline constexpr char kProgressReportUpdated[] = "progressReportUpdated";
/// The status line; shown when present.
inline constexpr char kProgressTextKey[] = "progressText";
/// The explanation; kProgressKeepDescription keeps the one on screen, no key clears it.
inline constexpr char kProgressDescriptionKey[] = "progressDescription";
inline constexpr char kProgressKeepDescription[] = "none";
/// A float, the percentage done; 0 or less shows an indeterminate bar.
inline constexpr char kProgressStatusKey[] = "progressStatus";

/// The geometry record the step-1 controller hands to the merge object in a byte array of
/// 52 bytes. The merge reads words 0 to 3 and ignores the others.
struct ImageDimsRecord {
    int32_t width = 0;
    int32_t height = 0;
    int32_t samplesPerPixel = 0;
    int32_t bitsPerSample = 0;  ///< of the source photos, 8 or 16
    int32_t unused[9] = {};
};
static_assert(sizeof(ImageDimsRecord) == 52, "ImageDimsRecord is 13 int32");
