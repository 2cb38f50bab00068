// lvfile: inspects and writes the files the imaging libraries read and write.
//
//   lvfile preset write <method> <path>   write the method's default preset
//   lvfile preset read <path>             print a preset's method and its 60 slots
//   lvfile info <file>                    print what the header and profile readers
//                                         learn from a TIFF, JPEG or PSD file
//
// The info command takes the type from the file's first bytes, so that a misnamed file is
// still read by the right reader.
//
// Exit status: 0 success, 1 the operation failed (the library's code is
// printed), 2 usage error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/core/core.h"
#include "imaging/fileio/fileio.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: lvfile preset write <method> <path>\n"
                 "       lvfile preset read <path>\n"
                 "       lvfile info <file>\n");
    return 2;
}

bool parse_int(const char* text, int* value) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < -1000000 || v > 1000000) return false;
    *value = static_cast<int>(v);
    return true;
}

int preset_write(const char* methodText, const char* path) {
    int method = 0;
    if (!parse_int(methodText, &method)) {
        std::fprintf(stderr, "lvfile: not a method id: %s\n", methodText);
        return 2;
    }
    MethodSettings s;
    def_param(method, &s);
    const int r = write_xmp(path, method, &s);
    if (r != 1) {
        std::fprintf(stderr, "lvfile: cannot write preset %s (code %d)\n", path, r);
        return 1;
    }
    return 0;
}

int preset_read(const char* path) {
    MethodSettings s{};
    int method = parse_xmp(path, -1, &s);
    // A packet without a method line holds settings for no particular method.
    if (method == -5) method = 0;
    if (method < 0) {
        std::fprintf(stderr, "lvfile: cannot read preset %s (code %d)\n", path, method);
        return 1;
    }
    const int r = parse_xmp(path, method, &s);
    if (r <= 0) {
        if (r == 0)
            std::fprintf(stderr, "lvfile: no settings packet in %s\n", path);
        else
            std::fprintf(stderr, "lvfile: cannot read preset %s (code %d)\n", path, r);
        return 1;
    }
    const char* name = method_name(method);
    std::printf("method %d \"%s\"\n", method, name ? name : "");
    for (int i = 0; i < kMethodSettingsSlots; ++i) {
        const char* tag = method_slot_name(method, i);
        std::printf("%2d  %-28s %.8g\n", i, tag ? tag : "-", static_cast<double>(s[i]));
    }
    return 0;
}

enum class Kind { Unknown, Tiff, Psd, Jpeg };

Kind sniff(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return Kind::Unknown;
    unsigned char b[4] = {};
    const size_t n = std::fread(b, 1, 4, f);
    std::fclose(f);
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xD8) return Kind::Jpeg;
    if (n == 4 && std::memcmp(b, "8BPS", 4) == 0) return Kind::Psd;
    if (n >= 2 && ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'))) return Kind::Tiff;
    return Kind::Unknown;
}

// A float as its exact decimal value when that is short (1.80078125, a u8Fixed8 gamma), else
// as the shortest text that reads back as the same float (2.2).
void print_float(const char* label, float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", double(v));
    if (std::strlen(text) > 12) {
        for (int digits = 1; digits <= 9; ++digits) {
            std::snprintf(text, sizeof text, "%.*g", digits, double(v));
            if (std::strtof(text, nullptr) == v) break;
        }
    }
    std::printf("%s%s", label, text);
}

int info(const char* path) {
    const Kind kind = sniff(path);
    ImageFileInfo fi;
    int result;
    const char* name;
    switch (kind) {
        case Kind::Tiff:
            result = getTiffInfo(path, &fi), name = "TIFF";
            break;
        case Kind::Psd:
            result = getPsdInfo(path, &fi), name = "PSD";
            break;
        case Kind::Jpeg:
            result = infojpg(path, &fi), name = "JPEG";
            break;
        default:
            std::fprintf(stderr, "lvfile: %s: not a TIFF, PSD or JPEG file (or cannot open)\n",
                         path);
            return 1;
    }
    std::printf("file: %s\ntype: %s\nresult: %d\nwords:", path, name, result);
    for (int32_t w : fi.words)
        std::printf(" %d", w);
    std::printf("\n");
    if (result < 0) return 1;

    const int32_t declared = fi.words[6];
    std::printf("profile length: %d\n", declared);
    if (declared <= 0) return 0;
    std::vector<uint8_t> profile(size_t(declared) + 1, 0);
    int got = 0;
    switch (kind) {
        case Kind::Tiff:
            got = tif_profile(path, profile.data(), profile.size());
            break;
        case Kind::Psd:
            got = psd_profile(path, profile.data(), profile.size());
            break;
        default:
            got = jpg_profile(path, profile.data(), profile.size());
            break;
    }
    std::printf("profile read: %d\n", got);
    if (got <= 0) return 0;
    float gamma = 2.2f;
    const int trc = trc_from_profile(profile.data(), size_t(got), &gamma);
    print_float("gamma: ", gamma);
    std::printf(" (trc result %d)\n", trc);
    char pname[33] = {};
    const int nr = get_profile_name(size_t(got), profile.data(), pname);
    std::printf("name: %s (%d)\n", nr > 0 ? pname : "-", nr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "preset") == 0) {
        if (argc == 5 && std::strcmp(argv[2], "write") == 0) return preset_write(argv[3], argv[4]);
        if (argc == 4 && std::strcmp(argv[2], "read") == 0) return preset_read(argv[3]);
    }
    if (argc == 3 && std::strcmp(argv[1], "info") == 0) return info(argv[2]);
    return usage();
}
