// The HTML line routines with their carried modes, line after line, with small and odd
// capacities and guard bytes behind every output area: tag case, entity escaping and decoding,
// tag words, comment and markup removal, the link lists and the tab
// expansion of the pages. Oracles: tag case changes only the case of ASCII letters and keeps the
// length when there is room; escaping and tab expansion give a prefix of a plain reference, cut
// only where the next character or entity does not fit; decoding and removal never lengthen a
// line; a tag word stays inside its line and its buffer; the link lists of one input agree (the
// mixed list is the links and the images in order, the images by extension are some of the
// images and each has an image extension).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "convert/html/html_pages.h"
#include "convert/html/link_list.h"
#include "convert/html/markup_removal.h"
#include "convert/html/tag_entities.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzz_support::ByteReader;
using fuzz_support::CheckProduced;
using fuzz_support::Fail;
using fuzz_support::GuardedArea;
using fuzz_support::MakeGuardedArea;

constexpr EscapeFlags kFlagSets[] = {kEscapeMarkup, kEscapeQuotes, kEscapeAll, kEscapeSpace,
                                     kEscapeAmp | kEscapeQuote};
constexpr const char* kStopSets[] = {">", "=>", "", "\"'>", "\r"};

unsigned char Lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// A reference output split into its units (a byte or a whole entity).
struct Units {
  std::string text;
  std::vector<std::size_t> ends;  // the end of every unit in `text`
  void Add(const std::string& unit) {
    text += unit;
    ends.push_back(text.size());
  }
};

// `got` must be the reference cut at a unit end, with the next unit too long for the rest of
// `room`.
void CheckCutAtUnit(const Units& expected, const GuardedArea& area, std::size_t size,
                    std::size_t room, const char* what) {
  if (size > expected.text.size() ||
      std::memcmp(area.bytes.data(), expected.text.data(), size) != 0)
    Fail(what);
  if (size == expected.text.size()) return;
  std::size_t k = 0;
  while (k < expected.ends.size() && expected.ends[k] < size) ++k;
  std::size_t unitStart = k == 0 ? 0 : expected.ends[k - 1];
  if (k == expected.ends.size() || (size != unitStart && size != expected.ends[k])) Fail(what);
  if (size == expected.ends[k]) ++k;
  std::size_t next = expected.ends[k] - size;
  if (room - size >= next) Fail(what);
}

void FuzzTagCase(ByteReader& in) {
  const std::int32_t code = (in.Byte() & 1) != 0 ? 311 : 312;
  MarkupMode mode = MarkupMode::Text;
  TagScanState tagState = TagScanState::BeforeName;
  std::vector<unsigned char> line;
  while (true) {
    std::size_t capacity = fuzz_support::NextCapacity(in);
    if (!fuzz_support::NextLine(in, line)) break;
    GuardedArea area = MakeGuardedArea(capacity);
    std::size_t size = capacity;
    ChangeTagCase(line.data(), line.size(), area.bytes.data(), &size, mode, tagState, code);
    CheckProduced(area, size);
    if (capacity >= line.size() && size != line.size()) Fail("tag case changed the length");
    if (size > line.size()) Fail("tag case lengthened a line");
    for (std::size_t i = 0; i < size; ++i) {
      if (Lower(area.bytes[i]) != Lower(line[i])) Fail("tag case changed more than case");
    }
  }
}

void FuzzEscape(ByteReader& in) {
  const EscapeFlags flags = kFlagSets[in.Byte() % std::size(kFlagSets)];
  std::vector<unsigned char> line;
  while (true) {
    std::size_t capacity = fuzz_support::NextCapacity(in);
    if (!fuzz_support::NextLine(in, line)) break;
    Units expected;
    for (unsigned char c : line) {
      if (c == '<' && (flags & kEscapeLess)) {
        expected.Add("&lt;");
      } else if (c == '>' && (flags & kEscapeGreater)) {
        expected.Add("&gt;");
      } else if (c == '&' && (flags & kEscapeAmp)) {
        expected.Add("&amp;");
      } else if (c == '"' && (flags & kEscapeQuote)) {
        expected.Add("&quot;");
      } else if (c == ' ' && (flags & kEscapeSpace)) {
        expected.Add("&nbsp;");
      } else {
        expected.Add(std::string(1, static_cast<char>(c)));
      }
    }
    GuardedArea area = MakeGuardedArea(capacity);
    std::size_t size = capacity;
    EscapeEntities(line.data(), line.size(), area.bytes.data(), &size, flags);
    CheckProduced(area, size);
    CheckCutAtUnit(expected, area, size, capacity,
                   "escaping is not the reference cut at an entity");
  }
}

void FuzzDecode(ByteReader& in) {
  const std::int32_t code = (in.Byte() & 1) != 0 ? 321 : 322;
  MarkupMode mode = MarkupMode::Text;
  std::vector<unsigned char> line;
  while (true) {
    std::size_t capacity = fuzz_support::NextCapacity(in);
    if (!fuzz_support::NextLine(in, line)) break;
    GuardedArea area = MakeGuardedArea(capacity);
    std::size_t size = capacity;
    DecodeHtmlLine(line.data(), line.size(), area.bytes.data(), &size, mode, code);
    CheckProduced(area, size);
    if (size > line.size()) Fail("HTML decoding lengthened a line");
  }
}

void FuzzRemoval(ByteReader& in) {
  const bool clean = (in.Byte() & 1) != 0;
  MarkupMode mode = MarkupMode::Text;
  std::vector<unsigned char> line;
  while (true) {
    std::size_t capacity = fuzz_support::NextCapacity(in);
    if (!fuzz_support::NextLine(in, line)) break;
    GuardedArea area = MakeGuardedArea(capacity);
    std::size_t size = capacity;
    if (clean) {
      CleanMarkupLine(line.data(), line.size(), area.bytes.data(), &size, mode);
    } else {
      StripCommentsLine(line.data(), line.size(), area.bytes.data(), &size, mode);
    }
    CheckProduced(area, size);
    if (size > line.size()) Fail("markup removal lengthened a line");
  }
}

void FuzzTagWords(ByteReader& in) {
  const char* stopSet = kStopSets[in.Byte() % std::size(kStopSets)];
  std::vector<unsigned char> line;
  std::vector<char> word(kTagWordMax + 1);
  while (fuzz_support::NextLine(in, line)) {
    const unsigned char* p = line.data();
    const unsigned char* end = line.data() + line.size();
    while (p < end) {
      const unsigned char* next = ReadTagWord(p, end, word.data(), stopSet);
      if (next < p || next > end) Fail("a tag word ended outside its line");
      std::size_t n = std::strlen(word.data());
      if (n > kTagWordMax) Fail("a tag word outgrew its buffer");
      p = next == p ? p + 1 : next;
    }
  }
}

// The lines of a list written to `name` (CR LF ends each).
std::vector<std::string> ListLines(const char* name) {
  const std::string text = fuzz_support::ReadFile(name);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) Fail("a list entry without its line end");
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// True when `part` is `whole` with some lines left out.
bool IsSublist(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  std::size_t k = 0;
  for (const std::string& line : whole) {
    if (k < part.size() && part[k] == line) ++k;
  }
  return k == part.size();
}

void FuzzLinkLists(ByteReader& in) {
  fuzz_support::EnterPrivateFolder();
  fuzz_support::WriteFile("links-in.txt", in.Rest());
  const char* const names[] = {"links-353.txt", "links-354.txt", "links-355.txt", "links-356.txt"};
  for (std::int32_t code = 353; code <= 356; ++code) {
    if (ConvertLinkList("links-in.txt", names[code - 353], code) != 1) {
      Fail("a link list failed");
    }
  }
  // 355 lists the links of 353 and the images of 354 in document order, 356 some of 354's.
  const std::vector<std::string> links = ListLines(names[0]);
  const std::vector<std::string> images = ListLines(names[1]);
  const std::vector<std::string> both = ListLines(names[2]);
  const std::vector<std::string> pictures = ListLines(names[3]);
  if (both.size() != links.size() + images.size() || !IsSublist(links, both) ||
      !IsSublist(images, both))
    Fail("the mixed list is not the links and the images");
  if (!IsSublist(pictures, images)) Fail("an image listed by extension is not an image");
  for (const std::string& line : pictures) {
    if (!HasImageExtension(line.c_str())) Fail("a listed image has no image extension");
  }
}

void FuzzNbsp(ByteReader& in) {
  const std::int32_t width = 1 + in.Byte() % 8;
  std::vector<unsigned char> line;
  while (true) {
    std::size_t capacity = fuzz_support::NextCapacity(in);
    if (!fuzz_support::NextLine(in, line)) break;
    Units expected;
    std::size_t column = 0;
    for (unsigned char c : line) {
      if (c == 0) break;
      if (c != '\t') {
        expected.Add(std::string(1, static_cast<char>(c)));
        ++column;
        continue;
      }
      std::size_t count = width - column % width;
      std::string spaces;
      for (std::size_t k = 0; k < count; ++k) spaces += "&nbsp;";
      expected.Add(spaces);
      column += count;
    }
    GuardedArea area = MakeGuardedArea(capacity);
    std::size_t size = capacity;
    ExpandTabsAsNbsp(line.data(), line.size(), area.bytes.data(), &size, width);
    CheckProduced(area, size);
    if (capacity == 0) continue;
    if (size >= capacity || area.bytes[size] != 0) Fail("an expanded line is not terminated");
    CheckCutAtUnit(expected, area, size, capacity - 1,
                   "tab expansion is not the reference cut at a tab");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader in{data, size};
  switch (in.Byte() % 7) {
    case 0:
      FuzzTagCase(in);
      break;
    case 1:
      FuzzEscape(in);
      break;
    case 2:
      FuzzDecode(in);
      break;
    case 3:
      FuzzRemoval(in);
      break;
    case 4:
      FuzzTagWords(in);
      break;
    case 5:
      FuzzLinkLists(in);
      break;
    default:
      FuzzNbsp(in);
      break;
  }
  return 0;
}
