// Tag and attribute names to upper case (311) or lower case (312), and the tag words the HTML
// filters read. Every input byte is emitted once, where it lies, so a line keeps its length when
// the capacity holds it; the capacity is tested before each step that emits. The carried
// MarkupMode and TagScanState let a tag or comment begin on one line and end on a later one.
//
// No Shift-JIS trail byte (0x40-0x7E, 0x80-0xFC) equals one of the characters reacted to ("<",
// ">", "=", '"', "'", "!", "-", space, tab, CR, LF), but a trail byte may be an ASCII letter:
// inside a tag a lead byte and its trail byte are passed over together, unchanged.
#include <cstring>

#include "convert/core/cpu_blocks.h"
#include "convert/core/filter_stream.h"
#include "convert/core/sjis.h"
#include "convert/html/line_window.h"
#include "convert/html/markup_chars.h"
#include "convert/html/tag_entities.h"

namespace {

// True when the `count` bytes of `text` start at line[i] and lie within the line.
bool At(const unsigned char* line, std::size_t length, std::size_t i, const char* text,
        std::size_t count) {
  return length - i >= count && std::memcmp(line + i, text, count) == 0;
}

constexpr bool IsSpaceOrTab(unsigned char c) {
  return c == ' ' || c == '\t';
}

constexpr unsigned char ChangeCase(unsigned char c, std::int32_t code) {
  return code == 311 ? AsciiToUpper(c) : AsciiToLower(c);
}

// One step of the tag scan for a byte that is neither ">" nor part of a double-byte character.
// Returns the byte to emit.
constexpr unsigned char ScanTagByte(unsigned char c, TagScanState& state, std::int32_t code) {
  switch (state) {
    case TagScanState::BeforeName:
      if (!IsNameStart(c)) return c;
      state = TagScanState::InName;
      return ChangeCase(c, code);
    case TagScanState::InName:
      if (c == '=') {
        state = TagScanState::AfterEquals;
        return c;
      }
      if (IsSpaceOrTab(c)) {
        state = TagScanState::AfterName;
        return c;
      }
      return ChangeCase(c, code);
    case TagScanState::AfterName:
      if (c == '=') {
        state = TagScanState::AfterEquals;
        return c;
      }
      if (!IsNameStart(c)) return c;
      state = TagScanState::InName;
      return ChangeCase(c, code);
    case TagScanState::AfterEquals:
      if (IsSpaceOrTab(c)) return c;
      state = c == '"'    ? TagScanState::InDoubleQuoted
              : c == '\'' ? TagScanState::InSingleQuoted
                          : TagScanState::InBareValue;
      return c;
    case TagScanState::InBareValue:
      if (IsSpaceOrTab(c) || c == '\n' || c == '\r') state = TagScanState::BeforeName;
      return c;
    case TagScanState::InDoubleQuoted:
      if (c == '"') state = TagScanState::BeforeName;
      return c;
    case TagScanState::InSingleQuoted:
      if (c == '\'') state = TagScanState::BeforeName;
      return c;
  }
  return c;
}

// ChangeTagCase over `length` bytes that may hold several lines (overLines): each LF inside a
// tag then ends the tag scan, so that the next line begins with the comment test, as it would
// alone. The SSE2 kernel takes 64 bytes of text and simple tags at a time where `blocks` says so.
void ChangeTagCaseIn(const unsigned char* line, std::size_t length, unsigned char* out,
                     std::size_t* size, MarkupMode& mode, TagScanState& tagState, std::int32_t code,
                     bool overLines, bool blocks) {
  const std::size_t capacity = *size;
  // Every byte goes where it lies: the output position is the input position.
  const std::size_t limit = length < capacity ? length : capacity;
  std::size_t i = 0;
  // Copies up to `count` bytes unchanged, as many as the capacity allows.
  auto copy = [&](std::size_t count) {
    if (count > limit - i) count = limit - i;
    std::memcpy(out + i, line + i, count);
    i += count;
  };
  while (i < limit) {
    if (At(line, length, i, "<!-", 3)) {
      copy(3);
      mode = MarkupMode::Comment;
      continue;
    }
    switch (mode) {
      case MarkupMode::Comment:
        if (At(line, length, i, "-->", 3)) {
          copy(3);
          mode = MarkupMode::Text;
        } else {
          // Only a "<" or a "-" can begin what ends or reopens the comment.
          const unsigned char* const next = FindAnyOf<'<', '-'>(line + i + 1, line + limit, blocks);
          copy(static_cast<std::size_t>(next - (line + i)));
        }
        break;
      case MarkupMode::Text:
      default:
#if defined(ULVANE_SSE2_BLOCKS)
        if (blocks && limit - i >= kTagCaseWindowBytes) {
          bool closed = false;
          const std::size_t taken = ChangeTagCaseWindow(line + i, out + i, code, &closed);
          if (closed) tagState = TagScanState::BeforeName;
          if (taken != 0) {
            i += taken;
            break;
          }
        }
#endif
        if (line[i] != '<') {
          // A run of text up to the next "<" passes unchanged.
          copy(static_cast<std::size_t>(FindAnyOf<'<'>(line + i, line + limit, blocks) -
                                        (line + i)));
          break;
        }
        mode = MarkupMode::Tag;
        tagState = TagScanState::BeforeName;
        [[fallthrough]];
      case MarkupMode::Tag:
        // The tag scan runs to ">" or the end of the line; it does not look for comments.
        while (i < limit) {
          const unsigned char c = line[i];
          if (c == '>') {
            out[i++] = c;
            mode = MarkupMode::Text;
            tagState = TagScanState::BeforeName;
            break;
          }
          if (IsShiftJisLead(c) && length - i >= 2 && IsShiftJisTrail(line[i + 1])) {
            // A double-byte character is never case-changed; it continues a name or begins a
            // bare value like any other byte that is not a name start. One that does not fit
            // ends the line.
            if (limit - i < 2) {
              *size = i;
              return;
            }
            if (tagState == TagScanState::AfterEquals) tagState = TagScanState::InBareValue;
            copy(2);
            continue;
          }
          out[i++] = ScanTagByte(c, tagState, code);
          if (overLines && c == '\n') break;
        }
        break;
    }
  }
  *size = i;
}

}  // namespace

void ChangeTagCase(const unsigned char* line, std::size_t length, unsigned char* out,
                   std::size_t* size, MarkupMode& mode, TagScanState& tagState, std::int32_t code) {
  ChangeTagCaseIn(line, length, out, size, mode, tagState, code, false, UseBlocks());
}

const unsigned char* ReadTagWord(const unsigned char* start, const unsigned char* end, char* word,
                                 const char* stopSet) {
  const unsigned char* p = start;
  while (p < end && (IsSpaceOrTab(*p) || *p == '\n')) ++p;
  std::size_t k = 0;
  while (p < end && k < kTagWordMax) {
    unsigned char c = *p;
    if (c == 0 || IsSpaceOrTab(c) || c == '\n') break;
    const char* stop = stopSet;
    while (*stop != 0 && static_cast<unsigned char>(*stop) != c) ++stop;
    if (*stop != 0) break;
    word[k++] = static_cast<char>(c);
    ++p;
  }
  word[k] = 0;
  return p;
}

bool WordIs(const char* word, const char* name) {
  for (;; ++word, ++name) {
    unsigned char a = AsciiToLower(static_cast<unsigned char>(*word));
    unsigned char b = AsciiToLower(static_cast<unsigned char>(*name));
    if (a != b) return false;
    if (a == 0) return true;
  }
}

std::int32_t ConvertHtmlLines(const char* inputName, const char* outputName, std::int32_t code) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return -1;
  const EscapeFlags flags = code == 313 ? kEscapeMarkup : code == 314 ? kEscapeQuotes : kEscapeAll;
  MarkupMode mode = MarkupMode::Text;
  TagScanState tagState = TagScanState::BeforeName;
  const bool caseChange = code == 311 || code == 312;
  // Lines are taken in runs: the case change keeps each byte in place, carries its state and
  // begins each line of a run as it would begin the line alone, and escaping looks at no line
  // end, so a run of whole lines comes out as its lines one after another would, as long as it
  // fits the area. Escapes grow a byte to at most six.
  const std::size_t runLimit = caseChange ? kMaxLineBytes : kFilterBufferSize / 6;
  const bool blocks = UseBlocks();
  const unsigned char* line = nullptr;
  for (std::size_t length; (length = NextFilterLines(*in, &line, runLimit, blocks)) > 0;) {
    unsigned char* area = LineOutputArea(*out);
    std::size_t size = kFilterBufferSize;
    if (caseChange) {
      // A run is at most kMaxLineBytes long, so the area holds it whole.
      ChangeTagCaseIn(line, length, area, &size, mode, tagState, code, true, blocks);
    } else {
      EscapeEntities(line, length, area, &size, flags);
    }
    EmitLineOutput(*out, area, size);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk) ? 1 : 0;
}
