// "ulvane convert CODE [FILE]" and "ulvane codes": the conversion plug-in called as the host
// calls it, one request at a time, each in a private temporary folder of its own.
#include "host/convert_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "convert/reshaper/code_table.h"
#include "host/code_names.h"
#include "host/output.h"
#include "host/text_forms.h"
#include "platform/export.h"
#include "platform/file.h"
#include "platform/host_os.h"
#include "platform/text_encoding.h"

namespace {

using EntryFn = bool(ULVANE_CDECL*)(const char*, char*, std::int32_t);

struct ConvertArgs {
  std::string code;
  std::string file;
  std::string output;  // -o; empty: standard output
  bool utf8 = false;
};

constexpr const char kInputTempName[] = "convTempIn.$$$";
constexpr const char kOutputTempName[] = "convTempOut.$$$";
// The largest `size` a call can pass; the request and the result each fit it with their
// terminator.
constexpr std::uint64_t kMaxCallSize = INT32_MAX;
// The result buffer is filled with this byte before a call: the plug-in stores the result and
// one zero byte after it, so the last byte that is not the fill marks the end, whatever the
// result holds (NUL bytes and the fill byte included).
constexpr char kFill = '\xFF';

// A buffer of bytes whose growth leaves the new bytes unset: they are read into at once, and
// zeroing them first would be one more pass over a text of megabytes.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <typename U>
  UnsetAllocator(const UnsetAllocator<U>&) {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Bytes = std::vector<char, UnsetAllocator<char>>;

std::string InputName(const std::string& file) {
  return file.empty() || file == "-" ? "standard input" : file;
}

// ---- reading the text

// The size of the regular file at `path`, or 0 when it is none or its size cannot be had.
std::uint64_t RegularFileSize(const std::string& path) {
  try {
    std::error_code ec;
    std::filesystem::path p(path);
    if (!std::filesystem::is_regular_file(p, ec)) return 0;
    std::uintmax_t size = std::filesystem::file_size(p, ec);
    return ec ? 0 : size;
  } catch (const std::exception&) {
    return 0;  // a name the library cannot convert: read without knowing the size
  }
}

enum class ReadResult : std::uint8_t { Done, Unreadable, TooLarge, HasNul, OutOfMemory };

// Appends the bytes of FILE (standard input for "" and "-") to `request`, which holds the code
// and comma (no terminator yet): at most up to `limit` bytes in all, and no NUL byte. Stops at once
// where either is found (`*nulAt` gets the NUL's offset in the text) and, for a file whose size is
// known, before reading. A file of known size is read into its place directly, other input into
// room that doubles.
ReadResult ReadText(const std::string& file, std::uint64_t limit, Bytes* request,
                    std::size_t* nulAt, std::string* error) {
  // The C library's streams read pipes and devices too (a process substitution, /dev/stdin).
  bool fromStdin = file.empty() || file == "-";
  errno = 0;
  std::FILE* f = fromStdin ? stdin : std::fopen(file.c_str(), "rb");
  if (f == nullptr) {
    *error = SystemErrorText();
    return ReadResult::Unreadable;
  }
  auto close = [&] {
    if (!fromStdin) std::fclose(f);
  };
  const std::uint64_t size = fromStdin ? 0 : RegularFileSize(file);
  if (size > 0) {
    if (request->size() + size > limit) {
      close();
      return ReadResult::TooLarge;
    }
    try {
      // One byte more, so that the read that finds the end needs no new room.
      request->reserve(request->size() + static_cast<std::size_t>(size) + 1);
      platform::AdviseLargePages(request->data(), request->capacity());
    } catch (const std::bad_alloc&) {
      close();
      return ReadResult::OutOfMemory;
    }
  }
  const std::size_t textStart = request->size();
  ReadResult result = ReadResult::Done;
  for (;;) {
    std::size_t at = request->size();
    std::size_t room = request->capacity() - at;
    if (room == 0 || (size == 0 && room < 65536)) room = std::max<std::size_t>(65536, at);
    if (at + room > limit + 1) room = static_cast<std::size_t>(limit + 1 - at);
    try {
      request->resize(at + room);
    } catch (const std::bad_alloc&) {
      result = ReadResult::OutOfMemory;
      break;
    }
    errno = 0;
    std::size_t n = std::fread(request->data() + at, 1, room, f);
    request->resize(at + n);
    if (n == 0) {
      if (std::ferror(f)) {
        *error = SystemErrorText();
        result = ReadResult::Unreadable;
      }
      break;
    }
    if (const void* nul = std::memchr(request->data() + at, 0, n)) {
      *nulAt =
          static_cast<std::size_t>(static_cast<const char*>(nul) - request->data()) - textStart;
      result = ReadResult::HasNul;
      break;
    }
    if (request->size() > limit) {
      result = ReadResult::TooLarge;
      break;
    }
  }
  close();
  return result;
}

// ---- the call

// The size of the output file a failed call left behind, or 0.
std::uint64_t LeftOutputSize() {
  platform::File* f = platform::OpenForReading(kOutputTempName, platform::FileShare::Shared);
  if (f == nullptr) return 0;
  std::uint64_t size = 0;
  platform::QueryFileSize(f, &size);
  platform::CloseFile(f);
  return size;
}

// The first result buffer: what the code can grow the text to, or for a code without such a
// bound 8 times the text.
std::uint64_t FirstResultSize(const CodeName* row, std::uint64_t textLength) {
  std::uint64_t growth = row != nullptr && row->growth != 0 ? row->growth : 8;
  return std::min(textLength * growth + kResultSlack, kMaxCallSize);
}

// After a call with a buffer of `size` bytes failed, the size to call with again, or 0 when
// the failure was not a result too large: the plug-in then fails leaving an output file of
// `size` bytes. Twice the size, or the file's size plus one where a plug-in left more.
std::uint64_t NextResultSize(std::uint64_t size) {
  std::uint64_t left = LeftOutputSize();
  if (left < size) return 0;
  if (size >= kMaxCallSize) {
    std::cerr << "ulvane: the result does not fit in the largest buffer, 2 GiB - 1 bytes\n";
    return 0;
  }
  return std::min(std::max(size * 2, left + 1), kMaxCallSize);
}

// The bytes before the terminator the plug-in stored in a buffer filled with kFill.
std::size_t ResultLength(const std::vector<char>& out) {
  auto last = std::find_if(out.rbegin(), out.rend(), [](char c) { return c != kFill; });
  return last == out.rend() ? 0 : static_cast<std::size_t>(out.rend() - last) - 1;
}

// Calls the entry with a result buffer of `size` bytes, and again with larger ones while the
// result does not fit. Returns the exit code; on success `out` holds the result and its length.
int RunConversion(EntryFn entry, const char* request, std::uint64_t size, std::vector<char>* out,
                  std::size_t* length) {
  for (;;) {
    out->clear();
    out->shrink_to_fit();  // the old buffer goes before the new one comes
    try {
      out->reserve(static_cast<std::size_t>(size));
      platform::AdviseLargePages(out->data(), out->capacity());
      out->resize(static_cast<std::size_t>(size), kFill);
    } catch (const std::bad_alloc&) {
      std::cerr << "ulvane: out of memory for a result buffer of " << size << " bytes\n";
      return 1;
    }
    if (entry(request, out->data(), static_cast<std::int32_t>(size))) {
      *length = ResultLength(*out);
      return 0;
    }
    size = NextResultSize(size);
    if (size == 0) return 1;
  }
}

// The text of the request from the input bytes: with --utf8 a Shift-JIS text is converted from
// UTF-8 (a leading byte-order mark dropped). False with a message (exit 2) when it cannot be.
bool PrepareText(const ConvertArgs& args, TextKind reads, std::size_t textStart, Bytes* request) {
  if (!IsShiftJisText(reads)) return true;
  std::string_view text(request->data() + textStart, request->size() - textStart);
  if (!args.utf8) {
    if (HasNonAscii(text) && IsUtf8(text) && !IsShiftJis(text)) {
      std::cerr << "ulvane: warning: " << InputName(args.file)
                << " looks like UTF-8, not Shift-JIS; --utf8 converts it\n";
    }
    return true;
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string sjis;
  std::size_t bad = 0, badLength = 0;
  if (!Utf8TextToShiftJis(text, &sjis, &bad, &badLength)) {
    std::cerr << "ulvane: " << InputName(args.file) << ", "
              << DescribeUtf8Failure(text, bad, badLength) << "\n";
    return false;
  }
  request->resize(textStart);
  request->insert(request->end(), sjis.begin(), sjis.end());
  return true;
}

// Warnings about a result; with --utf8 a Shift-JIS result converted into `converted`, which
// `*result` then shows.
void FinishResult(const ConvertArgs& args, TextKind writes, std::string_view* result,
                  std::string* converted) {
  std::size_t nul = result->find('\0');
  if (nul != std::string::npos) {
    std::cerr << "ulvane: warning: the result holds a NUL byte at offset " << nul
              << "; a host receives only the " << nul << " bytes before it\n";
  }
  if (!IsShiftJisText(writes)) return;
  if (args.utf8) {
    *converted = platform::ShiftJisToUtf8(*result);
    *result = *converted;
    if (converted->find("\xEF\xBF\xBD") != std::string::npos) {
      std::cerr << "ulvane: warning: the result holds bytes that are no Shift-JIS character; "
                   "they are written as U+FFFD\n";
    }
    return;
  }
  bool shiftJisTerminal = false;
  if (args.output.empty() && platform::StandardOutputIsTerminal(&shiftJisTerminal) &&
      !shiftJisTerminal && HasNonAscii(*result)) {
    std::cerr << "ulvane: warning: writing Shift-JIS to a terminal; --utf8 shows it as UTF-8\n";
  }
}

// Runs the request in a private temporary folder, removed afterwards and also when SIGINT or
// SIGTERM ends the process.
int CallInPrivateFolder(EntryFn entry, const char* request, std::uint64_t size,
                        std::vector<char>* out, std::size_t* length) {
  std::string home = platform::CurrentDirectory();
  platform::HoldInterrupts(true);
  std::string work = platform::MakePrivateTempDirectory();
  if (work.empty() || !platform::ChangeDirectory(work)) {
    std::string error = SystemErrorText();
    if (!work.empty()) platform::RemoveFlatDirectory(work);
    platform::HoldInterrupts(false);
    std::cerr << "ulvane: cannot make a temporary folder: " << error << "\n";
    return 1;
  }
  std::string inside = work + platform::PathSeparator();
  platform::RemoveOnInterrupt({inside + kInputTempName, inside + kOutputTempName, work});
  platform::HoldInterrupts(false);
  int rc = RunConversion(entry, request, size, out, length);
  platform::HoldInterrupts(true);
  platform::ChangeDirectory(home);
  platform::RemoveFlatDirectory(work);
  platform::RemoveOnInterrupt({});
  platform::HoldInterrupts(false);
  return rc;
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

  // The request is read in place: the code, a comma, then the text.
  std::string head = std::to_string(*code) + ",";
  Bytes request(head.begin(), head.end());
  const std::size_t textStart = request.size();
  std::string error;
  std::size_t nulAt = 0;
  switch (ReadText(args.file, kMaxCallSize - 1, &request, &nulAt, &error)) {
    case ReadResult::Done:
      break;
    case ReadResult::Unreadable:
      std::cerr << "ulvane: cannot read " << InputName(args.file) << ": " << error << "\n";
      return 2;
    case ReadResult::TooLarge:
      std::cerr << "ulvane: " << InputName(args.file) << " is larger than one request carries ("
                << kMaxCallSize - 1 - textStart << " bytes)\n";
      return 2;
    case ReadResult::HasNul:
      std::cerr << "ulvane: " << InputName(args.file) << " holds a NUL byte at offset " << nulAt
                << ", which a request cannot carry\n";
      return 2;
    case ReadResult::OutOfMemory:
      std::cerr << "ulvane: out of memory for the text of " << InputName(args.file) << "\n";
      return 1;
  }
  if (!PrepareText(args, reads, textStart, &request)) return 2;
  std::size_t textLength = request.size() - textStart;
  request.push_back('\0');  // in the room reserved for it

  platform::Library* library = LoadPlugin(options, "reshaper");
  if (library == nullptr) return 1;
  auto entry = reinterpret_cast<EntryFn>(platform::FindExport(library, "UlvanePlugIn"));
  if (entry == nullptr) {
    std::cerr << "ulvane: the plug-in has no UlvanePlugIn export\n";
    platform::UnloadPluginLibrary(library);
    return 1;
  }
  std::vector<char> out;
  std::size_t length = 0;
  int rc =
      CallInPrivateFolder(entry, request.data(), FirstResultSize(row, textLength), &out, &length);
  platform::UnloadPluginLibrary(library);

  if (rc != 0) {
    std::cerr << "ulvane: conversion " << *code << " failed";
    std::string_view sent(request.data() + textStart, textLength);
    if (sent.find_first_not_of(" \t\n\v\f\r") == std::string::npos) {
      std::cerr << " (a request needs a text with at least one byte that is not white space)";
    } else if (row == nullptr && *code >= kFirstAcceptedCode && *code <= kLastAcceptedCode) {
      std::cerr << ": code " << *code << " selects no converter; 'ulvane codes' lists them";
    }
    std::cerr << "\n";
    return rc;
  }
  Bytes().swap(request);
  std::string_view result(out.data(), length);
  std::string converted;
  FinishResult(args, writes, &result, &converted);
  bool written = args.output.empty() ? WriteToStandardOutput(result) && FinishStandardOutput()
                                     : ReplaceFileContent(args.output, result);
  return written ? 0 : 1;
}

// An allocation that fails outside the steps that report their own is an error, not an abort.
int ConvertOrReport(const HostOptions& options, const ConvertArgs& args) {
  try {
    return Convert(options, args);
  } catch (const std::bad_alloc&) {
    std::cerr << "ulvane: out of memory for the conversion of " << InputName(args.file) << "\n";
    return 1;
  }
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
  convert->callback([&options, args] { throw CLI::RuntimeError(ConvertOrReport(options, *args)); });

  CLI::App* codes = app.add_subcommand("codes", "List the conversion codes");
  codes->callback([] { throw CLI::RuntimeError(ListCodes()); });
}
