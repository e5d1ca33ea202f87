// "ulvane convert CODE [FILE]" and "ulvane codes": the conversion plug-in called as the host
// calls it, one request at a time, each in a private temporary folder of its own.
#include "host/convert_command.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "convert/core/code_table.h"
#include "platform/export.h"
#include "platform/file.h"

namespace {

using EntryFn = bool(ULVANE_CDECL*)(const char*, char*, std::int32_t);

struct ConvertArgs {
  std::int32_t code = 0;
  std::string file;
};

constexpr const char kOutputTempName[] = "convTempOut.$$$";
// The largest `size` a call can pass.
constexpr std::uint64_t kMaxResultSize = INT32_MAX;

// The size of the output file a failed call left behind, or 0.
std::uint64_t LeftOutputSize() {
  platform::File* f = platform::OpenForReading(kOutputTempName, platform::FileShare::Shared);
  if (f == nullptr) return 0;
  std::uint64_t size = 0;
  platform::QueryFileSize(f, &size);
  platform::CloseFile(f);
  return size;
}

// Calls the entry with a result buffer of 8 times the request plus 64 KiB, and again with twice
// the size, up to the largest, while the result did not fit: the plug-in then fails leaving an
// output file of exactly `size` bytes. Any other failure ends the calls. Returns the exit code.
int RunConversion(EntryFn entry, const std::string& request, std::string* result) {
  if (request.size() >= kMaxResultSize) {
    std::cerr << "ulvane: the text is too large for one request\n";
    return 1;
  }
  std::uint64_t size = std::min(std::uint64_t{request.size()} * 8 + 65536, kMaxResultSize);
  for (;;) {
    std::vector<char> out(static_cast<std::size_t>(size));
    if (entry(request.c_str(), out.data(), static_cast<std::int32_t>(size))) {
      // The host receives a zero-terminated string, so a NUL byte in the result ends it.
      result->assign(out.data());
      return 0;
    }
    if (LeftOutputSize() < size) return 1;
    if (size == kMaxResultSize) {
      std::cerr << "ulvane: the result does not fit in the largest buffer, 2 GiB - 1 bytes\n";
      return 1;
    }
    size = std::min(size * 2, kMaxResultSize);
  }
}

int Convert(const HostOptions& options, const ConvertArgs& args) {
  std::string text;
  if (!ReadWholeInput(args.file, &text)) {
    std::cerr << "ulvane: cannot read " << (args.file.empty() ? "standard input" : args.file)
              << "\n";
    return 2;
  }
  if (text.find('\0') != std::string::npos) {
    std::cerr << "ulvane: the text holds a NUL byte, which a request cannot carry\n";
    return 2;
  }
  platform::Library* library = LoadPlugin(options, "reshaper");
  if (library == nullptr) return 1;
  auto entry = reinterpret_cast<EntryFn>(platform::FindExport(library, "UlvanePlugIn"));
  if (entry == nullptr) {
    std::cerr << "ulvane: the plug-in has no UlvanePlugIn export\n";
    platform::UnloadPluginLibrary(library);
    return 1;
  }

  std::string home = platform::CurrentDirectory();
  std::string work = platform::MakePrivateTempDirectory();
  if (work.empty() || !platform::ChangeDirectory(work)) {
    std::cerr << "ulvane: cannot make a temporary folder\n";
    platform::UnloadPluginLibrary(library);
    return 1;
  }
  std::string request = std::to_string(args.code) + "," + text;
  std::string result;
  int rc = RunConversion(entry, request, &result);
  platform::ChangeDirectory(home);
  platform::RemoveFlatDirectory(work);
  platform::UnloadPluginLibrary(library);

  if (rc == 0) {
    std::fwrite(result.data(), 1, result.size(), stdout);
    std::fflush(stdout);
  } else {
    std::cerr << "ulvane: conversion " << args.code << " failed";
    if (text.find_first_not_of(" \t\n\v\f\r") == std::string::npos) {
      std::cerr << " (a request needs a text with at least one byte that is not white space)";
    }
    std::cerr << "\n";
  }
  return rc;
}

int ListCodes() {
  std::cout << "code  converter                built  what it does\n";
  for (const CodeRow& row : kCodeTable) {
    std::cout << row.code << "   " << std::left << std::setw(24) << row.converter << " "
              << (row.built ? "yes  " : "no   ") << "  " << row.description << "\n";
  }
  return 0;
}

}  // namespace

void AddConvertCommands(CLI::App& app, HostOptions& options) {
  auto args = std::make_shared<ConvertArgs>();
  CLI::App* convert = app.add_subcommand("convert", "Convert a text with the conversion plug-in");
  convert->add_option("CODE", args->code, "ConversionCode (see 'ulvane codes')")->required();
  convert->add_option("FILE", args->file, "Input file (default: standard input)");
  convert->callback([&options, args] { throw CLI::RuntimeError(Convert(options, *args)); });

  CLI::App* codes = app.add_subcommand("codes", "List the conversion codes");
  codes->callback([] { throw CLI::RuntimeError(ListCodes()); });
}
