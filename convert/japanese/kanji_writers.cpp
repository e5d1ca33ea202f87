// The readers of Shift-JIS (121 to EUC, 122 to escape JIS, 123 to control-code JIS) and of EUC
// (124 to Shift-JIS, 125 to escape JIS, 126 to control-code JIS), which write the JIS forms.
#include "convert/japanese/kanji_lines.h"

namespace kanji {

namespace {

// A run of characters from p, as many bytes out as in (kUnits converts them), after the shift
// that opens it where kTarget shifts. Moves p and o past it; false where the first unit is none.
template <KanjiTarget kTarget, auto kUnits>
KANJI_INLINE bool PutCharacterRun(const unsigned char*& p, const unsigned char* last,
                                  unsigned char*& o, KanjiMode& mode) {
  constexpr bool kShifts = kTarget == KanjiTarget::EscapeJis || kTarget == KanjiTarget::ControlJis;
  std::size_t shift = kShifts && mode != KanjiMode::DoubleByte ? kShiftBytes<kTarget> : 0;
  std::size_t i = kUnits(p, static_cast<std::size_t>(last - p), o + shift);
  if (i == 0) return false;
  if constexpr (kShifts) {
    if (shift != 0) {
      WriteShift<kTarget>(o, KanjiMode::DoubleByte);
      mode = KanjiMode::DoubleByte;
    }
  }
  p += i;
  o += shift + i;
  return true;
}

// Shift-JIS to kTarget (121 EUC, 122 escape JIS, 123 control-code JIS). Each step is told by its
// first byte: below 0x80 a run of single bytes, a half-width katakana a run of those, anything
// else a run of characters when the first unit is one (the shift before it is written once the
// run is known to be there, at the room left for it).
template <KanjiTarget kTarget, bool kSpill, bool kBlocks, bool kDropCr = false>
const unsigned char* ShiftJisRun(const unsigned char* p, const unsigned char* last, LineOutput& out,
                                 KanjiMode& modeState) {
  unsigned char* o = out.pos;
  KanjiMode mode = modeState;
  const unsigned char* lastPair = last - 1;  // a unit starting before it has two bytes
  while (p < last) {
    unsigned char b = *p;
    if (b < 0x80) {
      if ((kTarget == KanjiTarget::EscapeJis && mode != KanjiMode::SingleByte) ||
          (kTarget == KanjiTarget::ControlJis && mode == KanjiMode::DoubleByte)) {
        o = WriteShift<kTarget>(o, KanjiMode::SingleByte);
        mode = KanjiMode::SingleByte;
      }
      if (kDropCr && b == '\r') {
        // Most often a CR LF line end, the LF written on the spot.
        ++p;
        if (p < last && *p == '\n') *o++ = *p++;
        continue;
      }
      constexpr int kStop = kDropCr ? '\r' : -1;
      p = CopyAsciiRun<kBlocks, false, kSpill, kStop>(p, last, o);
      continue;
    }
    if (IsHalfKana(b)) {
      // Half-width katakana, up to the line's last byte.
      if (p == lastPair) break;
      if (kTarget == KanjiTarget::EscapeJis && mode != KanjiMode::Katakana) {
        o = WriteShift<kTarget>(o, KanjiMode::Katakana);
        mode = KanjiMode::Katakana;
      }
      if (kTarget == KanjiTarget::ControlJis && mode == KanjiMode::DoubleByte) {
        o = WriteShift<kTarget>(o, KanjiMode::SingleByte);
        mode = KanjiMode::SingleByte;
      }
      do {
        if (kTarget == KanjiTarget::Euc) {
          o[0] = 0x8E;
          o[1] = b;
          o += 2;
        } else {
          *o++ = static_cast<unsigned char>(b & 0x7F);
        }
        ++p;
      } while (p < lastPair && IsHalfKana(b = *p));
      continue;
    }
    constexpr UnitForm kTo = kTarget == KanjiTarget::Euc ? UnitForm::Euc : UnitForm::Jis;
    if (!PutCharacterRun<kTarget, FromShiftJisUnits<kBlocks, kTo, kSpill>>(p, last, o, mode)) break;
  }
  out.pos = o;
  modeState = mode;
  return p;
}

// EUC to kTarget (124 Shift-JIS, 125 escape JIS, 126 control-code JIS), told by the first byte
// as ShiftJisRun does: up to 0x80 single bytes, 0x8E a half-width katakana unit, anything else a
// run of characters.
template <KanjiTarget kTarget, bool kSpill, bool kBlocks, bool kCrBeforeLf = false>
const unsigned char* EucRun(const unsigned char* p, const unsigned char* last, LineOutput& out,
                            KanjiMode& modeState) {
  unsigned char* o = out.pos;
  KanjiMode mode = modeState;
  const unsigned char* lastPair = last - 1;
  while (p < last) {
    unsigned char b = *p;
    if (b <= 0x80) {
      if (kTarget != KanjiTarget::ShiftJis && mode != KanjiMode::SingleByte) {
        o = WriteShift<kTarget>(o, KanjiMode::SingleByte);
        mode = KanjiMode::SingleByte;
      }
      if (kCrBeforeLf && b == '\n') {
        o[0] = '\r';
        o[1] = '\n';
        o += 2;
        ++p;
        continue;
      }
      constexpr int kStop = kCrBeforeLf ? '\n' : -1;
      p = CopyAsciiRun<kBlocks, false, kSpill, kStop>(p, last, o);
      if (p < last && *p == 0x80) *o++ = *p++;
      continue;
    }
    if (b == 0x8E) {
      // Half-width katakana units 0x8E k, unless the lead is the line's last byte.
      if (p == lastPair) break;
      if (kTarget == KanjiTarget::EscapeJis && mode != KanjiMode::Katakana) {
        o = WriteShift<kTarget>(o, KanjiMode::Katakana);
        mode = KanjiMode::Katakana;
      }
      if (kTarget == KanjiTarget::ControlJis) {
        if (mode == KanjiMode::DoubleByte) o = WriteShift<kTarget>(o, KanjiMode::SingleByte);
        mode = KanjiMode::Katakana;
      }
      do {
        *o++ = kTarget == KanjiTarget::EscapeJis ? static_cast<unsigned char>(p[1] & 0x7F) : p[1];
        p += 2;
      } while (p < lastPair && *p == 0x8E);
      continue;
    }
    constexpr UnitForm kTo = kTarget == KanjiTarget::ShiftJis ? UnitForm::ShiftJis : UnitForm::Jis;
    if (!PutCharacterRun<kTarget, FromEucUnits<kBlocks, false, kTo, kSpill>>(p, last, o, mode))
      break;
  }
  out.pos = o;
  modeState = mode;
  return p;
}

// Shift-JIS to kTarget, the rules of a line.
template <KanjiTarget kTarget_, bool kSpill, bool kBlocks>
struct ShiftJisReader {
  static constexpr KanjiSource kFrom = KanjiSource::ShiftJis;
  static constexpr KanjiTarget kTarget = kTarget_;
  static constexpr bool kCopies = true;

  static constexpr RunConverter Run = ShiftJisRun<kTarget, kSpill, kBlocks>;

  KANJI_INLINE static const unsigned char* Copy(const unsigned char* p, const unsigned char* last,
                                                LineOutput& out, KanjiMode mode,
                                                std::uint8_t lead) {
    if (lead == 0 && (kTarget == KanjiTarget::Euc ||
                      (kTarget == KanjiTarget::EscapeJis && mode == KanjiMode::SingleByte) ||
                      (kTarget == KanjiTarget::ControlJis && mode != KanjiMode::DoubleByte))) {
      // Bytes below 0x80 are written unchanged here, with no shift before them.
      if (*p < 0x80) p = out.CopyAscii(p, last);
    }
    return p;
  }

  KANJI_INLINE static const unsigned char* Step(const unsigned char* p, const unsigned char* last,
                                                LineOutput& out, KanjiMode& mode,
                                                std::uint8_t& lead) {
    unsigned char b = *p++;
    unsigned char first = lead;
    if (lead == 0 && IsShiftJisLead(b)) {
      if (kTarget != KanjiTarget::Euc && mode != KanjiMode::DoubleByte) {
        if (PutShift<kTarget>(out, KanjiMode::DoubleByte)) {
          mode = KanjiMode::DoubleByte;
        }
      }
      if (p == last || !IsShiftJisTrail(*p)) {
        lead = b;
        return p;
      }
      // The usual case: the trail byte follows at once.
      first = b;
      b = *p++;
    }
    if (first != 0 && IsShiftJisTrail(b)) {
      std::uint16_t jis = FastShiftJisToJis(first, b);
      lead = 0;
      if (kTarget == KanjiTarget::Euc) {
        out.Put16(JisToEuc(jis));
        return p;
      }
      // The shift may have been closed by a line end between lead and trail byte.
      if (mode != KanjiMode::DoubleByte) {
        if (PutShift<kTarget>(out, KanjiMode::DoubleByte)) {
          mode = KanjiMode::DoubleByte;
        }
      }
      out.Put16(jis);
      return p;
    }
    // A single byte; a pending lead keeps waiting for a trail byte.
    if (kTarget == KanjiTarget::Euc) {
      if (IsHalfKana(b)) {
        out.Put(0x8E, b);
      } else {
        out.Put(b);
      }
    } else if (kTarget == KanjiTarget::EscapeJis) {
      if (IsHalfKana(b)) {
        if (mode != KanjiMode::Katakana && PutShift<kTarget>(out, KanjiMode::Katakana)) {
          mode = KanjiMode::Katakana;
        }
      } else {
        if (mode != KanjiMode::SingleByte && PutShift<kTarget>(out, KanjiMode::SingleByte)) {
          mode = KanjiMode::SingleByte;
        }
      }
      out.Put(b & 0x7F);
    } else {
      if (mode == KanjiMode::DoubleByte && PutShift<kTarget>(out, KanjiMode::SingleByte)) {
        mode = KanjiMode::SingleByte;
      }
      out.Put(b & 0x7F);
    }
    return p;
  }

  // The line ends in the single-byte mode.
  static void Close(LineOutput& out, KanjiMode& mode) {
    if constexpr (kTarget != KanjiTarget::Euc) {
      if ((kTarget == KanjiTarget::EscapeJis ? mode != KanjiMode::SingleByte
                                             : mode == KanjiMode::DoubleByte) &&
          PutShift<kTarget>(out, KanjiMode::SingleByte)) {
        mode = KanjiMode::SingleByte;
      }
    }
  }
};

// EUC to kTarget, the rules of a line. For control-code JIS the mode tells what the written text
// is in: SingleByte (no run open), DoubleByte (0x07 written, the reader pairs bytes) or Katakana
// (a run marked open by a half-width katakana, written as a single byte, so that 0x08 follows it
// before the next single byte). Where a katakana unit directly follows a double-byte unit, 0x08 is
// written before it; where a double-byte unit follows a katakana unit, 0x07: the reader then sees
// each kind in the mode it needs.
template <KanjiTarget kTarget_, bool kSpill, bool kBlocks>
struct EucReader {
  static constexpr KanjiSource kFrom = KanjiSource::Euc;
  static constexpr KanjiTarget kTarget = kTarget_;
  static constexpr bool kCopies = kTarget == KanjiTarget::ShiftJis;

  static constexpr RunConverter Run = EucRun<kTarget, kSpill, kBlocks>;

  KANJI_INLINE static const unsigned char* Copy(const unsigned char* p, const unsigned char* last,
                                                LineOutput& out, KanjiMode, std::uint8_t lead) {
    if (kTarget == KanjiTarget::ShiftJis && lead == 0 && *p < 0x80) p = out.CopyAscii(p, last);
    return p;
  }

  KANJI_INLINE static const unsigned char* Step(const unsigned char* p, const unsigned char* last,
                                                LineOutput& out, KanjiMode& mode,
                                                std::uint8_t& lead) {
    unsigned char b = *p++;
    unsigned char first = lead;
    if (lead == 0) {
      if (b >= 0x81) {
        if (kTarget == KanjiTarget::EscapeJis) {
          if (b == 0x8E) {
            if (mode != KanjiMode::Katakana && PutShift<kTarget>(out, KanjiMode::Katakana)) {
              mode = KanjiMode::Katakana;
            }
          } else if (mode != KanjiMode::DoubleByte &&
                     PutShift<kTarget>(out, KanjiMode::DoubleByte)) {
            mode = KanjiMode::DoubleByte;
          }
        } else if (kTarget == KanjiTarget::ControlJis) {
          if (b == 0x8E) {
            if (mode == KanjiMode::DoubleByte) {
              if (PutShift<kTarget>(out, KanjiMode::SingleByte)) mode = KanjiMode::Katakana;
            } else if (mode == KanjiMode::SingleByte && !out.dropped) {
              mode = KanjiMode::Katakana;
            }
          } else if (mode != KanjiMode::DoubleByte &&
                     PutShift<kTarget>(out, KanjiMode::DoubleByte)) {
            mode = KanjiMode::DoubleByte;
          }
        }
        if (p == last) {
          lead = b;
          return p;
        }
        // The usual case: the second byte follows at once.
        first = b;
        b = *p++;
      } else {
        if (kTarget != KanjiTarget::ShiftJis && mode != KanjiMode::SingleByte &&
            PutShift<kTarget>(out, KanjiMode::SingleByte)) {
          mode = KanjiMode::SingleByte;
        }
        out.Put(b);
        return p;
      }
    }
    lead = 0;
    if (first == 0x8E) {
      if (kTarget == KanjiTarget::EscapeJis) {
        if (mode != KanjiMode::Katakana && PutShift<kTarget>(out, KanjiMode::Katakana)) {
          mode = KanjiMode::Katakana;
        }
        out.Put(b & 0x7F);
      } else {
        out.Put(b);
      }
    } else if (b >= 0x80) {
      std::uint16_t jis = EucToJis(static_cast<std::uint16_t>(first << 8 | b));
      if (kTarget == KanjiTarget::ShiftJis) {
        out.Put16(FastJisToShiftJis(jis));
        return p;
      }
      if (mode != KanjiMode::DoubleByte) {
        if (PutShift<kTarget>(out, KanjiMode::DoubleByte)) {
          mode = KanjiMode::DoubleByte;
        }
      }
      out.Put16(jis);
    } else {
      // A second byte below 0x80 cannot complete a character: the lead byte is lost.
      out.Put(kTarget == KanjiTarget::EscapeJis ? b : static_cast<unsigned char>(b + 0x80));
    }
    return p;
  }

  // The line ends in the single-byte mode.
  static void Close(LineOutput& out, KanjiMode& mode) {
    if (kTarget != KanjiTarget::ShiftJis && mode != KanjiMode::SingleByte &&
        PutShift<kTarget>(out, KanjiMode::SingleByte)) {
      mode = KanjiMode::SingleByte;
    }
  }
};

// A fast run from the single-byte mode over [p, last), whose output has room for two bytes per
// input byte: in its block form where that runs, with `overwrite` the form that may write past
// its output within that room.
template <RunConverter kBlocks, RunConverter kPlain, RunConverter kBlocksSpill,
          RunConverter kPlainSpill>
const unsigned char* FromSingleByte(const unsigned char* p, const unsigned char* last,
                                    unsigned char*& o, bool overwrite) {
  LineOutput out{o, o + 2 * static_cast<std::size_t>(last - p)};
  KanjiMode mode = KanjiMode::SingleByte;
  RunConverter run = overwrite ? Choose<kBlocksSpill, kPlainSpill>() : Choose<kBlocks, kPlain>();
  p = run(p, last, out, mode);
  o = out.pos;
  return p;
}

}  // namespace

KanjiRoutines ShiftJisRoutines(KanjiTarget target) {
  switch (target) {
    case KanjiTarget::Euc:
      return MakeRoutines<ShiftJisReader, KanjiTarget::Euc>();
    case KanjiTarget::EscapeJis:
      return MakeRoutines<ShiftJisReader, KanjiTarget::EscapeJis>();
    case KanjiTarget::ControlJis:
      return MakeRoutines<ShiftJisReader, KanjiTarget::ControlJis>();
    default:
      return {};
  }
}

KanjiRoutines EucRoutines(KanjiTarget target) {
  switch (target) {
    case KanjiTarget::ShiftJis:
      return MakeRoutines<EucReader, KanjiTarget::ShiftJis>();
    case KanjiTarget::EscapeJis:
      return MakeRoutines<EucReader, KanjiTarget::EscapeJis>();
    case KanjiTarget::ControlJis:
      return MakeRoutines<EucReader, KanjiTarget::ControlJis>();
    default:
      return {};
  }
}

}  // namespace kanji

using kanji::KanjiTarget;

const unsigned char* EucOfShiftJisRun(const unsigned char* p, const unsigned char* last,
                                      unsigned char*& o, bool overwrite) {
  using kanji::ShiftJisRun;
  constexpr KanjiTarget kEuc = KanjiTarget::Euc;
  return kanji::FromSingleByte<
      ShiftJisRun<kEuc, false, true, true>, ShiftJisRun<kEuc, false, false, true>,
      ShiftJisRun<kEuc, true, true, true>, ShiftJisRun<kEuc, true, false, true>>(p, last, o,
                                                                                 overwrite);
}

const unsigned char* ShiftJisOfEucRun(const unsigned char* p, const unsigned char* last,
                                      unsigned char*& o, bool overwrite) {
  using kanji::EucRun;
  constexpr KanjiTarget kShiftJis = KanjiTarget::ShiftJis;
  return kanji::FromSingleByte<
      EucRun<kShiftJis, false, true, true>, EucRun<kShiftJis, false, false, true>,
      EucRun<kShiftJis, true, true, true>, EucRun<kShiftJis, true, false, true>>(p, last, o,
                                                                                 overwrite);
}
