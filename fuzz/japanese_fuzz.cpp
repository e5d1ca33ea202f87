// The line routines of the Japanese converters with their carried state, line after line, with
// small and odd capacities and guard bytes behind every output area: the kanji piece converters,
// the character form converter and the EUC line-end routines. Oracles, on text they promise to
// keep and with room for every line: 121 then 124, 122 then 127 and 123 then 127 (without
// half-width katakana) give the Shift-JIS back; 161's line routine then 163's gives back text
// whose CRs all stand before an LF; case, box-drawing and kana conversion keep the length. Each
// line routine also runs in its plain rules beside its SSE2 kernels, and the two must agree on
// every byte, the size, the result and the state handed on.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "convert/core/cpu_blocks.h"
#include "convert/japanese/char_forms.h"
#include "convert/japanese/euc_line_ends.h"
#include "convert/japanese/kanji_code.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzz_support::ByteReader;
using fuzz_support::CheckProduced;
using fuzz_support::Fail;
using fuzz_support::GuardedArea;
using fuzz_support::MakeGuardedArea;

constexpr std::int32_t kFormCodes[] = {141, 142, 143, 144, 151, 152, 153, 154, 155, 156};
constexpr std::size_t kRoomyCapacity = 16384;

enum class Family { ShiftJis, Euc, Jis };

Family FamilyOf(std::int32_t code) {
  return code <= 123 ? Family::ShiftJis : code <= 126 ? Family::Euc : Family::Jis;
}

bool ConvertKanjiPiece(const std::vector<unsigned char>& line, unsigned char* out,
                       std::size_t* size, std::int32_t code, KanjiState& state) {
  switch (FamilyOf(code)) {
    case Family::ShiftJis:
      return ConvertFromShiftJis(line.data(), line.size(), out, size, code, &state.mode,
                                 &state.pendingLead);
    case Family::Euc:
      return ConvertFromEuc(line.data(), line.size(), out, size, code, &state.mode,
                            &state.pendingLead);
    case Family::Jis:
      break;
  }
  return ConvertFromJis(line.data(), line.size(), out, size, code, &state.mode, &state.pendingLead);
}

// Runs `convert(out, size)` once with the kernels and once with the plain rules, each into a
// guarded area of `capacity`, and fails when the two differ; the kernels' size stays in *size.
template <typename Convert>
void ConvertBothForms(std::size_t capacity, std::size_t* size, Convert convert) {
  GuardedArea blocks = MakeGuardedArea(capacity);
  GuardedArea plain = MakeGuardedArea(capacity);
  std::size_t blocksSize = capacity;
  std::size_t plainSize = capacity;
  bool blocksOk = convert(blocks.bytes.data(), &blocksSize, false);
  ForcePlainRules(true);
  bool plainOk = convert(plain.bytes.data(), &plainSize, true);
  ForcePlainRules(false);
  CheckProduced(blocks, blocksSize);
  CheckProduced(plain, plainSize);
  if (blocksOk != plainOk || blocksSize != plainSize ||
      std::memcmp(blocks.bytes.data(), plain.bytes.data(), blocksSize) != 0)
    Fail("the kernels and the plain rules wrote different lines");
  *size = blocksSize;
}

// Shift-JIS the kanji round trips keep: printable ASCII with tab, CR and LF, half-width
// katakana (unless `noKatakana`), and double-byte pairs with lead bytes up to 0xEF.
bool IsKeptShiftJis(const std::string& s, bool noKatakana) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n') continue;
    if (c >= 0xA1 && c <= 0xDF) {
      if (noKatakana) return false;
      continue;
    }
    bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF);
    if (!lead || i + 1 == s.size()) return false;
    auto t = static_cast<unsigned char>(s[++i]);
    if (!((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC))) return false;
  }
  return true;
}

// Runs `convert` over `text` split into the converters' pieces, each into a roomy area; false
// when any piece did not fit.
template <typename Convert>
bool ConvertWhole(const std::string& text, std::string* result, Convert convert) {
  ByteReader in{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  std::vector<unsigned char> line;
  std::vector<unsigned char> out(kRoomyCapacity);
  result->clear();
  bool fitted = true;
  while (fuzz_support::NextLine(in, line)) {
    std::size_t size = out.size();
    fitted = convert(line, out.data(), &size) && fitted;
    result->append(reinterpret_cast<const char*>(out.data()), size);
  }
  return fitted;
}

void CheckKanjiRoundTrip(const std::string& text, std::int32_t there, std::int32_t back) {
  KanjiState state;
  std::string middle;
  if (!ConvertWhole(text, &middle, [&](auto& line, unsigned char* out, std::size_t* size) {
        return ConvertKanjiPiece(line, out, size, there, state);
      }))
    return;
  state = KanjiState{};
  std::string result;
  if (!ConvertWhole(middle, &result, [&](auto& line, unsigned char* out, std::size_t* size) {
        return ConvertKanjiPiece(line, out, size, back, state);
      }))
    return;
  if (result != text) Fail("a kanji round trip changed the text");
}

// Every CR stands right before an LF, so that dropping CRs and writing one before every LF
// restores the text.
bool CrsOnlyBeforeLf(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) return false;
  }
  return true;
}

void CheckEucLineEndRoundTrip(const std::string& text) {
  // Only a text whose every LF has its CR comes back whole.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return;
  }
  std::uint8_t lead = 0;
  std::string middle;
  if (!ConvertWhole(text, &middle, [&](auto& line, unsigned char* out, std::size_t* size) {
        return ShiftJisLineToEuc(line.data(), line.size(), out, size, &lead);
      }))
    return;
  lead = 0;
  std::string result;
  if (!ConvertWhole(middle, &result, [&](auto& line, unsigned char* out, std::size_t* size) {
        return EucLineToShiftJis(line.data(), line.size(), out, size, &lead);
      }))
    return;
  if (result != text) Fail("161 then 163 changed the text");
}

void FuzzKanjiPieces(ByteReader& in) {
  const std::int32_t code = 121 + in.Byte() % 8;
  KanjiState state;
  KanjiState plainState;
  std::vector<unsigned char> line;
  while (true) {
    std::size_t capacity = fuzz_support::NextCapacity(in);
    if (!fuzz_support::NextLine(in, line)) break;
    std::size_t size = 0;
    ConvertBothForms(capacity, &size, [&](unsigned char* out, std::size_t* n, bool plain) {
      return ConvertKanjiPiece(line, out, n, code, plain ? plainState : state);
    });
    if (state.mode != plainState.mode || state.pendingLead != plainState.pendingLead)
      Fail("the kanji kernels and plain rules handed on different states");
    if (state.mode > KanjiMode::Katakana) Fail("a kanji converter left an unknown mode");
  }
}

void FuzzForms(ByteReader& in) {
  const std::int32_t code = kFormCodes[in.Byte() % std::size(kFormCodes)];
  // Case, box drawing and kana: every unit becomes one of its own size, so with room for every
  // line only a lead byte still pending at the end is missing from the output.
  const bool keepsLength = code <= 144 || code >= 155;
  std::uint8_t lead = 0;
  std::uint8_t plainLead = 0;
  std::uint8_t roomyLead = 0;
  std::size_t bytesIn = 0;
  std::size_t bytesOut = 0;
  std::vector<unsigned char> line;
  std::vector<unsigned char> roomy(kRoomyCapacity);
  while (true) {
    std::size_t capacity = fuzz_support::NextCapacity(in);
    if (!fuzz_support::NextLine(in, line)) break;
    std::size_t size = 0;
    ConvertBothForms(capacity, &size, [&](unsigned char* out, std::size_t* n, bool plain) {
      return ConvertFormsInLine(line.data(), line.size(), out, n, plain ? &plainLead : &lead, code);
    });
    if (lead != plainLead) Fail("the form kernels and plain rules handed on different leads");
    std::size_t roomySize = roomy.size();
    ConvertFormsInLine(line.data(), line.size(), roomy.data(), &roomySize, &roomyLead, code);
    bytesIn += line.size();
    bytesOut += roomySize;
  }
  if (keepsLength && bytesOut + (roomyLead != 0 ? 1 : 0) != bytesIn)
    Fail("a same-size form conversion changed the length");
}

void FuzzEucLineEnds(ByteReader& in) {
  const bool toEuc = (in.Byte() & 1) != 0;
  std::uint8_t lead = 0;
  std::vector<unsigned char> line;
  while (true) {
    std::size_t capacity = fuzz_support::NextCapacity(in);
    if (!fuzz_support::NextLine(in, line)) break;
    GuardedArea area = MakeGuardedArea(capacity);
    std::size_t size = capacity;
    if (toEuc) {
      ShiftJisLineToEuc(line.data(), line.size(), area.bytes.data(), &size, &lead);
    } else {
      EucLineToShiftJis(line.data(), line.size(), area.bytes.data(), &size, &lead);
    }
    CheckProduced(area, size);
  }
}

void FuzzRoundTrips(ByteReader& in) {
  std::string text(in.Rest());
  if (IsKeptShiftJis(text, false)) {
    CheckKanjiRoundTrip(text, 121, 124);
    CheckKanjiRoundTrip(text, 122, 127);
    if (CrsOnlyBeforeLf(text)) CheckEucLineEndRoundTrip(text);
  }
  if (IsKeptShiftJis(text, true)) CheckKanjiRoundTrip(text, 123, 127);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader in{data, size};
  switch (in.Byte() % 4) {
    case 0:
      FuzzKanjiPieces(in);
      break;
    case 1:
      FuzzForms(in);
      break;
    case 2:
      FuzzEucLineEnds(in);
      break;
    default:
      FuzzRoundTrips(in);
      break;
  }
  return 0;
}
