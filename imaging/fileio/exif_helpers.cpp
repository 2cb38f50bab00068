// Small helpers around the EXIF reader: the capture-date parser and the byte-order file
// readers.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "imaging/fileio/fileio_internal.h"

namespace lv::fileio {
namespace {

// One "%d" of a scanf: optional white space, a sign and digits, within the int range.
bool scan_int(const char*& p, int& out) {
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    out = int(v);
    p = end;
    return true;
}

// A separator of the format: ':' matches itself, ' ' any run of white space (also none).
bool scan_separator(const char*& p, char sep) {
    if (sep == ' ') {
        while (std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        return true;
    }
    if (*p != sep) return false;
    ++p;
    return true;
}

int32_t read_number(FILE* f, int bytes, bool little) {
    uint8_t b[4];
    if (!f || std::fread(b, 1, size_t(bytes), f) != size_t(bytes)) return -1;
    if (bytes == 2) return little ? load_le16(b) : load_be16(b);
    return int32_t(little ? load_le32(b) : load_be32(b));
}

}  // namespace
}  // namespace lv::fileio

int time_from_datetime(const char* text, time_t t, double* seconds) {
    if (!text || !seconds) return -1;
    int v[6];
    const char separators[] = ":: ::";
    const char* p = text;
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && !lv::fileio::scan_separator(p, separators[i - 1])) return -1;
        if (!lv::fileio::scan_int(p, v[i])) return -1;
    }
    if (v[0] < INT_MIN + 1900 || v[1] < INT_MIN + 1) return -2;
    std::tm tm{};
    tm.tm_year = v[0] - 1900;
    tm.tm_mon = v[1] - 1;
    tm.tm_mday = v[2];
    tm.tm_hour = v[3];
    tm.tm_min = v[4];
    tm.tm_sec = v[5];
    tm.tm_isdst = -1;  // daylight saving as the library finds it
    const time_t when = std::mktime(&tm);
    if (when == time_t(-1)) return -2;
    *seconds = std::difftime(t, when);
    return 1;
}

int32_t fgetmi2(FILE* f, int order) {
    return lv::fileio::read_number(f, 2, order == 0x4949);
}

int32_t fgetmi4(FILE* f, int order) {
    return lv::fileio::read_number(f, 4, order == 0x4949);
}

int32_t fgetm2(FILE* f) {
    return fget2m(f);
}

int32_t fgetm4(FILE* f) {
    return fget4m(f);
}
