// What the merge stage hands to the progress window: the name and keys of the progress
// notification.
#pragma once

/// The notification the progress window observes. Posted with the merge object or with none.
inline constexpr char kProgressReportUpdated[] = "progressReportUpdated";
/// The status line; shown when present.
inline constexpr char kProgressTextKey[] = "progressText";
/// The explanation; kProgressKeepDescription keeps the one on screen, no key clears it.
inline constexpr char kProgressDescriptionKey[] = "progressDescription";
inline constexpr char kProgressKeepDescription[] = "none";
/// A float, the percentage done; 0 or less shows an indeterminate bar.
inline constexpr char kProgressStatusKey[] = "progressStatus";
