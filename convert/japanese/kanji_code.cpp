// Kanji code conversion between Shift-JIS, EUC, escape JIS and control-code JIS: the codes, each
// a reader and the target it writes, and the piece and file converters over them.
#include "convert/japanese/kanji_code.h"

#include "convert/core/filter_stream.h"
#include "convert/japanese/kanji_lines.h"

namespace {

using kanji::KanjiTarget;

// The routines of a code: its reader for the target it writes; empty for any other code.
kanji::KanjiRoutines RoutinesOf(std::int32_t code) {
  switch (code) {
    case 121:
      return kanji::ShiftJisRoutines(KanjiTarget::Euc);
    case 122:
      return kanji::ShiftJisRoutines(KanjiTarget::EscapeJis);
    case 123:
      return kanji::ShiftJisRoutines(KanjiTarget::ControlJis);
    case 124:
      return kanji::EucRoutines(KanjiTarget::ShiftJis);
    case 125:
      return kanji::EucRoutines(KanjiTarget::EscapeJis);
    case 126:
      return kanji::EucRoutines(KanjiTarget::ControlJis);
    case 127:
      return kanji::JisRoutines(KanjiTarget::ShiftJis);
    case 128:
      return kanji::JisRoutines(KanjiTarget::Euc);
    default:
      return {};
  }
}

// The shared body of the three piece converters; `first` and `lastCode` bound the codes the
// piece serves.
bool ConvertPiece(const unsigned char* line, std::size_t length, unsigned char* out,
                  std::size_t* size, std::int32_t code, KanjiMode* mode, std::uint8_t* pendingLead,
                  std::int32_t first, std::int32_t lastCode) {
  kanji::LineConverter convert =
      code >= first && code <= lastCode ? RoutinesOf(code).piece : nullptr;
  if (line == nullptr || length == 0 || out == nullptr || size == nullptr || mode == nullptr ||
      pendingLead == nullptr || convert == nullptr) {
    if (size != nullptr) *size = 0;
    return SetFilterStatus(kStatusNoInput);
  }
  // The output always keeps one byte of the area free.
  kanji::LineOutput output{out, out + (*size > 0 ? *size - 1 : 0)};
  convert(line, line + length, output, *mode, *pendingLead);
  *size = static_cast<std::size_t>(output.pos - out);
  return SetFilterStatus(output.dropped ? kStatusCodeStopped : kStatusOk);
}

bool ConvertFile(const char* inputName, const char* outputName, std::int32_t code) {
  kanji::FileConverter convert = RoutinesOf(code).file;
  if (convert == nullptr) return SetFilterStatus(kStatusNoConverter);
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  convert(*in, *out);
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}

}  // namespace

bool ConvertFromShiftJis(const unsigned char* line, std::size_t length, unsigned char* out,
                         std::size_t* size, std::int32_t code, KanjiMode* mode,
                         std::uint8_t* pendingLead) {
  return ConvertPiece(line, length, out, size, code, mode, pendingLead, 121, 123);
}

bool ConvertFromEuc(const unsigned char* line, std::size_t length, unsigned char* out,
                    std::size_t* size, std::int32_t code, KanjiMode* mode,
                    std::uint8_t* pendingLead) {
  return ConvertPiece(line, length, out, size, code, mode, pendingLead, 124, 126);
}

bool ConvertFromJis(const unsigned char* line, std::size_t length, unsigned char* out,
                    std::size_t* size, std::int32_t code, KanjiMode* mode,
                    std::uint8_t* pendingLead) {
  return ConvertPiece(line, length, out, size, code, mode, pendingLead, 127, 128);
}

bool ConvertKanjiCode(const char* inputName, const char* outputName, std::int32_t code) {
  return ConvertFile(inputName, outputName, code);
}

bool ConvertShiftJisToJis(const char* inputName, const char* outputName) {
  return ConvertFile(inputName, outputName, 122);
}
