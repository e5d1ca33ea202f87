// Where a command's result goes: standard output, or a file that is replaced only once the new
// content is complete. Failures are reported on standard error.
#pragma once

#include <string>
#include <string_view>

// Writes `data` to standard output; false with a message (given once) when it or anything
// before it could not be written.
bool WriteToStandardOutput(std::string_view data);

// Writes `data` to a new file beside `path` and renames it to `path`, so that `path` keeps its
// old content unless the whole of `data` was written; false with a message on failure.
bool ReplaceFileContent(const std::string& path, std::string_view data);

// Flushes standard output; false with a message when something written to it was lost (a full
// disk, a closed pipe).
bool FinishStandardOutput();

// The system's reason for the last failed call of the C library ("No such file or directory").
std::string SystemErrorText();
