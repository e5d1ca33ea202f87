// The reader of JIS, escape and control-code alike: 127 to Shift-JIS, 128 to EUC.
#include "convert/japanese/kanji_lines.h"

namespace kanji {

namespace {

// JIS to kTarget (127 Shift-JIS, 128 EUC): printable single bytes, double-byte units of rows and
// cells 0x21-0x7E, katakana bytes, and the known escape sequences and control shifts between them,
// which set the mode.
template <KanjiTarget kTarget, bool kSpill, bool kBlocks>
const unsigned char* JisRun(const unsigned char* p, const unsigned char* last, LineOutput& out,
                            KanjiMode& modeState) {
  unsigned char* o = out.pos;
  KanjiMode mode = modeState;
  for (;;) {
    if (mode == KanjiMode::SingleByte) {
      p = CopyAsciiRun<kBlocks, true, kSpill>(p, last, o);
    } else if (mode == KanjiMode::DoubleByte) {
      constexpr UnitForm kTo =
          kTarget == KanjiTarget::ShiftJis ? UnitForm::ShiftJis : UnitForm::Euc;
      std::size_t i =
          FromEucUnits<kBlocks, true, kTo, kSpill>(p, static_cast<std::size_t>(last - p), o);
      p += i;
      o += i;
    } else {
      // Every byte but a shift is a katakana, its high bit set.
      while (p < last && !IsJisShift(*p)) {
        if (kTarget == KanjiTarget::Euc) *o++ = 0x8E;
        *o++ = static_cast<unsigned char>(*p++ | 0x80);
      }
    }
    if (p == last) break;
    unsigned char b = *p;
    if (b == kRunOpen) {
      mode = KanjiMode::DoubleByte;
      ++p;
      continue;
    }
    if (b == kRunClose) {
      mode = KanjiMode::SingleByte;
      ++p;
      continue;
    }
    if (b != kEsc || last - p < 3) break;
    unsigned char c1 = p[1];
    unsigned char c2 = p[2];
    if (c1 == '$' && (c2 == 'B' || c2 == '@')) {
      mode = KanjiMode::DoubleByte;
    } else if (c1 == '(' && (c2 == 'B' || c2 == 'J')) {
      mode = KanjiMode::SingleByte;
    } else if (c1 == '(' && c2 == 'I') {
      mode = KanjiMode::Katakana;
    } else {
      break;
    }
    p += 3;
  }
  out.pos = o;
  modeState = mode;
  return p;
}

// JIS to kTarget, the rules of a line. The mode here is that of the input.
template <KanjiTarget kTarget_, bool kSpill, bool kBlocks>
struct JisReader {
  static constexpr KanjiSource kFrom = KanjiSource::Jis;
  static constexpr KanjiTarget kTarget = kTarget_;
  static constexpr bool kCopies = true;

  static constexpr RunConverter Run = JisRun<kTarget, kSpill, kBlocks>;

  KANJI_INLINE static const unsigned char* Copy(const unsigned char* p, const unsigned char* last,
                                                LineOutput& out, KanjiMode mode,
                                                std::uint8_t lead) {
    if (kTarget == KanjiTarget::ShiftJis && mode == KanjiMode::SingleByte) {
      // Fast path: printable single bytes pass unchanged.
      std::size_t room = static_cast<std::size_t>(out.end - out.pos);
      std::size_t n = static_cast<std::size_t>(last - p);
      if (n > room) n = room;
      const unsigned char* stop = p + n;
      unsigned char* o = out.pos;
      while (p < stop && *p != kEsc && *p != kRunOpen && *p != kRunClose) *o++ = *p++;
      out.pos = o;
      if (p == last) return p;
    }
    if (mode == KanjiMode::DoubleByte && lead == 0) {
      // The usual case: pairs with no shift byte among them.
      while (last - p >= 2 && !IsJisShift(p[0]) && !IsJisShift(p[1])) {
        std::uint16_t jis = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
        if (!out.Put16(kTarget == KanjiTarget::ShiftJis ? FastJisToShiftJis(jis) : JisToEuc(jis)))
          break;
        p += 2;
      }
    }
    return p;
  }

  KANJI_INLINE static const unsigned char* Step(const unsigned char* p, const unsigned char* last,
                                                LineOutput& out, KanjiMode& mode,
                                                std::uint8_t& lead) {
    unsigned char b = *p;
    if (b == kEsc && last - p >= 3) {
      unsigned char c1 = p[1];
      unsigned char c2 = p[2];
      if (c1 == '$' && (c2 == 'B' || c2 == '@')) {
        mode = KanjiMode::DoubleByte;
        return p + 3;
      }
      if (c1 == '(' && (c2 == 'B' || c2 == 'J')) {
        mode = KanjiMode::SingleByte;
        return p + 3;
      }
      if (c1 == '(' && c2 == 'I') {
        mode = KanjiMode::Katakana;
        return p + 3;
      }
    }
    ++p;
    if (b == kRunOpen) {
      mode = KanjiMode::DoubleByte;
      return p;
    }
    if (b == kRunClose) {
      mode = KanjiMode::SingleByte;
      return p;
    }
    switch (mode) {
      case KanjiMode::DoubleByte:
        if (lead == 0) {
          lead = b;
        } else {
          std::uint16_t jis = static_cast<std::uint16_t>(lead << 8 | b);
          lead = 0;
          out.Put16(kTarget == KanjiTarget::ShiftJis ? FastJisToShiftJis(jis) : JisToEuc(jis));
        }
        break;
      case KanjiMode::Katakana:
        if (kTarget == KanjiTarget::ShiftJis) {
          out.Put(b | 0x80);
        } else {
          out.Put(0x8E, b | 0x80);
        }
        break;
      case KanjiMode::SingleByte:
        if (kTarget == KanjiTarget::Euc && IsHalfKana(b)) {
          out.Put(0x8E, b);
        } else {
          out.Put(b);
        }
        break;
    }
    return p;
  }

  // The targets of JIS never shift: nothing closes a line.
  static void Close(LineOutput&, KanjiMode) {}
};

}  // namespace

KanjiRoutines JisRoutines(KanjiTarget target) {
  switch (target) {
    case KanjiTarget::ShiftJis:
      return MakeRoutines<JisReader, KanjiTarget::ShiftJis>();
    case KanjiTarget::Euc:
      return MakeRoutines<JisReader, KanjiTarget::Euc>();
    default:
      return {};
  }
}

}  // namespace kanji
