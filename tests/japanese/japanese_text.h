// Helpers of the Japanese tests: conversions through the C library's iconv as the reference
// peer, real Japanese lines, and running the piece converters on a string.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace japanese_test {

// One iconv conversion kept open for many small texts.
class IconvPeer {
 public:
  IconvPeer(const char* from, const char* to) : cd_(iconv_open(to, from)) {}
  ~IconvPeer() {
    if (valid()) iconv_close(cd_);
  }
  IconvPeer(const IconvPeer&) = delete;
  IconvPeer& operator=(const IconvPeer&) = delete;
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // `text` converted, or nothing when iconv rejects any of it.
  std::optional<std::string> operator()(std::string_view text) {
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

 private:
  iconv_t cd_;
};

// `text` converted from `from` to `to` by iconv; nothing when iconv rejects any of it or does
// not know one of the encodings.
inline std::optional<std::string> Iconv(std::string_view text, const char* from, const char* to) {
  IconvPeer peer(from, to);
  return peer(text);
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

}  // namespace japanese_test
