// The Radiance commands of lvfile, and what its commands share.
#pragma once

#include <cstdint>

/// Whether path can be read as an input (a regular file that opens); when not, a line says
/// why ("lvfile: <path>: not a regular file"). size, when given, receives its size in bytes.
/// The readers refuse the same files, but with their open code alone.
bool lvfile_input(const char* path, uint64_t* size = nullptr);

/// lvfile write-hdr <out.hdr> [--size WxH]: the synthetic interior as a Radiance file with a
/// photo's metadata in its header.
int lvfile_write_hdr(int argc, char** argv);

/// lvfile hdr-info <file.hdr>: the size, the metadata header lines and the luminance range.
int lvfile_hdr_info(const char* path);
