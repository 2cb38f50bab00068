// Runs a program with an argument vector (never through a shell) and collects its output, for
// tests that check written files with an outside tool.
#pragma once

#include <string>
#include <vector>

namespace lvtest {

struct ProgramResult {
    int exitCode = -1;  // -1 when it could not be started or did not exit normally
    std::string out;    // standard output and standard error, interleaved
};

/// Runs argv[0] (an absolute path) with argv and waits for it.
ProgramResult run_program(const std::vector<std::string>& argv);

}  // namespace lvtest
