// The rendering settings of lv_core: the MethodSettings record, its defaults and
// queries, and its XMP form (packets embedded in saved images, preset files).
#pragma once

#include <cstdint>

#include "imaging/core/method_slots.h"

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

/// The range rows of the preset reader are the slot rows (slot, min, max).
using SettingRange = MethodSlot;

/// The accepted range of a slot: the method's own row, else the row common to every
/// id (the colour lists and the blending settings).
/// Returns: the row, or nullptr for a slot that no tag of the method sets.
const SettingRange* method_slot_range(int method, int slot);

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

/// Reads one settings packet. Every value read is held to its slot's range
/// (method_slot_range): a finite value outside it, one beyond float range
/// included, becomes the nearer end; "nan" or "inf" leaves the slot as it was.
/// Entity declarations and references are plain text to it: nothing is expanded.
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

/// parse_xmp's result for a preset whose settings packet stops before its end:
/// the closing tag of its outermost element (x:xmpmeta, or rdf:RDF when there is
/// no x:xmpmeta) does not follow the settings namespace.
inline constexpr int kXmpPresetCut = -6;

/// Reads a preset held in memory as parse_xmp reads its file: a preset is one whole
/// packet, so a text whose settings packet stops before its end is refused before
/// get_settings_from_xmp (no lens) reads it.
/// @param length  valid bytes of text, the last one a NUL
/// Returns: kXmpPresetCut (out untouched); else get_settings_from_xmp's result.
int parse_xmp_text(int method, int length, const char* text, MethodSettings* out);

/// Reads a preset file and parses it as parse_xmp_text does.
/// Returns: -1 cannot open or not a regular file; -2 cannot be read whole (short
/// read, or a file over kMaxXmpFileBytes); -4 no memory; else parse_xmp_text's
/// result (kXmpPresetCut for a packet that stops before its end; for method -1
/// the id, 0 for a method name that names no method, -5 for no method line after
/// a readable version).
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
