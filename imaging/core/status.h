// Result codes shared by the imaging and file functions. A negative result is a
// failure; each function lists its own further codes beside its declaration.
#pragma once

/// A file could not be opened (or, for operators that read one, read).
constexpr int kErrOpen = -1;

/// A worker thread could not be started; the operator joined the bands it had
/// started and released its work memory.
constexpr int kErrThreadStart = -2;

/// Work memory could not be allocated.
constexpr int kErrNoMemory = -4;
