// Rules of this file: one scanner walks each line where it lies, up to its first zero byte, and
// writes the entry of every value a code lists as soon as the value ends; where it stands in a
// tag and what the tag's name is carry over to the next line. A tag's name is the first name of
// the tag followed by a space, a tab or "="; every later name is an attribute name. An
// attribute name and a value begin anew with each line, so one that goes on from the previous
// line is read from the line start. "<!-" opens a comment anywhere outside a tag, and inside a
// tag only at the line start and right after a value.
#include "convert/html/link_list.h"

#include <array>
#include <cstring>

#include "convert/core/cpu_blocks.h"
#include "convert/core/filter_stream.h"
#include "convert/html/html_pages.h"
#include "convert/html/line_window.h"
#include "convert/html/markup_chars.h"

namespace {

template <std::size_t N>
void WriteLiteral(Stream& out, const char (&text)[N]) {
  platform::WriteBytes(out, text, N - 1);
}

// True when [word, wordEnd) equals the lower-case `name` ignoring ASCII case.
bool RangeIs(const unsigned char* word, const unsigned char* wordEnd, const char* name) {
  for (; word < wordEnd; ++word, ++name) {
    if (*name == 0 || AsciiToLower(*word) != static_cast<unsigned char>(*name)) return false;
  }
  return *name == 0;
}

// The extension test of HasImageExtension on the value [value, valueEnd).
bool HasImageExtensionIn(const unsigned char* value, const unsigned char* valueEnd) {
  const unsigned char* dot = valueEnd;
  while (dot > value && dot[-1] != '.') --dot;
  if (dot == value) return false;
  return RangeIs(dot, valueEnd, "gif") || RangeIs(dot, valueEnd, "jpg") ||
         RangeIs(dot, valueEnd, "jpeg") || RangeIs(dot, valueEnd, "png");
}

// What a tag or attribute name is, as far as the lists care. None is the empty name; a name
// cut at the buffer size is longer than any listed one and so is Other.
enum class NameKind : std::uint8_t { None = 0, Other, A, Img, Href, Src };

// ASCII case folding by table, for the name tests of the scan.
constexpr std::array<unsigned char, 256> kFolded = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = AsciiToLower(static_cast<unsigned char>(c));
  return t;
}();

inline NameKind KindOfName(const unsigned char* name, const unsigned char* nameEnd) {
  switch (nameEnd - name) {
    case 0:
      return NameKind::None;
    case 1:
      return kFolded[name[0]] == 'a' ? NameKind::A : NameKind::Other;
    case 3: {
      const unsigned char c0 = kFolded[name[0]];
      const unsigned char c1 = kFolded[name[1]];
      const unsigned char c2 = kFolded[name[2]];
      if (c0 == 'i' && c1 == 'm' && c2 == 'g') return NameKind::Img;
      if (c0 == 's' && c1 == 'r' && c2 == 'c') return NameKind::Src;
      return NameKind::Other;
    }
    case 4:
      return kFolded[name[0]] == 'h' && kFolded[name[1]] == 'r' && kFolded[name[2]] == 'e' &&
                     kFolded[name[3]] == 'f'
                 ? NameKind::Href
                 : NameKind::Other;
    default:
      return NameKind::Other;
  }
}

// The bytes that move the scanner inside a tag, one bit per role.
inline constexpr std::uint8_t kNameStartByte = 0x01;  // A-Z, a-z, "_"
inline constexpr std::uint8_t kBlankByte = 0x02;      // space, tab
inline constexpr std::uint8_t kEqualsByte = 0x04;     // "="
inline constexpr std::uint8_t kGreaterByte = 0x08;    // ">"

constexpr std::array<std::uint8_t, 256> kTagBytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (IsNameStart(static_cast<unsigned char>(c))) t[c] |= kNameStartByte;
  }
  t[' '] |= kBlankByte;
  t['\t'] |= kBlankByte;
  t['='] |= kEqualsByte;
  t['>'] |= kGreaterByte;
  return t;
}();

// Where the first byte of [p, end) with one of the `roles` lies, or `end`.
const unsigned char* SkipToRole(const unsigned char* p, const unsigned char* end,
                                std::uint8_t roles) {
  while (p < end && (kTagBytes[*p] & roles) == 0) ++p;
  return p;
}

// The scan carried from line to line: where the scanner stands and what the current tag's name
// is (None while it has none). Zero is the initial state.
struct LinkScanState {
  AttributeScanState scan;
  NameKind tag = NameKind::None;
};

// Which values a code lists, and how.
struct LinkListing {
  std::int32_t code;
  bool links;   // href of a
  bool images;  // src of img
  bool blocks;  // whether the searches take their SSE2 kernel
};

// Stores `text` at `to` and returns the byte after it.
template <std::size_t N>
unsigned char* StoreLiteral(unsigned char* to, const char (&text)[N]) {
  std::memcpy(to, text, N - 1);
  return to + N - 1;
}

void WriteEntry(Stream& out, const LinkListing& listing, const unsigned char* value,
                const unsigned char* valueEnd) {
  const auto length = static_cast<std::size_t>(valueEnd - value);
  // A value holds an LF only as the last byte of its line. Without one, the entry goes straight
  // into the text stream's buffer when it has the room, its closing LF stored as CR LF.
  constexpr std::size_t kRowBytes = 32;  // more than the literal bytes of any entry
  if (valueEnd[-1] != '\n' &&
      static_cast<std::size_t>(out.end - out.pos) >= 2 * length + kRowBytes) {
    unsigned char* to = out.pos;
    if (listing.code == 351) {
      to = StoreLiteral(to, "<tr><td><a href=\"");
      to = static_cast<unsigned char*>(std::memcpy(to, value, length)) + length;
      to = StoreLiteral(to, "\">");
      to = static_cast<unsigned char*>(std::memcpy(to, value, length)) + length;
      to = StoreLiteral(to, "</a>\r\n");
    } else if (listing.code == 352) {
      to = StoreLiteral(to, "<tr><td><img src=\"");
      to = static_cast<unsigned char*>(std::memcpy(to, value, length)) + length;
      to = StoreLiteral(to, "\">");
      to = static_cast<unsigned char*>(std::memcpy(to, value, length)) + length;
      to = StoreLiteral(to, "\r\n");
    } else if (listing.code != 356 || HasImageExtensionIn(value, valueEnd)) {
      to = static_cast<unsigned char*>(std::memcpy(to, value, length)) + length;
      to = StoreLiteral(to, "\r\n");
    }
    out.pos = to;
    return;
  }
  if (listing.code == 351) {
    // Both places of the row take the same value: "<tr><td><a href="%s">%s</a>\n".
    WriteLiteral(out, "<tr><td><a href=\"");
    platform::WriteBytes(out, value, length);
    WriteLiteral(out, "\">");
    platform::WriteBytes(out, value, length);
    WriteLiteral(out, "</a>\n");
  } else if (listing.code == 352) {
    // "<tr><td><img src="%s">%s\n"
    WriteLiteral(out, "<tr><td><img src=\"");
    platform::WriteBytes(out, value, length);
    WriteLiteral(out, "\">");
    platform::WriteBytes(out, value, length);
    WriteLiteral(out, "\n");
  } else if (listing.code != 356 || HasImageExtensionIn(value, valueEnd)) {
    platform::WriteBytes(out, value, length);
    WriteLiteral(out, "\n");
  }
}

// True when the three bytes at `p`, all before `end`, are "<!-".
bool OpensComment(const unsigned char* p, const unsigned char* end) {
  return end - p >= 3 && p[0] == '<' && p[1] == '!' && p[2] == '-';
}

// Writes the entries of the line [line, end), which ends before its first zero byte, and
// carries the scan to the next line.
void ListLinksOfLine(const unsigned char* line, const unsigned char* end, LinkScanState& state,
                     Stream& out, const LinkListing& listing) {
  const bool blocks = listing.blocks;
  const unsigned char* p = line;
  AttributeScanMode mode = state.scan.mode;
  TagScanState inTag = state.scan.inTag;
  NameKind tag = state.tag;
  // The attribute name and the value begin anew with the line: a name or value that goes on
  // from the previous line is read from here and never listed.
  NameKind attribute = NameKind::None;
  const unsigned char* name = p;
  const unsigned char* value = p;
  bool listed = false;
  if (mode == AttributeScanMode::InTag && OpensComment(p, end)) {
    mode = AttributeScanMode::Comment;
    p += 3;
  }
  while (p < end) {
    switch (mode) {
      case AttributeScanMode::Text:
        if (*p != '<') {
          p = FindAnyOf<'<'>(p, end, blocks);
          if (p == end) break;
        }
        if (OpensComment(p, end)) {
          mode = AttributeScanMode::Comment;
          p += 3;
          break;
        }
        // A new tag; its "<" is passed over before the first name.
        mode = AttributeScanMode::InTag;
        inTag = TagScanState::BeforeName;
        tag = NameKind::None;
        attribute = NameKind::None;
        ++p;
        break;
      case AttributeScanMode::Comment:
        // Only a "<" or a "-" can begin what reopens or ends the comment.
        p = FindAnyOf<'<', '-'>(p, end, blocks);
        if (p == end) break;
        if (OpensComment(p, end)) {
          p += 3;
        } else if (*p == '-' && end - p >= 3 && p[1] == '-' && p[2] == '>') {
          p += 3;
          mode = AttributeScanMode::Text;
        } else {
          ++p;
        }
        break;
      case AttributeScanMode::InTag:
        // The tag, up to its end or the line's; ">" ends it in every position, inside quotes
        // too.
        while (p < end && mode == AttributeScanMode::InTag) {
          switch (inTag) {
            case TagScanState::BeforeName:
              p = SkipToRole(p, end, kNameStartByte | kGreaterByte);
              if (p == end || *p == '>') break;
              name = p++;
              inTag = TagScanState::InName;
              [[fallthrough]];
            case TagScanState::InName:
              p = SkipToRole(p, end, kBlankByte | kEqualsByte | kGreaterByte);
              if (p == end || *p == '>') break;
              if (tag == NameKind::None) {
                // The first name followed by a separator is the tag name.
                tag = KindOfName(name, p);
                attribute = NameKind::None;
                if (!(listing.links && tag == NameKind::A) &&
                    !(listing.images && tag == NameKind::Img)) {
                  // Nothing of this tag is listed: it is passed over up to its ">", unless a
                  // "<", which may open a comment after a value, or the line end comes first.
                  const unsigned char* const stop = FindAnyOf<'<', '>'>(p, end, blocks);
                  if (stop < end && *stop == '>') {
                    p = stop;
                    break;
                  }
                }
              } else {
                attribute = KindOfName(name, p);
              }
              inTag = *p == '=' ? TagScanState::AfterEquals : TagScanState::AfterName;
              ++p;
              continue;
            case TagScanState::AfterName:
              p = SkipToRole(p, end, kNameStartByte | kEqualsByte | kGreaterByte);
              if (p == end || *p == '>') break;
              if (*p == '=') {
                inTag = TagScanState::AfterEquals;
              } else {
                // The previous attribute had no value; this byte begins the next name.
                name = p;
                inTag = TagScanState::InName;
              }
              ++p;
              continue;
            case TagScanState::AfterEquals:
              while (p < end && (*p == ' ' || *p == '\t')) ++p;
              if (p == end || *p == '>') break;
              listed = (listing.links && tag == NameKind::A && attribute == NameKind::Href) ||
                       (listing.images && tag == NameKind::Img && attribute == NameKind::Src);
              if (*p == '"') {
                inTag = TagScanState::InDoubleQuoted;
                value = ++p;
              } else if (*p == '\'') {
                inTag = TagScanState::InSingleQuoted;
                value = ++p;
              } else {
                // The byte is the first of a bare value, whatever it is.
                inTag = TagScanState::InBareValue;
                value = p++;
              }
              continue;
            case TagScanState::InBareValue:
            case TagScanState::InDoubleQuoted:
            case TagScanState::InSingleQuoted:
              p = inTag == TagScanState::InDoubleQuoted ? FindAnyOf<'"', '>'>(p, end, blocks)
                  : inTag == TagScanState::InSingleQuoted
                      ? FindAnyOf<'\'', '>'>(p, end, blocks)
                      : FindAnyOf<' ', '\t', '\n', '\r', '>'>(p, end, blocks);
              if (listed && p > value) WriteEntry(out, listing, value, p);
              listed = false;
              if (p == end || *p == '>') break;
              // The byte ends the value; a comment may open right after it.
              ++p;
              inTag = TagScanState::BeforeName;
              if (OpensComment(p, end)) {
                mode = AttributeScanMode::Comment;
                p += 3;
              }
              continue;
          }
          // At the line end or at the ">" that ends the tag.
          if (p < end) {
            ++p;
            inTag = TagScanState::BeforeName;
            if (p < end && *p == '<' && !OpensComment(p, end)) {
              // The next tag follows at once, as Text would begin it.
              tag = NameKind::None;
              attribute = NameKind::None;
              ++p;
              continue;
            }
            mode = AttributeScanMode::Text;
          }
        }
        break;
    }
  }
  // A bare value begun by the last byte of the line.
  if (listed && p > value) WriteEntry(out, listing, value, p);
  state.scan.mode = mode;
  state.scan.inTag = inTag;
  state.tag = tag;
}

}  // namespace

bool HasImageExtension(const char* value) {
  const auto* begin = reinterpret_cast<const unsigned char*>(value);
  return HasImageExtensionIn(begin, begin + std::strlen(value));
}

std::int32_t ConvertLinkList(const char* inputName, const char* outputName, std::int32_t code) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenTextText, &in, &out)) return -1;
  const bool page = code == 351 || code == 352;
  if (page) {
    WriteLiteral(*out, HtmlPageStart);
    WriteLiteral(*out, HtmlHeadBody);
    WriteLiteral(*out, HtmlTableStart);
  }
  const LinkListing listing{code, code == 351 || code == 353 || code == 355,
                            code == 352 || code == 354 || code == 355 || code == 356, UseBlocks()};
  LinkScanState state;
  const unsigned char* line = nullptr;
  // The first zero byte of the input window from the current line on, or the window's end: one
  // search per window instead of one per line. The window is refilled only when a line does
  // not lie whole in it, and such a line is read into LineBuffer and searched by itself.
  const unsigned char* zero = nullptr;
  for (std::size_t length; (length = NextFilterLine(*in, &line)) > 0;) {
    const unsigned char* end = line + length;
    if (line == LineBuffer) {
      zero = nullptr;
      if (const void* z = std::memchr(line, 0, length)) end = static_cast<const unsigned char*>(z);
    } else {
      if (zero == nullptr || zero < line) {
        const void* z = std::memchr(line, 0, static_cast<std::size_t>(in->end - line));
        zero = z != nullptr ? static_cast<const unsigned char*>(z) : in->end;
      }
      if (zero < end) end = zero;
    }
    ListLinksOfLine(line, end, state, *out, listing);
  }
  if (page) {
    WriteLiteral(*out, HtmlTableEnd);
    WriteLiteral(*out, HtmlPageEnd);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk) ? 1 : 0;
}
