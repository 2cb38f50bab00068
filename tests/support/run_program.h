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

/// What run_program_limited puts on the program.
struct ProgramLimits {
    /// SIGALRM ends the program after this many seconds (the alarm outlives exec), so that a
    /// program that waits for good fails its test instead of holding it; 0: no alarm.
    unsigned seconds = 0;
    /// The file-size limit (RLIMIT_FSIZE) in bytes, as a shell's ulimit -f sets it; SIGXFSZ is
    /// set to its default (which ends a process) for the program to change or not. 0: no limit
    /// is set.
    unsigned long long fileBytes = 0;
};

/// run_program with limits. A program ended by a signal gives exitCode -1 and a line
/// "[ended by signal N]" after its output.
ProgramResult run_program_limited(const std::vector<std::string>& argv,
                                  const ProgramLimits& limits);

}  // namespace lvtest
