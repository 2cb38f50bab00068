// lv_fileio: headers, ICC profiles, pixels and metadata of TIFF, JPEG, PSD and camera raw
// photos, and the TIFF and JPEG writers. Plain functions over paths and caller-owned buffers;
// no state survives a call, so every function may run on any thread. Every reader opens its
// file as an InputFile (imaging/core/input_file.h): a FIFO, a folder or a device cannot be
// opened, and gives the reader's open code at once. This header gathers the topic headers;
// include the one a file needs, or this one for all of them.
#pragma once

#include "imaging/fileio/image_files.h"
#include "imaging/fileio/metadata.h"
#include "imaging/fileio/radiance.h"
#include "imaging/fileio/raw.h"
#include "imaging/fileio/writers.h"
