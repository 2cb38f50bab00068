// The Radiance commands of lvfile.
#pragma once

/// lvfile write-hdr <out.hdr> [--size WxH]: the synthetic interior as a Radiance file with a
/// photo's metadata in its header.
int lvfile_write_hdr(int argc, char** argv);

/// lvfile hdr-info <file.hdr>: the size, the metadata header lines and the luminance range.
int lvfile_hdr_info(const char* path);
