// Fixture writers: the bytes of MIRL and Lumeto data files, built field by field, so that every
// test folder (and every sample under samples/) is readable code rather than a binary blob.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_encoding.h"
#include "tests/support/concat.h"

namespace fixtures {

// Shift-JIS bytes of a UTF-8 literal of the test source.
inline std::string Sjis(std::string_view utf8) {
  std::string out;
  platform::Utf8ToShiftJis(utf8, &out);
  return out;
}

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---- MIRL: records told by their first byte; numbers as text; fields end with NUL.

// A string field: its bytes and the NUL that ends it.
inline std::string MirlField(std::string_view s) {
  return std::string(s) + '\0';
}

struct MirlBlock {
  std::string size;    // the size field's text, e.g. "6"
  std::string format;  // "TEXT" for text
  std::string data;    // exactly the bytes that follow the 0x03
};

// A TEXT block holding `text` and the NUL that MIRL stores after it.
inline MirlBlock MirlTextBlock(std::string_view text) {
  return {std::to_string(text.size() + 1), "TEXT", std::string(text) + '\0'};
}

inline std::string MirlBlockBytes(const MirlBlock& b) {
  return MirlField(b.size) + MirlField(b.format) + '\x03' + b.data;
}

// An item header with its blocks; the first block follows the header's 0x02.
inline std::string MirlItem(std::string_view name, std::string_view hex,
                            const std::vector<MirlBlock>& blocks) {
  std::string s =
      testing_support::Concat({"\x01", MirlField(name), MirlField(hex), MirlField("0"), "\x02"});
  for (const MirlBlock& b : blocks) s += MirlBlockBytes(b);
  return s;
}

inline std::string MirlTextItem(std::string_view name, std::string_view text) {
  return MirlItem(name, "0", {MirlTextBlock(text)});
}

inline std::string MirlFolderStart(std::string_view name) {
  return testing_support::Concat({"\x04", MirlField(name)});
}

inline std::string MirlFolderEnd() {
  return "\x05";
}

// ---- Lumeto: little-endian 32-bit count, then entries of a 32-bit length and the bytes.

inline std::string Int32Le(std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

inline std::string LumetoEntry(std::string_view text) {
  return Int32Le(static_cast<std::int32_t>(text.size())) + std::string(text);
}

inline std::string LumetoFile(const std::vector<std::string>& entries) {
  std::string s = Int32Le(static_cast<std::int32_t>(entries.size()));
  for (const std::string& e : entries) s += LumetoEntry(e);
  return s;
}

// ---- The sample folders under samples/.

struct SampleFile {
  const char* folder;  // "mirl" or "lumeto"
  const char* name;
  std::string bytes;
};

inline std::vector<SampleFile> SampleFiles() {
  std::string history = MirlTextItem("", Sjis("会議は15時から\r\n第2会議室")) +
                        MirlTextItem("", "https://example.org/notes") +
                        MirlItem(Sjis("画像"), "0", {{"4", "BMP", std::string("\x42\x4d\0\0", 4)}});
  std::string regist =
      MirlFolderStart(Sjis("挨拶")) + MirlTextItem(Sjis("お礼"), Sjis("ありがとうございました。")) +
      MirlTextItem(Sjis("お詫び"), Sjis("申し訳ありません。")) + MirlFolderEnd() +
      MirlFolderStart("") + MirlTextItem("", "SELECT *\r\n  FROM items;") + MirlFolderEnd() +
      MirlItem(Sjis("署名"), "1A", {MirlTextBlock(Sjis("営業部"))});
  std::string clip = LumetoFile({Sjis("会議は15時から\r\n第2会議室"), "https://example.org/notes"});
  std::string titles = LumetoFile({"%ClipHistory", Sjis("お礼"), Sjis("署名")});
  std::string texts = LumetoFile({"", Sjis("ありがとうございました。"), Sjis("営業部")});
  return {{"mirl", "history.dat", history},
          {"mirl", "regist.dat", regist},
          {"lumeto", "clphistry.dat", clip},
          {"lumeto", "lmtitle.dat", titles},
          {"lumeto", "lmtext.dat", texts}};
}

}  // namespace fixtures
