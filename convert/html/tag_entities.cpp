// Rules of this file: every line routine tests the capacity before each step that emits, and a
// step emits only what fits. The carried MarkupMode and TagScanState are updated in place, so a
// tag or comment may begin on one line and end on a later one.
//
// All scans work on single bytes: no Shift-JIS trail byte (0x40-0x7E, 0x80-0xFC) equals one of
// the characters reacted to ("<", ">", "&", '"', "'", "=", "!", "-", space, tab, CR, LF). Only
// the case change must pair a lead byte with its trail byte, which may be an ASCII letter.
#include "convert/html/tag_entities.h"

#include <algorithm>
#include <cstring>

#include "convert/core/filter_stream.h"
#include "convert/html/markup_chars.h"

namespace {

// True when the `count` bytes of `text` start at line[i] and lie within the line.
bool At(const unsigned char* line, std::size_t length, std::size_t i, const char* text,
        std::size_t count) {
  return length - i >= count && std::memcmp(line + i, text, count) == 0;
}

constexpr bool IsSpaceOrTab(unsigned char c) {
  return c == ' ' || c == '\t';
}

unsigned char ChangeCase(unsigned char c, std::int32_t code) {
  return code == 311 ? AsciiToUpper(c) : AsciiToLower(c);
}

// The replacements of EscapeEntities, in the order of their EscapeFlags bits.
struct Replacement {
  unsigned char character;
  EscapeFlags bit;
  const char* text;
  std::size_t length;
};
constexpr Replacement kReplacements[] = {
    {'<', kEscapeLess, "&lt;", 4},    {'>', kEscapeGreater, "&gt;", 4},
    {'&', kEscapeAmp, "&amp;", 5},    {'"', kEscapeQuote, "&quot;", 6},
    {' ', kEscapeSpace, "&nbsp;", 6},
};
constexpr unsigned char kNoReplacement = 0xFF;

// Direct index from a byte to its row of kReplacements, built from the listed rows.
constexpr auto kReplacementIndex = [] {
  struct Table {
    unsigned char row[256];
  } t{};
  for (auto& r : t.row) r = kNoReplacement;
  for (unsigned char k = 0; k < sizeof kReplacements / sizeof kReplacements[0]; ++k) {
    t.row[kReplacements[k].character] = k;
  }
  return t;
}();

// For each of the 32 flag sets, which bytes are replaced; built from the listed rows.
constexpr auto kReplacedUnder = [] {
  struct Table {
    bool replaced[32][256];
  } t{};
  for (EscapeFlags flags = 0; flags < 32; ++flags) {
    for (const Replacement& r : kReplacements)
      t.replaced[flags][r.character] = (flags & r.bit) != 0;
  }
  return t;
}();

// The entities DecodeHtmlLine decodes, tried in this order, compared ignoring ASCII case.
struct Entity {
  const char* text;  // lower case
  std::size_t length;
  unsigned char character;
};
constexpr Entity kEntities[] = {
    {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&nbsp;", 6, ' '}, {"&amp;", 5, '&'}, {"&quot;", 6, '"'},
};

// The entity of kEntities that starts at line[i] and lies within the line, or nullptr.
const Entity* EntityAt(const unsigned char* line, std::size_t length, std::size_t i) {
  for (const Entity& e : kEntities) {
    if (length - i < e.length) continue;
    std::size_t k = 0;
    while (k < e.length && AsciiToLower(line[i + k]) == static_cast<unsigned char>(e.text[k])) {
      ++k;
    }
    if (k == e.length) return &e;
  }
  return nullptr;
}

// One step of the tag scan for a byte that is neither ">" nor part of a double-byte character.
// Returns the byte to emit.
unsigned char ScanTagByte(unsigned char c, TagScanState& state, std::int32_t code) {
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

}  // namespace

void ChangeTagCase(const unsigned char* line, std::size_t length, unsigned char* out,
                   std::size_t* size, MarkupMode& mode, TagScanState& tagState, std::int32_t code) {
  const std::size_t capacity = *size;
  std::size_t i = 0;
  std::size_t n = 0;
  // Copies up to `count` bytes unchanged, as many as the capacity allows.
  auto copy = [&](std::size_t count) {
    if (count > capacity - n) count = capacity - n;
    std::memcpy(out + n, line + i, count);
    n += count;
    i += count;
  };
  while (i < length && n < capacity) {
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
          copy(1);
        }
        break;
      case MarkupMode::Text:
      default:
        if (line[i] != '<') {
          // A run of text up to the next "<" passes unchanged.
          const void* lt = std::memchr(line + i, '<', length - i);
          copy(lt != nullptr ? static_cast<const unsigned char*>(lt) - (line + i) : length - i);
          break;
        }
        mode = MarkupMode::Tag;
        tagState = TagScanState::BeforeName;
        [[fallthrough]];
      case MarkupMode::Tag:
        // The tag scan runs to ">" or the end of the line; it does not look for comments.
        while (i < length && n < capacity) {
          unsigned char c = line[i];
          if (c == '>') {
            out[n++] = c;
            ++i;
            mode = MarkupMode::Text;
            tagState = TagScanState::BeforeName;
            break;
          }
          if (IsSjisLead(c) && length - i >= 2 && IsSjisTrail(line[i + 1])) {
            // A double-byte character is never case-changed; it continues a name or begins a
            // bare value like any other byte that is not a name start.
            if (capacity - n < 2) {
              *size = n;
              return;
            }
            if (tagState == TagScanState::AfterEquals) tagState = TagScanState::InBareValue;
            copy(2);
            continue;
          }
          out[n++] = ScanTagByte(c, tagState, code);
          ++i;
        }
        break;
    }
  }
  *size = n;
}

void EscapeEntities(const unsigned char* line, std::size_t length, unsigned char* out,
                    std::size_t* size, EscapeFlags flags) {
  const std::size_t capacity = *size;
  const bool* const replaced = kReplacedUnder.replaced[flags & 0x1F];
  std::size_t i = 0;
  std::size_t n = 0;
  while (i < length && n < capacity) {
    // The bytes up to the next one to replace are copied as one run.
    const std::size_t limit = std::min(length - i, capacity - n);
    std::size_t k = 0;
    while (k < limit && !replaced[line[i + k]]) ++k;
    std::memcpy(out + n, line + i, k);
    n += k;
    i += k;
    if (k == limit) break;
    const Replacement& r = kReplacements[kReplacementIndex.row[line[i]]];
    if (capacity - n < r.length) break;  // the entity would not fit whole
    std::memcpy(out + n, r.text, r.length);
    n += r.length;
    ++i;
  }
  *size = n;
}

void DecodeHtmlLine(const unsigned char* line, std::size_t length, unsigned char* out,
                    std::size_t* size, MarkupMode& mode, std::int32_t code) {
  const std::size_t capacity = *size;
  std::size_t i = 0;
  std::size_t n = 0;
  char word[kTagWordMax + 1];
  while (i < length && n < capacity) {
    if (At(line, length, i, "<!-", 3)) mode = MarkupMode::Comment;
    switch (mode) {
      case MarkupMode::Comment:
        if (At(line, length, i, "-->", 3)) {
          i += 3;
          mode = MarkupMode::Text;
        } else {
          // Nothing before the next "-" can end the comment.
          const void* dash = std::memchr(line + i + 1, '-', length - i - 1);
          i = dash != nullptr ? static_cast<const unsigned char*>(dash) - line : length;
        }
        break;
      case MarkupMode::Tag:
        if (line[i] == '>') {
          mode = MarkupMode::Text;
          ++i;
          break;
        }
        ++i;
        // Bytes before the next ">" or "<" (a possible comment) are skipped at once.
        while (i < length && line[i] != '>' && line[i] != '<') ++i;
        break;
      case MarkupMode::Text:
      default: {
        unsigned char c = line[i];
        if (c != '<' && c != '&') {
          // A run of text up to the next "<" or "&" is copied as it is.
          const std::size_t limit = std::min(length - i, capacity - n);
          std::size_t k = 1;
          while (k < limit && line[i + k] != '<' && line[i + k] != '&') ++k;
          std::memcpy(out + n, line + i, k);
          n += k;
          i += k;
          break;
        }
        if (c == '<') {
          if (code == 322) {
            ReadTagWord(line + i + 1, line + length, word, ">");
            if (WordIs(word, "br")) {
              if (capacity - n < 2) {
                *size = n;
                return;
              }
              out[n++] = '\r';
              out[n++] = '\n';
            }
          }
          mode = MarkupMode::Tag;
          ++i;
          break;
        }
        if (c == '&') {
          if (const Entity* e = EntityAt(line, length, i)) {
            out[n++] = e->character;
            i += e->length;
            break;
          }
        }
        out[n++] = c;
        ++i;
        break;
      }
    }
  }
  *size = n;
}

const unsigned char* ReadTagWord(const unsigned char* start, const unsigned char* end, char* word,
                                 const char* stopSet) {
  const unsigned char* p = start;
  while (p < end && (IsSpaceOrTab(*p) || *p == '\n')) ++p;
  std::size_t k = 0;
  while (p < end && k < kTagWordMax) {
    unsigned char c = *p;
    if (c == 0 || IsSpaceOrTab(c) || c == '\n') break;
    if (std::strchr(stopSet, c) != nullptr) break;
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
  for (std::size_t length; (length = ReadFilterLine(in)) > 0;) {
    std::size_t size = kFilterBufferSize;
    if (code == 311 || code == 312) {
      ChangeTagCase(LineBuffer, length, OutputBuffer, &size, mode, tagState, code);
    } else {
      EscapeEntities(LineBuffer, length, OutputBuffer, &size, flags);
    }
    platform::WriteBytes(*out, OutputBuffer, size);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk) ? 1 : 0;
}

std::int32_t ConvertHtmlToText(const char* inputName, const char* outputName, std::int32_t code) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return -1;
  MarkupMode mode = MarkupMode::Text;
  for (std::size_t length; (length = ReadFilterLine(in)) > 0;) {
    std::size_t size = kFilterBufferSize;
    DecodeHtmlLine(LineBuffer, length, OutputBuffer, &size, mode, code);
    // A line left empty or holding only its line end is dropped.
    const bool onlyLineEnd = (size == 1 && (OutputBuffer[0] == '\r' || OutputBuffer[0] == '\n')) ||
                             (size == 2 && OutputBuffer[0] == '\r' && OutputBuffer[1] == '\n');
    if (size > 0 && !onlyLineEnd) platform::WriteBytes(*out, OutputBuffer, size);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk) ? 1 : 0;
}
