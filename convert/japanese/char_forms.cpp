// Case, width, kana and box-drawing conversion.
//
// The lookups read direct-index tables built at compile time from the listed tables of the
// header, keeping the first match in list order, so the listed values stay the single source.
//
// Rules of the line routine: one line's output may fill the whole area. The first result that
// does not fit drops the rest of the line's output (FilterStatus -1); the rest of the line is
// still walked for lead bytes, so that the pending lead handed on follows the input.
#include "convert/japanese/char_forms.h"

#include <cstring>

#include "convert/core/filter_stream.h"
#include "convert/japanese/kanji_code.h"

namespace {

constexpr bool IsShiftJisLead(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Double-byte codes with the lead bytes 0x81-0x83, where every width and kana table lives.
constexpr unsigned kFirstLead = 0x81;
constexpr unsigned kLeads = 3;
using CodeTable = std::array<std::uint16_t, kLeads * 256>;

constexpr bool InCodeTable(std::uint16_t code) {
  return code >= kFirstLead << 8 && code < (kFirstLead + kLeads) << 8;
}
constexpr std::size_t CodeIndex(std::uint16_t code) {
  return code - (kFirstLead << 8);
}

// Enters from[i] -> to[i] unless an earlier list already gave that code a result.
template <std::size_t N, typename To>
constexpr void AddFirstMatches(CodeTable& table, const std::array<std::uint16_t, N>& from,
                               const std::array<To, N>& to) {
  for (std::size_t i = 0; i < N; ++i) {
    std::size_t index = CodeIndex(from[i]);
    if (table[index] == 0) table[index] = to[i];
  }
}

// FullToHalfWidth: FullWidthChars (ASCII set), then VoicedKatakana, VoicedHiragana,
// FullKatakana, FullHiragana (kana set).
constexpr CodeTable MakeFullToHalf(bool ascii) {
  CodeTable table{};
  if (ascii) AddFirstMatches(table, FullWidthChars, AsciiChars);
  AddFirstMatches(table, VoicedKatakana, HalfVoicedPairs);
  AddFirstMatches(table, VoicedHiragana, HalfVoicedPairs);
  AddFirstMatches(table, FullKatakana, HalfKana);
  AddFirstMatches(table, FullHiragana, HalfKana);
  return table;
}
constexpr CodeTable kFullToHalfAll = MakeFullToHalf(true);
constexpr CodeTable kFullToHalfKana = MakeFullToHalf(false);

constexpr CodeTable MakeHiraganaToKatakana() {
  CodeTable table{};
  AddFirstMatches(table, FullHiragana, FullKatakana);
  AddFirstMatches(table, VoicedHiragana, VoicedKatakana);
  return table;
}
constexpr CodeTable MakeKatakanaToHiragana() {
  CodeTable table{};
  AddFirstMatches(table, FullKatakana, FullHiragana);
  AddFirstMatches(table, VoicedKatakana, VoicedHiragana);
  return table;
}
constexpr CodeTable kHiraganaToKatakana = MakeHiraganaToKatakana();
constexpr CodeTable kKatakanaToHiragana = MakeKatakanaToHiragana();

// HalfToFullWidth of one byte: AsciiChars then HalfKana (the two never share a byte).
constexpr std::array<std::uint16_t, 256> MakeHalfToFull() {
  std::array<std::uint16_t, 256> table{};
  for (std::size_t i = 0; i < AsciiChars.size(); ++i) table[AsciiChars[i]] = FullWidthChars[i];
  for (std::size_t i = 0; i < HalfKana.size(); ++i) {
    if (table[HalfKana[i]] == 0) table[HalfKana[i]] = FullKatakana[i];
  }
  return table;
}
constexpr std::array<std::uint16_t, 256> kHalfToFull = MakeHalfToFull();

// Voiced pairs by their first byte 0xA1-0xDF and their mark (0xDE: 0, 0xDF: 1).
constexpr std::array<std::array<std::uint16_t, 2>, 63> MakeVoiced() {
  std::array<std::array<std::uint16_t, 2>, 63> table{};
  for (std::size_t i = 0; i < HalfVoicedPairs.size(); ++i) {
    unsigned first = HalfVoicedPairs[i] >> 8;
    unsigned mark = (HalfVoicedPairs[i] & 0xFF) - 0xDE;
    std::uint16_t& slot = table[first - 0xA1][mark];
    if (slot == 0) slot = VoicedKatakana[i];
  }
  return table;
}
constexpr auto kVoiced = MakeVoiced();

constexpr std::uint16_t kFirstBoxCode = 0x86A2;
constexpr std::uint16_t kLastBoxCode = 0x86ED;
constexpr std::uint16_t kFirstStandard = 0x849F;
constexpr std::uint16_t kLastStandard = 0x84BE;

constexpr std::array<std::uint16_t, kLastBoxCode - kFirstBoxCode + 1> MakeBoxToStandard() {
  std::array<std::uint16_t, kLastBoxCode - kFirstBoxCode + 1> table{};
  for (const BoxDrawingPair& row : BoxDrawingPairs) {
    if (table[row.boxCode - kFirstBoxCode] == 0) table[row.boxCode - kFirstBoxCode] = row.standard;
  }
  return table;
}
constexpr std::array<std::uint16_t, kLastStandard - kFirstStandard + 1> MakeStandardToBox() {
  std::array<std::uint16_t, kLastStandard - kFirstStandard + 1> table{};
  for (const BoxDrawingPair& row : BoxDrawingPairs) {
    if (table[row.standard - kFirstStandard] == 0)
      table[row.standard - kFirstStandard] = row.boxCode;
  }
  return table;
}
constexpr auto kBoxToStandard = MakeBoxToStandard();
constexpr auto kStandardToBox = MakeStandardToBox();

// The JIS forms in the rows are those the arithmetic gives.
constexpr bool BoxJisFormsMatch() {
  for (const BoxDrawingPair& row : BoxDrawingPairs) {
    if (ShiftJisToJis(row.boxCode) != row.boxCodeJis) return false;
    if (ShiftJisToJis(row.standard) != row.standardJis) return false;
  }
  return true;
}
static_assert(BoxJisFormsMatch());

// The output of one line; once a result did not fit, nothing more fits.
struct LineOutput {
  unsigned char* pos;
  unsigned char* end;
  bool dropped = false;

  void Put(std::uint16_t result) {
    if (result > 0xFF) {
      if (end - pos < 2) {
        Drop();
        return;
      }
      pos[0] = static_cast<unsigned char>(result >> 8);
      pos[1] = static_cast<unsigned char>(result);
      pos += 2;
    } else {
      if (pos == end) {
        Drop();
        return;
      }
      *pos++ = static_cast<unsigned char>(result);
    }
  }
  void Drop() {
    dropped = true;
    end = pos;
  }
};

// The result for the single byte at p (advanced past what it used).
template <std::int32_t kCode>
std::uint16_t SingleResult(const unsigned char*& p, const unsigned char* last) {
  unsigned char b = *p;
  if (kCode == 141 && b >= 'A' && b <= 'Z') {
    ++p;
    return b + 0x20;
  }
  if (kCode == 142 && b >= 'a' && b <= 'z') {
    ++p;
    return b - 0x20;
  }
  if (kCode == 151 || kCode == 153) {
    std::size_t consumed = 1;
    std::uint16_t full = HalfToFullWidth(
        p, last, kCode == 151 ? WidthSets::AsciiAndKana : WidthSets::KanaOnly, &consumed);
    if (full != 0) {
      p += consumed;
      return full;
    }
  }
  ++p;
  return b;
}

// The result for the double-byte code L·t.
template <std::int32_t kCode>
std::uint16_t DoubleResult(std::uint16_t code) {
  std::uint16_t result = 0;
  unsigned lead = code >> 8;
  unsigned trail = code & 0xFF;
  if (kCode == 152) result = FullToHalfWidth(code, WidthSets::AsciiAndKana);
  if (kCode == 154) result = FullToHalfWidth(code, WidthSets::KanaOnly);
  if (kCode == 155) result = HiraganaToKatakana(code);
  if (kCode == 156) result = KatakanaToHiragana(code);
  if (kCode == 143 && lead == 0x86 && trail >= 0xA2 && trail <= 0xED) {
    result = BoxCodeToStandard(code);
  }
  if (kCode == 144 && lead == 0x84 && trail >= 0x9F && trail <= 0xBE) {
    result = StandardToBoxCode(code);
  }
  return result != 0 ? result : code;
}

constexpr auto kIsLead = [] {
  std::array<bool, 256> t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = IsShiftJisLead(static_cast<unsigned char>(b));
  return t;
}();

// Writes a result: one byte, or two with the first high.
inline unsigned char* PutResult(unsigned char* o, std::uint16_t result) {
  if (result > 0xFF) {
    o[0] = static_cast<unsigned char>(result >> 8);
    o[1] = static_cast<unsigned char>(result);
    return o + 2;
  }
  *o = static_cast<unsigned char>(result);
  return o + 1;
}

// The fast run, entered with no pending lead and room for two output bytes per input byte left
// in the line (the most any result takes), so that it writes without checks. It converts as the
// line routine does and stops only at a lead byte that ends the line.
template <std::int32_t kCode>
const unsigned char* FormsRun(const unsigned char* p, const unsigned char* last,
                              unsigned char*& oState) {
  constexpr bool kSinglesPass = kCode != 141 && kCode != 142 && kCode != 151 && kCode != 153;
  unsigned char* o = oState;
  const unsigned char* lastPair = last - 1;
  while (p < last) {
    unsigned char b = *p;
    if (kIsLead[b]) {
      if (p == lastPair) break;
      o = PutResult(o, DoubleResult<kCode>(static_cast<std::uint16_t>(b << 8 | p[1])));
      p += 2;
    } else if (kSinglesPass) {
      *o++ = b;
      ++p;
    } else {
      o = PutResult(o, SingleResult<kCode>(p, last));
    }
  }
  oState = o;
  return p;
}

template <std::int32_t kCode>
void FormsLine(const unsigned char* p, const unsigned char* last, LineOutput& outState,
               std::uint8_t& leadState) {
  // Locals, so that the bytes written cannot alias the state.
  LineOutput out = outState;
  std::uint8_t lead = leadState;
  // Single bytes these codes never change.
  constexpr bool kSinglesPass = kCode != 141 && kCode != 142 && kCode != 151 && kCode != 153;
  while (p < last) {
    if (lead == 0 &&
        static_cast<std::size_t>(out.end - out.pos) / 2 >= static_cast<std::size_t>(last - p)) {
      p = FormsRun<kCode>(p, last, out.pos);
      if (p == last) break;
    }
    if (lead == 0) {
      if (kSinglesPass) {
        std::size_t room = static_cast<std::size_t>(out.end - out.pos);
        std::size_t n = static_cast<std::size_t>(last - p);
        const unsigned char* stop = p + (n < room ? n : room);
        unsigned char* o = out.pos;
        while (p < stop && !IsShiftJisLead(*p)) *o++ = *p++;
        out.pos = o;
        if (p == last) break;
      }
      if (IsShiftJisLead(*p)) {
        lead = *p++;
        continue;
      }
      out.Put(SingleResult<kCode>(p, last));
      continue;
    }
    // Any byte completes the pair, CR and LF included.
    std::uint16_t code = static_cast<std::uint16_t>(lead << 8 | *p++);
    lead = 0;
    out.Put(DoubleResult<kCode>(code));
  }
  outState = out;
  leadState = lead;
}

using LineConverter = void (*)(const unsigned char*, const unsigned char*, LineOutput&,
                               std::uint8_t&);

LineConverter SelectLineConverter(std::int32_t code) {
  switch (code) {
    case 141:
      return FormsLine<141>;
    case 142:
      return FormsLine<142>;
    case 143:
      return FormsLine<143>;
    case 144:
      return FormsLine<144>;
    case 151:
      return FormsLine<151>;
    case 152:
      return FormsLine<152>;
    case 153:
      return FormsLine<153>;
    case 154:
      return FormsLine<154>;
    case 155:
      return FormsLine<155>;
    case 156:
      return FormsLine<156>;
    default:
      return nullptr;
  }
}

}  // namespace

std::uint16_t HalfToFullWidth(const unsigned char* at, const unsigned char* end, WidthSets sets,
                              std::size_t* consumed) {
  unsigned char b = *at;
  *consumed = 1;
  if (b < 0x80) return sets == WidthSets::AsciiAndKana ? kHalfToFull[b] : 0;
  if (b >= 0xA1 && b <= 0xDF && end - at >= 2 && (at[1] == 0xDE || at[1] == 0xDF)) {
    std::uint16_t voiced = kVoiced[b - 0xA1][at[1] - 0xDE];
    if (voiced != 0) {
      *consumed = 2;
      return voiced;
    }
  }
  return kHalfToFull[b];
}

std::uint16_t FullToHalfWidth(std::uint16_t code, WidthSets sets) {
  if (!InCodeTable(code)) return 0;
  return (sets == WidthSets::AsciiAndKana ? kFullToHalfAll : kFullToHalfKana)[CodeIndex(code)];
}

std::uint16_t HiraganaToKatakana(std::uint16_t code) {
  return InCodeTable(code) ? kHiraganaToKatakana[CodeIndex(code)] : 0;
}

std::uint16_t KatakanaToHiragana(std::uint16_t code) {
  return InCodeTable(code) ? kKatakanaToHiragana[CodeIndex(code)] : 0;
}

std::uint16_t BoxCodeToStandard(std::uint16_t code) {
  if (code < kFirstBoxCode || code > kLastBoxCode) return code;
  std::uint16_t standard = kBoxToStandard[code - kFirstBoxCode];
  return standard != 0 ? standard : code;
}

std::uint16_t StandardToBoxCode(std::uint16_t code) {
  if (code < kFirstStandard || code > kLastStandard) return code;
  std::uint16_t box = kStandardToBox[code - kFirstStandard];
  return box != 0 ? box : code;
}

bool ConvertFormsInLine(const unsigned char* line, std::size_t length, unsigned char* out,
                        std::size_t* size, std::uint8_t* pendingLead, std::int32_t code) {
  LineConverter convert = SelectLineConverter(code);
  if (line == nullptr || out == nullptr || size == nullptr || pendingLead == nullptr ||
      convert == nullptr) {
    if (size != nullptr) *size = 0;
    return SetFilterStatus(kStatusNoInput);
  }
  LineOutput output{out, out + *size};
  convert(line, line + length, output, *pendingLead);
  *size = static_cast<std::size_t>(output.pos - out);
  return SetFilterStatus(output.dropped ? kStatusLineFull : kStatusOk);
}

bool ConvertCharacterForms(const char* inputName, const char* outputName, std::int32_t code) {
  LineConverter convert = SelectLineConverter(code);
  if (convert == nullptr) return SetFilterStatus(kStatusNoConverter);
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  std::uint8_t pendingLead = 0;
  japanese_lines::LineReader reader(*in);
  const unsigned char* line = nullptr;
  std::size_t length = 0;
  while (reader.Next(&line, &length)) {
    std::size_t capacity = 0;
    unsigned char* area = japanese_lines::Area(*out, length, &capacity);
    LineOutput output{area, area + capacity};
    convert(line, line + length, output, pendingLead);
    japanese_lines::Emit(*out, area, static_cast<std::size_t>(output.pos - area));
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}
