// lvfile: inspects and writes the files the imaging libraries read and write.
//
//   lvfile preset write <method> <path>   write the method's default preset
//   lvfile preset read <path>             print a preset's method and its 60 slots
//
// Exit status: 0 success, 1 the operation failed (the library's code is
// printed), 2 usage error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imaging/core/core.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: lvfile preset write <method> <path>\n"
                 "       lvfile preset read <path>\n");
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

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "preset") == 0) {
        if (argc == 5 && std::strcmp(argv[2], "write") == 0) return preset_write(argv[3], argv[4]);
        if (argc == 4 && std::strcmp(argv[2], "read") == 0) return preset_read(argv[3]);
    }
    return usage();
}
