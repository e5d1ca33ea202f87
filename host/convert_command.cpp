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
#include "host/code_names.h"
#include "host/output.h"
#include "host/text_forms.h"
#include "platform/export.h"
#include "platform/file.h"
#include "platform/text_encoding.h"

namespace {

using EntryFn = bool(ULVANE_CDECL*)(const char*, char*, std::int32_t);

struct ConvertArgs {
  std::string code;
  std::string file;
  std::string output;  // -o; empty: standard output
  bool utf8 = false;
};

constexpr const char kOutputTempName[] = "convTempOut.$$$";
// The largest `size` a call can pass.
constexpr std::uint64_t kMaxResultSize = INT32_MAX;
// The result buffer is filled with this byte before a call: the plug-in stores the result and
// one zero byte after it, so the last byte that is not the fill marks the end, whatever the
// result holds (NUL bytes and the fill byte included).
constexpr char kFill = '\xFF';

// The size of the output file a failed call left behind, or 0.
std::uint64_t LeftOutputSize() {
  platform::File* f = platform::OpenForReading(kOutputTempName, platform::FileShare::Shared);
  if (f == nullptr) return 0;
  std::uint64_t size = 0;
  platform::QueryFileSize(f, &size);
  platform::CloseFile(f);
  return size;
}

// The bytes before the terminator the plug-in stored in a buffer filled with kFill.
std::size_t ResultLength(const std::vector<char>& out) {
  auto last = std::find_if(out.rbegin(), out.rend(), [](char c) { return c != kFill; });
  return last == out.rend() ? 0 : static_cast<std::size_t>(out.rend() - last) - 1;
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
    std::vector<char> out(static_cast<std::size_t>(size), kFill);
    if (entry(request.c_str(), out.data(), static_cast<std::int32_t>(size))) {
      result->assign(out.data(), ResultLength(out));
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

std::string InputName(const std::string& file) {
  return file.empty() || file == "-" ? "standard input" : file;
}

// The text of the request from the input bytes: with --utf8 a Shift-JIS text is converted from
// UTF-8 (a leading byte-order mark dropped). False with a message (exit 2) when it cannot be.
bool PrepareText(const ConvertArgs& args, TextKind reads, std::string* text) {
  if (!IsShiftJisText(reads)) return true;
  if (!args.utf8) {
    if (HasNonAscii(*text) && IsUtf8(*text) && !IsShiftJis(*text)) {
      std::cerr << "ulvane: warning: " << InputName(args.file)
                << " looks like UTF-8, not Shift-JIS; --utf8 converts it\n";
    }
    return true;
  }
  std::string_view utf8 = *text;
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
  std::string sjis;
  std::size_t bad = 0, badLength = 0;
  if (!Utf8TextToShiftJis(utf8, &sjis, &bad, &badLength)) {
    std::cerr << "ulvane: " << InputName(args.file) << ", "
              << DescribeUtf8Failure(utf8, bad, badLength) << "\n";
    return false;
  }
  *text = std::move(sjis);
  return true;
}

// Warnings about a result, then the result in the form it is written.
void FinishResult(const ConvertArgs& args, TextKind writes, std::string* result) {
  std::size_t nul = result->find('\0');
  if (nul != std::string::npos) {
    std::cerr << "ulvane: warning: the result holds a NUL byte at offset " << nul
              << "; a host receives only the " << nul << " bytes before it\n";
  }
  if (!IsShiftJisText(writes)) return;
  if (args.utf8) {
    *result = platform::ShiftJisToUtf8(*result);
    if (result->find("\xEF\xBF\xBD") != std::string::npos) {
      std::cerr << "ulvane: warning: the result holds bytes that are no Shift-JIS character; "
                   "they are written as U+FFFD\n";
    }
    return;
  }
  bool shiftJisTerminal = false;
  if (args.output.empty() && HasNonAscii(*result) &&
      platform::StandardOutputIsTerminal(&shiftJisTerminal) && !shiftJisTerminal) {
    std::cerr << "ulvane: warning: writing Shift-JIS to a terminal; --utf8 shows it as UTF-8\n";
  }
}

int Convert(const HostOptions& options, const ConvertArgs& args) {
  std::optional<std::int32_t> code = ParseCodeArgument(args.code);
  if (!code) {
    std::cerr << "ulvane: \"" << args.code
              << "\" is no code: give a decimal number or a name ('ulvane codes' lists them)\n";
    return 2;
  }
  const CodeName* row = FindCodeName(*code);
  TextKind reads = row != nullptr ? row->reads : TextKind::Bytes;
  TextKind writes = row != nullptr ? row->writes : TextKind::Bytes;

  std::string text;
  std::string error;
  if (!ReadWholeInput(args.file, &text, &error)) {
    std::cerr << "ulvane: cannot read " << InputName(args.file) << ": " << error << "\n";
    return 2;
  }
  if (!PrepareText(args, reads, &text)) return 2;
  if (std::size_t nul = text.find('\0'); nul != std::string::npos) {
    std::cerr << "ulvane: " << InputName(args.file) << " holds a NUL byte at offset " << nul
              << ", which a request cannot carry\n";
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
    std::cerr << "ulvane: cannot make a temporary folder: " << SystemErrorText() << "\n";
    platform::UnloadPluginLibrary(library);
    return 1;
  }
  std::string request = std::to_string(*code) + "," + text;
  std::string().swap(text);
  std::string result;
  int rc = RunConversion(entry, request, &result);
  platform::ChangeDirectory(home);
  platform::RemoveFlatDirectory(work);
  platform::UnloadPluginLibrary(library);

  if (rc != 0) {
    std::cerr << "ulvane: conversion " << *code << " failed";
    std::string_view sent = std::string_view(request).substr(request.find(',') + 1);
    if (sent.find_first_not_of(" \t\n\v\f\r") == std::string::npos) {
      std::cerr << " (a request needs a text with at least one byte that is not white space)";
    } else if (row == nullptr && *code >= kFirstAcceptedCode && *code <= kLastAcceptedCode) {
      std::cerr << ": code " << *code << " selects no converter; 'ulvane codes' lists them";
    }
    std::cerr << "\n";
    return rc;
  }
  FinishResult(args, writes, &result);
  bool written = args.output.empty() ? WriteToStandardOutput(result) && FinishStandardOutput()
                                     : ReplaceFileContent(args.output, result);
  return written ? 0 : 1;
}

int ListCodes() {
  std::cout << "code  name                      built  reads             writes            "
               "what it does\n";
  for (const CodeName& name : kCodeNames) {
    const CodeRow* row = FindCodeRow(name.code);
    std::cout << name.code << "   " << std::left << std::setw(26) << name.name << " "
              << (row != nullptr && row->built ? "yes  " : "no   ") << "  " << std::setw(17)
              << TextKindName(name.reads) << " " << std::setw(17) << TextKindName(name.writes)
              << " " << (row != nullptr ? row->description : "") << "\n";
  }
  return 0;
}

}  // namespace

void AddConvertCommands(CLI::App& app, HostOptions& options) {
  auto args = std::make_shared<ConvertArgs>();
  CLI::App* convert = app.add_subcommand("convert", "Convert a text with the conversion plug-in");
  convert->add_option("CODE", args->code, "A code number or name (see 'ulvane codes')")->required();
  convert->add_option("FILE", args->file, "Input file (default: standard input)");
  convert->add_flag("-u,--utf8", args->utf8,
                    "Read UTF-8 and write UTF-8: Shift-JIS text is converted on the way in and "
                    "out");
  convert->add_option("-o,--output", args->output,
                      "Write the result to this file, replaced only when the result is complete");
  convert->callback([&options, args] { throw CLI::RuntimeError(Convert(options, *args)); });

  CLI::App* codes = app.add_subcommand("codes", "List the conversion codes");
  codes->callback([] { throw CLI::RuntimeError(ListCodes()); });
}
