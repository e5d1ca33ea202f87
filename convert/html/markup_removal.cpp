// Rules of this file: the capacity is tested before each step that copies, and a copy never
// goes past it. Comment openings are looked for only where the rule list is entered; the inner
// scans for an end-span tag, a ruby tag's ">" and a style attribute do not look for them.
#include "convert/html/markup_removal.h"

#include <cstring>

#include "convert/core/cpu_blocks.h"
#include "convert/core/filter_stream.h"
#include "convert/core/sjis.h"
#include "convert/html/line_window.h"
#include "convert/html/markup_chars.h"

namespace {

bool At(const unsigned char* line, std::size_t length, std::size_t i, const char* text,
        std::size_t count) {
  return length - i >= count && std::memcmp(line + i, text, count) == 0;
}

// True when a comment or marked section opens at `i`: "<!-" or "<![".
bool OpensSection(const unsigned char* line, std::size_t length, std::size_t i) {
  return line[i] == '<' && length - i >= 3 && line[i + 1] == '!' &&
         (line[i + 2] == '-' || line[i + 2] == '[');
}

// Position of the first ">" at or after `from`, or `length` when the line has none.
std::size_t FindGreater(const unsigned char* line, std::size_t length, std::size_t from) {
  const void* gt = std::memchr(line + from, '>', length - from);
  return gt != nullptr ? static_cast<const unsigned char*>(gt) - line : length;
}

// The bytes that end a tag word besides the end of the line: a zero byte, a space, a tab, an
// LF, and the bytes of the word's stop set, one bit of the table per set.
constexpr unsigned char kStopsText = 0x01;       // ">", CR, LF: a tag's name
constexpr unsigned char kStopsAttribute = 0x02;  // ">", "=": a word inside a tag
constexpr unsigned char kStopsSpanEnd = 0x04;    // ">": an end-span tag's name on the span's line
constexpr unsigned char kBlank = 0x08;           // space, tab, LF: skipped before a word
constexpr auto kWordStops = [] {
  struct Table {
    unsigned char sets[256];
  } t{};
  for (unsigned char c : {'\0', ' ', '\t', '\n', '>'}) t.sets[c] = 0x07;
  t.sets[static_cast<unsigned char>('\r')] |= kStopsText;
  t.sets[static_cast<unsigned char>('=')] |= kStopsAttribute;
  for (unsigned char c : {' ', '\t', '\n'}) t.sets[c] |= kBlank;
  return t;
}();

// A tag word where it lies in the line: [begin, end).
struct TagWord {
  const unsigned char* begin;
  const unsigned char* end;
};

// The word ReadTagWord reads from `p` with the stop set `Stops`, without a copy: blanks
// skipped, then at most kTagWordMax bytes up to a stop byte or `end`. The word's end is where
// ReadTagWord stops.
template <unsigned char Stops>
[[gnu::always_inline]] inline TagWord ScanTagWord(const unsigned char* p,
                                                  const unsigned char* end) {
  while (p < end && (kWordStops.sets[*p] & kBlank) != 0) ++p;
  const unsigned char* const begin = p;
  const unsigned char* const limit =
      static_cast<std::size_t>(end - p) > kTagWordMax ? p + kTagWordMax : end;
  // Four bytes a step while four are left, with one test of the limit for them.
  auto stops = [](unsigned char c) { return (kWordStops.sets[c] & Stops) != 0; };
  for (; limit - p >= 4; p += 4) {
    if (stops(p[0])) return {begin, p};
    if (stops(p[1])) return {begin, p + 1};
    if (stops(p[2])) return {begin, p + 2};
    if (stops(p[3])) return {begin, p + 3};
  }
  while (p < limit && !stops(*p)) ++p;
  return {begin, p};
}

// True when the word equals the lower-case `name` of `count` bytes, ignoring ASCII case.
bool WordEquals(TagWord word, const char* name, std::size_t count) {
  if (static_cast<std::size_t>(word.end - word.begin) != count) return false;
  for (std::size_t k = 0; k < count; ++k) {
    if (AsciiToLower(word.begin[k]) != static_cast<unsigned char>(name[k])) return false;
  }
  return true;
}

enum class SpanEnd : std::uint8_t {
  Closed,       // the end-span tag and its ">" were found
  TagUnclosed,  // the end-span tag was found but its ">" is not on the line
  NotFound,
};

// Looks from `from` for "<" followed by the word "/span" (read with `Stops`); on Closed,
// `*next` is the position after the tag's ">".
template <unsigned char Stops>
SpanEnd FindSpanEnd(const unsigned char* line, std::size_t length, std::size_t from,
                    std::size_t* next, bool blocks) {
  const unsigned char* const end = line + length;
  for (const unsigned char* p = line + from; (p = FindAnyOf<'<'>(p, end, blocks)) < end; ++p) {
    // The word begins after blanks, and "/span" with its "/": other words are not read.
    const unsigned char* name = p + 1;
    while (name < end && (kWordStops.sets[*name] & kBlank) != 0) ++name;
    if (name == end || *name != '/') continue;
    const TagWord word = ScanTagWord<Stops>(name, end);
    if (!WordEquals(word, "/span", 5)) continue;
    std::size_t gt = FindGreater(line, length, word.end - line);
    if (gt == length) return SpanEnd::TagUnclosed;
    *next = gt + 1;
    return SpanEnd::Closed;
  }
  return SpanEnd::NotFound;
}

// Skips a style attribute from `i` (normally the space before its name): the name, "=" and
// the value. A ">" is never skipped, nor the separator after an unquoted value. Returns the
// position after the removal; the end of the line ends it.
std::size_t SkipStyleAttribute(const unsigned char* line, std::size_t length, std::size_t i) {
  enum class Style : std::uint8_t {
    BeforeEquals = 0,
    AfterEquals,
    Unquoted,
    DoubleQuoted,
    SingleQuoted,
  };
  Style state = Style::BeforeEquals;
  for (; i < length; ++i) {
    const unsigned char c = line[i];
    switch (state) {
      case Style::BeforeEquals:
        if (c == '>') return i;
        if (c == '=') state = Style::AfterEquals;
        break;
      case Style::AfterEquals:
        if (c == '>') return i;
        if (c == ' ' || c == '\t') break;
        state = c == '"' ? Style::DoubleQuoted : c == '\'' ? Style::SingleQuoted : Style::Unquoted;
        break;
      case Style::Unquoted:
        if (c == ' ' || c == '\t' || c == '>') return i;
        break;
      case Style::DoubleQuoted:
        if (c == '"') return i + 1;
        break;
      case Style::SingleQuoted:
        if (c == '\'') return i + 1;
        break;
    }
  }
  return length;
}

// Runs a line routine over every line of the input in binary streams.
template <typename LineRoutine>
std::int32_t FilterLines(const char* inputName, const char* outputName, LineRoutine routine) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return -1;
  MarkupMode mode = MarkupMode::Text;
  const unsigned char* line = nullptr;
  for (std::size_t length; (length = NextFilterLine(*in, &line)) > 0;) {
    unsigned char* area = LineOutputArea(*out);
    std::size_t size = kFilterBufferSize;
    routine(line, length, area, &size, mode);
    EmitLineOutput(*out, area, size);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk) ? 1 : 0;
}

}  // namespace

void StripCommentsLine(const unsigned char* line, std::size_t length, unsigned char* out,
                       std::size_t* size, MarkupMode& mode) {
  const std::size_t capacity = *size;
  const unsigned char* const end = line + length;
  const bool blocks = UseBlocks();
  std::size_t i = 0;
  std::size_t n = 0;
  while (i < length && n < capacity) {
    if (mode == MarkupMode::Comment) {
      // Only a "<" (opening "<!-" again, skipped whole) or a "-" (of "-->") acts in a comment.
      i = static_cast<std::size_t>(FindAnyOf<'<', '-'>(line + i, end, blocks) - line);
      if (At(line, length, i, "<!-", 3)) {
        i += 3;
      } else if (At(line, length, i, "-->", 3)) {
        i += 3;
        mode = MarkupMode::Text;
      } else if (i < length) {
        ++i;
      }
      continue;
    }
    // Text: copy up to the next "<!-", as much as the capacity allows; the copy ends the line
    // when it fills the capacity.
    std::size_t stop = i;
    for (;;) {
      stop = static_cast<std::size_t>(FindAnyOf<'<'>(line + stop, end, blocks) - line);
      if (stop == length || At(line, length, stop, "<!-", 3)) break;
      ++stop;
    }
    std::size_t run = stop - i;
    if (run > capacity - n) run = capacity - n;
    std::memcpy(out + n, line + i, run);
    n += run;
    i += run;
    if (i < length && n < capacity) {
      i += 3;
      mode = MarkupMode::Comment;
    }
  }
  *size = n;
}

void CleanMarkupLine(const unsigned char* line, std::size_t length, unsigned char* out,
                     std::size_t* size, MarkupMode& mode) {
  const std::size_t capacity = *size;
  const unsigned char* const end = line + length;
  const bool blocks = UseBlocks();
  std::size_t i = 0;
  std::size_t n = 0;
  auto copyTo = [&](std::size_t stop) {
    std::size_t count = stop - i;
    if (count > capacity - n) count = capacity - n;
    std::memcpy(out + n, line + i, count);
    n += count;
    i += count;
  };
  // After a span removal ends, or does not end on this line.
  auto endSpan = [&](SpanEnd found, std::size_t next) {
    if (found == SpanEnd::Closed) {
      i = next;
      mode = MarkupMode::Text;
    } else {
      // An end-span tag whose ">" is not on its line ends the removal with the line.
      i = length;
      mode = found == SpanEnd::TagUnclosed ? MarkupMode::Text : MarkupMode::OpenSpan;
    }
  };
  while (i < length && n < capacity) {
    if (OpensSection(line, length, i)) {
      i += 3;
      mode = MarkupMode::Comment;
      continue;
    }
    switch (mode) {
      case MarkupMode::Comment: {
        if (At(line, length, i, "-->", 3)) {
          i += 3;
          mode = MarkupMode::Text;
          break;
        }
        if (At(line, length, i, "]>", 2)) {
          i += 2;
          mode = MarkupMode::Text;
          break;
        }
        i += IsShiftJisLead(line[i]) && length - i >= 2 && IsShiftJisTrail(line[i + 1]) ? 2 : 1;
        // Only a "<", "-" or "]" can reopen or end the section. The first two are never trail
        // bytes, so the walk by characters reaches them wherever it starts; a "]" may be a
        // trail byte, so the walk up to it goes by characters.
        const auto stop =
            static_cast<std::size_t>(FindAnyOf<'<', '-', ']'>(line + i, end, blocks) - line);
        if (stop == length || line[stop] != ']') {
          i = stop;
          break;
        }
        while (i < stop) {
          i += IsShiftJisLead(line[i]) && IsShiftJisTrail(line[i + 1]) ? 2 : 1;
        }
        break;
      }
      case MarkupMode::Tag: {
        // The words of the tag up to its ">", the line's end, the capacity's or a comment.
        for (;;) {
          if (line[i] == '>') {
            copyTo(i + 1);
            mode = MarkupMode::Text;
            break;
          }
          // A style attribute's name begins with "s"; and a "<" may open a comment where a
          // word stops. Without either before the tag's ">", every word up to it is copied as
          // it is.
          const unsigned char* const mark =
              FindAnyOf<'s', 'S', '<', '>'>(line + i + 1, end, blocks);
          if (mark == end) {
            copyTo(length);
            break;
          }
          if (*mark == '>') {
            // The tag up to its ">" and the ">" itself; the tag stays open when the capacity
            // cuts the copy short.
            const auto gt = static_cast<std::size_t>(mark - line);
            copyTo(gt + 1);
            if (i == gt + 1) mode = MarkupMode::Text;
            break;
          }
          const TagWord word = ScanTagWord<kStopsAttribute>(line + i + 1, end);
          if (WordEquals(word, "style", 5)) {
            i = SkipStyleAttribute(line, length, i);
          } else {
            copyTo(static_cast<std::size_t>(word.end - line));
          }
          if (i == length || n == capacity) break;
          if (OpensSection(line, length, i)) {
            i += 3;
            mode = MarkupMode::Comment;
            break;
          }
        }
        break;
      }
      case MarkupMode::OpenSpan: {
        std::size_t next = 0;
        const SpanEnd found = FindSpanEnd<kStopsText>(line, length, i, &next, blocks);
        endSpan(found, next);
        break;
      }
      case MarkupMode::RubyTag: {
        const std::size_t gt = FindGreater(line, length, i);
        if (gt == length) {
          i = length;
        } else {
          i = gt + 1;
          mode = MarkupMode::Text;
        }
        break;
      }
      case MarkupMode::Text:
      default: {
        // Text and the tags that leave it in Text, up to another mode, a comment, or the end
        // of the line or of the capacity.
        for (;;) {
          if (line[i] != '<') {
            // Text up to the next "<" is copied by blocks, as far as the capacity allows.
            const std::size_t k = CopyUpToAnyOf<'<'>(line + i, end, out + n, capacity - n, blocks);
            n += k;
            i += k;
            if (i == length || n == capacity) break;
          }
          // At a "<": a comment or marked section, or a tag.
          if (length - i >= 3 && line[i + 1] == '!' && (line[i + 2] == '-' || line[i + 2] == '[')) {
            i += 3;
            mode = MarkupMode::Comment;
            break;
          }
          const TagWord word = ScanTagWord<kStopsText>(line + i + 1, end);
          if (WordEquals(word, "span", 4)) {
            std::size_t next = 0;
            const SpanEnd found = FindSpanEnd<kStopsSpanEnd>(line, length, i + 1, &next, blocks);
            endSpan(found, next);
            break;
          }
          if (WordEquals(word, "ruby", 4) || WordEquals(word, "/ruby", 5)) {
            const std::size_t gt = FindGreater(line, length, word.end - line);
            if (gt == length) {
              i = length;
              mode = MarkupMode::RubyTag;
            } else {
              i = gt + 1;
            }
            break;
          }
          // The "<", any spaces before the name and the name are copied, and with them a ">"
          // right after the name, which closes the tag again.
          const auto stop = static_cast<std::size_t>(word.end - line);
          const bool closes = stop < length && line[stop] == '>';
          copyTo(closes ? stop + 1 : stop);
          if (!closes || i != stop + 1) {
            mode = MarkupMode::Tag;
            break;
          }
          if (i == length || n == capacity) break;
        }
        break;
      }
    }
  }
  *size = n;
}

std::int32_t ConvertStripComments(const char* inputName, const char* outputName) {
  return FilterLines(inputName, outputName, StripCommentsLine);
}

std::int32_t ConvertCleanMarkup(const char* inputName, const char* outputName) {
  return FilterLines(inputName, outputName, CleanMarkupLine);
}
