// Running a piece of a test in a forked child whose files may grow only to a given size: a full
// disk as the plug-ins meet it. POSIX only.
#pragma once

#if !defined(_WIN32)

#include <cstdint>
#include <functional>
#include <string>

namespace testing_support {

// Runs `body` in a child process whose files may not grow past `maxFileBytes` (RLIMIT_FSIZE,
// with SIGXFSZ ignored, so that a write beyond the limit fails with EFBIG instead of ending the
// child) and returns the string `body` returned, passed back through a pipe. The child makes no
// assertions of its own; a child that does not end normally fails the current test.
std::string RunWithFileSizeLimit(std::uint64_t maxFileBytes,
                                 const std::function<std::string()>& body);

}  // namespace testing_support

#endif
