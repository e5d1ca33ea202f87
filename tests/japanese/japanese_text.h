// Helpers of the Japanese tests: conversions through the C library's iconv as the reference
// peer, real Japanese lines, and running the piece converters on a string.
//
// A build without iconv (the 32-bit Windows one) is compiled with ULVANE_ICONV_REPLAY set to
// the path of a reference file that the native build writes (iconv_reference): every iconv
// conversion the tests ask for, with its result, read back here in place of iconv.
#pragma once

#if !defined(ULVANE_ICONV_REPLAY)
#include <iconv.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace japanese_test {

// --- the reference file ---------------------------------------------------------------------
// Records of four fields: the encodings from and to, the text and its result. A field is its
// length as four bytes, lowest first, then its bytes; a result of length 0xFFFFFFFF stands for
// a text iconv rejects.

constexpr std::uint32_t kRejected = 0xFFFFFFFFu;

inline void PutField(std::FILE* file, const std::string* field) {
  std::uint32_t n = field != nullptr ? static_cast<std::uint32_t>(field->size()) : kRejected;
  unsigned char length[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                             static_cast<unsigned char>(n >> 16),
                             static_cast<unsigned char>(n >> 24)};
  std::fwrite(length, 1, 4, file);
  if (field != nullptr) std::fwrite(field->data(), 1, field->size(), file);
}

// False at the end of the file or on a cut record.
inline bool GetField(std::FILE* file, std::optional<std::string>* field) {
  unsigned char length[4];
  if (std::fread(length, 1, 4, file) != 4) return false;
  std::uint32_t n =
      length[0] | length[1] << 8 | length[2] << 16 | static_cast<std::uint32_t>(length[3]) << 24;
  if (n == kRejected) {
    field->reset();
    return true;
  }
  std::string bytes(n, '\0');
  if (n != 0 && std::fread(bytes.data(), 1, n, file) != n) return false;
  *field = std::move(bytes);
  return true;
}

using ReferenceKey = std::tuple<std::string, std::string, std::string>;
using ReferenceTable = std::map<ReferenceKey, std::optional<std::string>>;

// The file every conversion is written to while the reference file is made; null otherwise.
inline std::FILE*& RecordFile() {
  static std::FILE* file = nullptr;
  return file;
}

#if defined(ULVANE_ICONV_REPLAY)
// The reference file read once: ULVANE_ICONV_REFERENCE when set, else the path built in; null
// when it cannot be read.
inline const ReferenceTable* Replayed() {
  static const std::optional<ReferenceTable> table = []() -> std::optional<ReferenceTable> {
    const char* path = std::getenv("ULVANE_ICONV_REFERENCE");
    if (path == nullptr) path = ULVANE_ICONV_REPLAY;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
      std::fprintf(stderr, "iconv reference %s not found: build the native tests first\n", path);
      return std::nullopt;
    }
    ReferenceTable read;
    std::optional<std::string> from, to, text, result;
    while (GetField(file, &from) && GetField(file, &to) && GetField(file, &text) &&
           GetField(file, &result)) {
      read[{from.value_or(""), to.value_or(""), text.value_or("")}] = result;
    }
    std::fclose(file);
    return read;
  }();
  return table ? &*table : nullptr;
}
#endif

// One iconv conversion kept open for many small texts.
class IconvPeer {
 public:
  IconvPeer(const char* from, const char* to) : from_(from), to_(to) {
#if !defined(ULVANE_ICONV_REPLAY)
    cd_ = iconv_open(to, from);
#endif
  }
  ~IconvPeer() {
#if !defined(ULVANE_ICONV_REPLAY)
    if (valid()) iconv_close(cd_);
#endif
  }
  IconvPeer(const IconvPeer&) = delete;
  IconvPeer& operator=(const IconvPeer&) = delete;
  bool valid() const {
#if defined(ULVANE_ICONV_REPLAY)
    return Replayed() != nullptr;
#else
    return cd_ != reinterpret_cast<iconv_t>(-1);
#endif
  }

  // `text` converted, or nothing when iconv rejects any of it.
  std::optional<std::string> operator()(std::string_view text) {
#if defined(ULVANE_ICONV_REPLAY)
    if (!valid()) return std::nullopt;
    auto found = Replayed()->find({from_, to_, std::string(text)});
    if (found == Replayed()->end()) {
      std::fprintf(stderr, "not in the iconv reference: %s to %s of %lu bytes\n", from_.c_str(),
                   to_.c_str(), static_cast<unsigned long>(text.size()));
      return std::nullopt;
    }
    return found->second;
#else
    std::optional<std::string> result = Convert(text);
    if (RecordFile() != nullptr) {
      std::string t(text);
      PutField(RecordFile(), &from_);
      PutField(RecordFile(), &to_);
      PutField(RecordFile(), &t);
      PutField(RecordFile(), result ? &*result : nullptr);
    }
    return result;
#endif
  }

 private:
#if !defined(ULVANE_ICONV_REPLAY)
  std::optional<std::string> Convert(std::string_view text) {
    if (!valid()) return std::nullopt;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* o = out.data();
    std::size_t outLeft = out.size();
    if (iconv(cd_, &in, &inLeft, &o, &outLeft) == static_cast<std::size_t>(-1) ||
        iconv(cd_, nullptr, nullptr, &o, &outLeft) == static_cast<std::size_t>(-1)) {
      return std::nullopt;
    }
    out.resize(out.size() - outLeft);
    return out;
  }

  iconv_t cd_;
#endif
  std::string from_;
  std::string to_;
};

// `text` converted from `from` to `to` by iconv; nothing when iconv rejects any of it or does
// not know one of the encodings.
inline std::optional<std::string> Iconv(std::string_view text, const char* from, const char* to) {
  IconvPeer peer(from, to);
  return peer(text);
}

struct JisTexts {
  std::string sjis, euc, jis;
  int characters = 0;
  std::vector<std::string> unmapped;  // EUC cells iconv decodes but cannot write otherwise
};

// One line per JIS row with every character iconv knows in that row, in the three encodings.
inline JisTexts AllJisX0208(const char* eucName, const char* sjisName, unsigned firstRow,
                            unsigned lastRow) {
  JisTexts t;
  IconvPeer fromEuc(eucName, "UTF-8");
  IconvPeer toSjis("UTF-8", sjisName);
  IconvPeer toJis("UTF-8", "ISO-2022-JP");
  for (unsigned j1 = firstRow; j1 <= lastRow; ++j1) {
    std::string rowUtf8, rowSjis, rowEuc;
    for (unsigned j2 = 0x21; j2 <= 0x7E; ++j2) {
      std::string euc = {static_cast<char>(j1 | 0x80), static_cast<char>(j2 | 0x80)};
      auto utf8 = fromEuc(euc);
      if (!utf8) continue;
      auto sjis = toSjis(*utf8);
      if (!sjis || sjis->size() != 2) {
        t.unmapped.push_back(euc);
        continue;
      }
      rowUtf8 += *utf8;
      rowSjis += *sjis;
      rowEuc += euc;
      ++t.characters;
    }
    if (rowEuc.empty()) continue;
    t.sjis += rowSjis + "\r\n";
    t.euc += rowEuc + "\r\n";
    t.jis += toJis(rowUtf8 + "\r\n").value_or("iconv failed");
  }
  return t;
}

// The special characters of row 13, which code page 932 adds, where the code page and its EUC
// form name the same character: the one form after the other.
struct Row13Texts {
  std::string sjis, euc;
  int characters = 0;
};

inline Row13Texts CodePage932Row13() {
  Row13Texts t;
  IconvPeer fromCp932("CP932", "UTF-8");
  IconvPeer toCp932("UTF-8", "CP932");
  IconvPeer toEuc("UTF-8", "EUC-JP-MS");
  for (unsigned trail = 0x40; trail <= 0x9E; ++trail) {
    if (trail == 0x7F) continue;
    std::string code = {'\x87', static_cast<char>(trail)};
    auto utf8 = fromCp932(code);
    if (!utf8) continue;
    auto e = toEuc(*utf8);
    if (!e || e->size() != 2 || toCp932(*utf8) != code) continue;
    t.sjis += code;
    t.euc += *e;
    ++t.characters;
  }
  return t;
}

// Every half-width katakana byte, and a CR LF.
inline std::string HalfWidthKatakanaShiftJis() {
  std::string sjis;
  for (int b = 0xA1; b <= 0xDF; ++b) sjis += static_cast<char>(b);
  return sjis + "\r\n";
}

// The first difference of two byte strings, with the bytes around it; "" when they are equal.
inline std::string FirstDifference(std::string_view got, std::string_view want) {
  if (got == want) return "";
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  auto around = [i](std::string_view s) {
    std::size_t from = i >= 8 ? i - 8 : 0;
    std::string hex;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t k = from; k < s.size() && k < i + 8; ++k) {
      if (!hex.empty()) hex += ' ';
      if (k == i) hex += '[';
      hex += kDigits[static_cast<unsigned char>(s[k]) >> 4];
      hex += kDigits[static_cast<unsigned char>(s[k]) & 15];
    }
    return hex;
  };
  return "at byte " + std::to_string(i) + " of " + std::to_string(got.size()) + "/" +
         std::to_string(want.size()) + ": got " + around(got) + ", want " + around(want);
}

// Real Japanese lines, all of them within JIS X 0208 and half-width katakana, with CR LF ends.
inline constexpr std::string_view kJapaneseLinesUtf8 =
    "吾輩は猫である。名前はまだ無い。\r\n"
    "どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記"
    "憶している。\r\n"
    "春はあけぼの。やうやう白くなりゆく山ぎは、すこしあかりて、紫だちたる雲のほそくたなびきたる。\r"
    "\n"
    "「今日は良い天気ですね」と彼女は言った。\r\n"
    "お問い合わせ：東京都千代田区丸の内1丁目 TEL 03-1234-5678 (受付 9:00-17:00)\r\n"
    "ﾊﾝｶｸｶﾀｶﾅﾓﾏｼﾞｯﾃｲﾏｽ｡ｶﾞｷﾞｸﾞｹﾞｺﾞ ﾊﾟﾋﾟﾌﾟﾍﾟﾎﾟ ｳﾞｧｲｵﾘﾝ\r\n"
    "カタカナ、ひらがな、漢字、ＡＢＣ、ａｂｃ、１２３、ヴァイオリンとがぎぐげご。\r\n"
    "┌──┬──┐\r\n"
    "│表│罫線│\r\n"
    "└──┴──┘\r\n"
    "価格は1,280円（税込）です。ご注文はお早めに！\r\n"
    "\r\n"
    "最後の行には改行がない";

// The lines above in Shift-JIS.
inline std::string JapaneseLinesShiftJis() {
  return Iconv(kJapaneseLinesUtf8, "UTF-8", "SHIFT_JIS").value_or("iconv failed");
}

// Lines of generated text for comparing the fast runs of the line routines with their exact
// byte-by-byte path: runs of characters in every encoding the converters read, ASCII, CR and LF,
// half-width katakana and voiced pairs, shift sequences and bytes, lone leads and bytes no
// encoding uses, so that the runs stop and start again everywhere in a line.
inline std::vector<std::string> GeneratedLines(unsigned seed, std::size_t count) {
  std::mt19937 random(seed);
  auto pick = [&](unsigned from, unsigned to) {
    return static_cast<char>(from + random() % (to - from + 1));
  };
  std::vector<std::string> lines;
  for (std::size_t n = 0; n < count; ++n) {
    std::string line;
    std::size_t units = random() % 120;
    for (std::size_t u = 0; u < units; ++u) {
      unsigned kind = random() % 100;
      unsigned repeat = 1 + random() % 12;
      for (unsigned r = 0; r < repeat; ++r) {
        if (kind < 30) {  // Shift-JIS character
          line += random() % 2 ? pick(0x81, 0x9F) : pick(0xE0, 0xFC);
          line += random() % 3 ? pick(0x80, 0xFC) : pick(0x40, 0x7E);
        } else if (kind < 45) {  // EUC or JIS character, in rows 0x21-0x7E or outside them
          char a = random() % 8 ? pick(0xA1, 0xFE) : pick(0x80, 0xFF);
          char b = random() % 8 ? pick(0xA1, 0xFE) : pick(0x00, 0xFF);
          if (random() % 2) {
            a = static_cast<char>(a & 0x7F);
            b = static_cast<char>(b & 0x7F);
          }
          line += a;
          line += b;
        } else if (kind < 65) {  // ASCII
          line += pick(0x20, 0x7E);
        } else if (kind < 75) {  // half-width katakana, voiced pairs, the EUC form
          if (random() % 3 == 0) line += '\x8e';
          line += pick(0xA1, 0xDF);
          if (random() % 3 == 0) line += random() % 2 ? '\xde' : '\xdf';
        } else if (kind < 82) {  // box drawing
          line += random() % 2 ? "\x86" : "\x84";
          line += pick(0x9F, 0xEE);
        } else if (kind < 90) {  // shifts
          static const char* const kShifts[] = {"\x1b$B", "\x1b$@", "\x1b(B", "\x1b(J",
                                                "\x1b(I", "\x1b(",  "\x07",   "\x08"};
          line += kShifts[random() % 8];
        } else {  // control bytes, lone leads, bytes no encoding uses
          static const char kOdd[] = {'\r',   '\n',   '\t',   '\x80', '\xa0', '\xfd',
                                      '\xfe', '\xff', '\x81', '\xe0', '\x8e', '\x1b'};
          line += kOdd[random() % sizeof kOdd];
        }
      }
    }
    if (random() % 4) line += random() % 2 ? "\r\n" : "\n";
    lines.push_back(line);
  }
  return lines;
}

// The lines of `text` as the file converters read them: up to and including LF, at most
// `longest` bytes, each cut at its first zero byte; `visit` is called with each in turn.
template <typename Visit>
void ForEachReadLine(const std::string& text, std::size_t longest, Visit visit) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t lf = text.find('\n', at);
    std::size_t length = lf == std::string::npos ? text.size() - at : lf + 1 - at;
    if (length > longest) length = longest;
    std::string line = text.substr(at, length);
    at += length;
    visit(line.substr(0, line.find('\0')));
  }
}

// Asks for every iconv conversion the tests compare with, so that the reference file made by
// iconv_reference holds them all: a test that takes a new one from iconv adds it here.
inline void AskEveryReference() {
  std::string lines = JapaneseLinesShiftJis();
  Iconv(lines, "SHIFT_JIS", "EUC-JP");
  AllJisX0208("EUC-JP", "SHIFT_JIS", 0x21, 0x7E);
  CodePage932Row13();
  Iconv(HalfWidthKatakanaShiftJis(), "SHIFT_JIS", "EUC-JP");
}

}  // namespace japanese_test
