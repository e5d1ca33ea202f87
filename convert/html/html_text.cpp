// HTML to plain text (codes 321, 322). Every line routine tests the capacity before each step
// that emits; the carried MarkupMode lets a tag or comment begin on one line and end on a later
// one. No Shift-JIS trail byte equals one of the characters reacted to, so the scan goes by bytes.
#include <cstring>

#include "convert/core/cpu_blocks.h"
#include "convert/core/filter_stream.h"
#include "convert/html/line_window.h"
#include "convert/html/markup_chars.h"
#include "convert/html/tag_entities.h"

namespace {

// True when the `count` bytes of `text` start at line[i] and lie within the line.
bool At(const unsigned char* line, std::size_t length, std::size_t i, const char* text,
        std::size_t count) {
  return length - i >= count && std::memcmp(line + i, text, count) == 0;
}

// The entities DecodeHtmlLine decodes, tried in this order, compared ignoring ASCII case.
struct Entity {
  const char* text;  // lower case
  std::size_t length;
  unsigned char character;
};
constexpr Entity kEntities[] = {
    {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&nbsp;", 6, ' '}, {"&amp;", 5, '&'}, {"&quot;", 6, '"'},
};

constexpr unsigned char kNoEntity = 0xFF;

// Direct index from the byte after "&", in either case, to the one row of kEntities it can
// begin; built from the listed rows, whose second letters all differ, so the order in which
// the rows are tried never matters.
constexpr auto kEntityBySecond = [] {
  struct Table {
    unsigned char row[256];
  } t{};
  for (auto& r : t.row) r = kNoEntity;
  for (unsigned char k = 0; k < sizeof kEntities / sizeof kEntities[0]; ++k) {
    const auto second = static_cast<unsigned char>(kEntities[k].text[1]);
    if (t.row[second] != kNoEntity) throw "two entities share their second letter";
    t.row[second] = k;
    t.row[AsciiToUpper(second)] = k;
  }
  return t;
}();

// The entity of kEntities that starts at line[i] (an "&") and lies within the line, or nullptr.
const Entity* EntityAt(const unsigned char* line, std::size_t length, std::size_t i) {
  if (length - i < 2) return nullptr;
  const unsigned char row = kEntityBySecond.row[line[i + 1]];
  if (row == kNoEntity) return nullptr;
  const Entity& e = kEntities[row];
  if (length - i < e.length) return nullptr;
  for (std::size_t k = 2; k < e.length; ++k) {
    if (AsciiToLower(line[i + k]) != static_cast<unsigned char>(e.text[k])) return nullptr;
  }
  return &e;
}

}  // namespace

void DecodeHtmlLine(const unsigned char* line, std::size_t length, unsigned char* out,
                    std::size_t* size, MarkupMode& mode, std::int32_t code) {
  const std::size_t capacity = *size;
  const bool blocks = UseBlocks();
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
      case MarkupMode::Text:
      default:
        if (line[i] != '<') {
          // Text and entities up to the next "<", which goes back to the comment test.
          for (;;) {
            const std::size_t k =
                CopyUpToAnyOf<'<', '&'>(line + i, line + length, out + n, capacity - n, blocks);
            n += k;
            i += k;
            if (i == length || n == capacity || line[i] == '<') break;
            const Entity* e = EntityAt(line, length, i);
            out[n++] = e != nullptr ? e->character : line[i];
            i += e != nullptr ? e->length : 1;
          }
          break;
        }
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
        // The tag goes on here unless the line or the room ends or a comment opens.
        if (i == length || n == capacity || At(line, length, i, "<!-", 3)) break;
        [[fallthrough]];
      case MarkupMode::Tag:
        if (line[i] != '>') {
          // Bytes before the next ">" or "<" (a possible comment) are skipped at once; a "<"
          // goes back to the comment test.
          i = static_cast<std::size_t>(FindAnyOf<'>', '<'>(line + i + 1, line + length, blocks) -
                                       line);
          if (i == length || line[i] == '<') break;
        }
        mode = MarkupMode::Text;
        ++i;
        break;
    }
  }
  *size = n;
}

std::int32_t ConvertHtmlToText(const char* inputName, const char* outputName, std::int32_t code) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return -1;
  MarkupMode mode = MarkupMode::Text;
  const unsigned char* line = nullptr;
  for (std::size_t length; (length = NextFilterLine(*in, &line)) > 0;) {
    unsigned char* area = LineOutputArea(*out);
    std::size_t size = kFilterBufferSize;
    DecodeHtmlLine(line, length, area, &size, mode, code);
    // A line left empty or holding only its line end is dropped.
    const bool onlyLineEnd = (size == 1 && (area[0] == '\r' || area[0] == '\n')) ||
                             (size == 2 && area[0] == '\r' && area[1] == '\n');
    if (size > 0 && !onlyLineEnd) EmitLineOutput(*out, area, size);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk) ? 1 : 0;
}
