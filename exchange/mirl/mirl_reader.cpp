// Rules of this file: every number is text; a string field ends at its NUL or after 65535
// bytes; the first byte of a record is the only byte ever stepped back over. A data block never
// allocates more than the bytes left in the file.
#include "exchange/mirl/mirl_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

bool WriteNothing(const std::string&, const EntryList*) {
  return true;
}

// White space as the C locale has it: space, HT, LF, VT, FF, CR.
bool IsSpace(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leading white space and an optional sign; returns the position after them.
std::size_t SkipSpaceAndSign(std::string_view s, bool* negative) {
  std::size_t i = 0;
  while (i < s.size() && IsSpace(static_cast<unsigned char>(s[i]))) ++i;
  *negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) *negative = s[i++] == '-';
  return i;
}

// An untitled item's title: the first 32 bytes of its text without LF and tab; CR stays.
std::string TitleFromText(const std::string& text) {
  std::string title = TitleStart(text);
  std::erase_if(title, [](char c) { return c == '\n' || c == '\t'; });
  return title;
}

}  // namespace

const ExchangeFormat kMirlFormat = {"MIRL", &ReadMirl, &WriteNothing};

std::int32_t ParseMirlHex(std::string_view s) {
  bool negative = false;
  std::size_t i = SkipSpaceAndSign(s, &negative);
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && i + 2 < s.size() &&
      HexDigitValue(static_cast<unsigned char>(s[i + 2])) >= 0)
    i += 2;
  std::uint32_t value = 0;
  for (; i < s.size(); ++i) {
    int d = HexDigitValue(static_cast<unsigned char>(s[i]));
    if (d < 0) break;
    value = value << 4 | static_cast<std::uint32_t>(d);
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

std::int64_t ParseMirlDecimal(std::string_view s) {
  bool negative = false;
  std::size_t i = SkipSpaceAndSign(s, &negative);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    int d = s[i] - '0';
    value = value > (kMax - d) / 10 ? kMax : value * 10 + d;
  }
  return negative ? -value : value;
}

bool readMirlString(DataFile& file, char* buffer, std::size_t* length) {
  std::size_t n = 0;
  while (n < kMirlFieldMax) {
    if (!FillDataFile(file)) return false;
    const char* from = file.buffer.data() + file.pos;
    std::size_t available = std::min(file.end - file.pos, kMirlFieldMax - n);
    const void* nul = std::memchr(from, 0, available);
    std::size_t take = nul != nullptr ? static_cast<const char*>(nul) - from + 1 : available;
    std::memcpy(buffer + n, from, take);
    file.pos += take;
    file.consumed += take;
    if (nul != nullptr) {
      *length = n + take - 1;
      return true;
    }
    n += take;
  }
  // 65535 bytes without a NUL: the field ends here and the next byte starts the next field.
  buffer[n] = '\0';
  *length = n;
  return true;
}

bool readMirlRecord(DataFile& file, EntryRecord& working, char* buffer) {
  std::size_t length = 0;
  unsigned char first = 0;
  if (!ReadDataByte(file, &first)) return false;
  bool header = true;
  switch (first) {
    case 0x01:
      working.kind = kindItem;
      break;
    case 0x04:
      working.kind = kindFolder;
      break;
    case 0x05:
      working.kind = kindFolderEnd;
      return true;
    default:
      // 0x0B-0x7F: a further data block of the current item; its first byte is that block's.
      if (first < 0x0B || first > 0x7F) return false;
      UnreadDataByte(file);
      header = false;
      break;
  }
  if (header) {
    if (!readMirlString(file, buffer, &length)) return false;
    working.title.assign(buffer, length);
    if (working.kind & kindFolder) {
      if (working.title.empty()) working.title = kMirlFolderTitle;
      return true;
    }
    if (!readMirlString(file, buffer, &length)) return false;
    working.numberA = working.numberB = ParseMirlHex({buffer, length});
    if (!readMirlString(file, buffer, &length)) return false;
    if (!SkipPastByte(file, 0x02)) return false;
  }
  // The data block: size, format name, bytes up to 0x03, then the data.
  if (!readMirlString(file, buffer, &length)) return false;
  std::int64_t size = ParseMirlDecimal({buffer, length});
  if (!readMirlString(file, buffer, &length)) return false;
  if (std::string_view(buffer, length) != "TEXT") working.kind = kindSkip;
  if (!SkipPastByte(file, 0x03)) return false;
  // A negative size ends the file's reading; a size beyond the file reads what is there.
  if (size <= 0) return false;
  auto want = static_cast<std::size_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(size), DataBytesLeft(file)));
  // Without a single data byte the working record's text stays as it was; with one buffered,
  // the read below yields at least that byte.
  if (want == 0 || !FillDataFile(file)) return false;
  std::string& text = working.text;
  text.resize(want);
  std::size_t got = ReadDataBytes(file, text.data(), want);
  const void* nul = std::memchr(text.data(), 0, got);
  text.resize(nul != nullptr ? static_cast<const char*>(nul) - text.data() : got);
  return true;
}

void readMirlFile(ReadState& state, DataFile& file, std::uint8_t topKind, const char* topTitle,
                  const char* topOptions, std::vector<std::int32_t>& parents) {
  EntryRecord& w = state.working;
  const std::int32_t top = TakeId(state);
  w.parentId = -1;
  w.kind = topKind;
  w.title = topTitle;
  w.options = topOptions;
  AppendWorking(state);
  w.options.clear();
  w.reserved = 0;
  w.parentId = top;

  std::vector<char> buffer(kMirlFieldBuffer);
  for (;;) {
    TakeId(state);
    if (!readMirlRecord(file, w, buffer.data())) return;
    if (w.kind == kindSkip) continue;
    if (w.kind == kindFolderEnd) {
      // A stray folder end (no folder open) leaves the records under the top folder.
      if (parents.empty()) {
        w.parentId = top;
      } else {
        w.parentId = parents.back();
        parents.pop_back();
      }
      continue;
    }
    if (w.title.empty()) w.title = TitleFromText(w.text);
    AppendWorking(state);
    if (w.kind & kindFolder) {
      parents.push_back(w.parentId);
      w.parentId = w.id;
    }
  }
}

void ReadMirl(ReadState& state) {
  std::vector<std::int32_t> parents;
  DataFile file;
  if (OpenDataFile(file, state.dataFolder + "history.dat")) {
    AllowForDataFile(state, file.size);
    readMirlFile(state, file, kindHistory, kMirlHistoryTitle, kMirlHistoryOptions, parents);
    CloseDataFile(file);
  }
  parents.clear();
  if (OpenDataFile(file, state.dataFolder + "regist.dat")) {
    AllowForDataFile(state, file.size);
    readMirlFile(state, file, kindFolder, kMirlRegistTitle, "", parents);
    CloseDataFile(file);
  }
}
