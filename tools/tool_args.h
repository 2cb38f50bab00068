// What every command-line tool does with its arguments before its own reading of them:
// "--help" (or "-h") prints the usage on stdout and ends with exit status 0, and an option the
// tool does not know is refused with the reason and the usage on stderr and exit status 2, so
// that neither is ever taken for a file or a folder to write. A usage error the tool's own
// reading finds is reported the same way (usageError).
#pragma once

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

namespace lvtool {

struct Usage {
    const char* tool;  // the program's name, "render-all"
    const char* text;  // its usage lines, "usage: render-all <folder> [--size WxH]\n"
};

struct Option {
    const char* name;  // "--size"
    int values = 0;    // the arguments that follow it ("--size WxH": 1)
};

// "<tool>: <why>" and the usage on stderr. Returns 2, the status of a usage error.
inline int usageError(const Usage& usage, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n%s", usage.tool, why.c_str(), usage.text);
    return 2;
}

// Looks at every argument before the tool reads them. "-" alone, "--" and negative numbers are
// not options; the values of a known option are skipped, whatever they look like. Returns the
// status main exits with (0 after --help, 2 after an unknown option or a missing value), or -1
// when the tool goes on.
inline int screenArguments(int argc, char** argv, const Usage& usage,
                           std::initializer_list<Option> options) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(usage.text, stdout);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-' || a[1] == '\0' || !std::strcmp(a, "--") || (a[1] >= '0' && a[1] <= '9') ||
            a[1] == '.')
            continue;
        const Option* known = nullptr;
        for (const Option& o : options)
            if (!std::strcmp(a, o.name)) known = &o;
        if (!known) return usageError(usage, std::string("unknown option ") + a);
        if (i + known->values >= argc)
            return usageError(usage, std::string(a) + " needs " +
                                         (known->values == 1 ? "a value" : "more values"));
        i += known->values;
    }
    return -1;
}

}  // namespace lvtool
