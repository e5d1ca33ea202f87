// The DLLs called as a foreign 32-bit host calls them: 32-bit Windows promises only 4-byte stack
// alignment, so every export is called with its argument block at 16n, 16n+4, 16n+8 and 16n+12,
// and from a thread of the host's own with a 1 MiB stack. Code that assumes more alignment than
// it gets faults in its vector instructions and ends the whole process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "convert/reshaper/code_table.h"
#include "exchange/common/entry_model.h"
#include "platform/file.h"
#include "platform/host_os.h"
#include "tests/exchange/exchange_fixtures.h"
#include "tests/plugin/plugin_loader.h"
#include "tests/support/test_files.h"

// CallWithStackAt(fn, args, count, offset): copies `count` 32-bit words of `args` into an
// argument block at an address 16n + offset, calls the cdecl function `fn` with esp there, puts
// esp back and returns eax.
extern "C" std::uint32_t CallWithStackAt(const void* fn, const std::uint32_t* args,
                                         std::uint32_t count, std::uint32_t offset);
asm(R"(
    .text
    .globl _CallWithStackAt
_CallWithStackAt:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    leal 16(,%ecx,4), %eax
    movl %esp, %edi
    subl %eax, %edi
    andl $-16, %edi
    addl 20(%ebp), %edi
    movl %edi, %esp
    cld
    rep movsl
    call *8(%ebp)
    leal -8(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebp
    ret
)");

// The address of its own argument: where the trampoline put the argument block.
extern "C" [[gnu::noinline]] std::uint32_t ArgumentAddress(std::uint32_t first) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&first));
}

namespace {

using fixtures::Sjis;
using testing_support::ReadFileBytes;

constexpr std::uint32_t kOffsets[] = {0, 4, 8, 12};

template <typename T>
std::uint32_t Word(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(value));
  } else {
    return static_cast<std::uint32_t>(value);
  }
}

// Calls `fn` with `args` through the trampoline, the argument block at 16n + offset.
template <typename... Args>
std::uint32_t CallAt(std::uint32_t offset, void* fn, Args... args) {
  const std::uint32_t words[] = {Word(args)..., 0};
  return CallWithStackAt(fn, words, sizeof...(Args), offset);
}

bool Flag(std::uint32_t eax) {
  return (eax & 0xFF) != 0;
}

TEST(StackTrampoline, PutsTheArgumentBlockAtEachOffset) {
  for (std::uint32_t offset : kOffsets) {
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(CallAt(offset, reinterpret_cast<void*>(&ArgumentAddress), 7u) % 16, offset);
    }
  }
}

// ---- reshaper: every code on a text of each family, with lines long enough for block paths.

std::string Repeated(const std::string& lines) {
  std::string text;
  while (text.size() < 1024) text += lines;
  return text;
}

struct Family {
  const char* name;
  std::string text;
};

const std::vector<Family>& Families() {
  static const auto& families = *new std::vector<Family>{
      {"Lines",
       Repeated("  int main() {\t/* block */ return 0;    }        // line comment\r\n"
                "\r\n; semicolon comment with    runs     of spaces\tand\ttabs\t\tto fold\r\n"
                "Mixed Case Letters ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz\n"
                "old line end\rand another one after it, long enough for sixteen-byte "
                "blocks\r")},
      {"ShiftJis",
       Repeated(
           Sjis("漢字とひらがな、カタカナとｶﾀｶﾅ、全角のＡＢＣ１２３、ASCII Letters 12345 ─│┌┐\r\n"
                "いろはにほへと　ちりぬるを　アイウエオ　ﾊﾝｶｸ ﾃﾞﾊﾟ  text with case MiXeD\r\n") +
           "box \x86\xA2\x86\xA3\x86\xA4\x86\xED and \x84\x9F\x84\xA0\x84\xBE drawing codes "
           "with ASCII around them\r\n")},
      {"Euc",
       Repeated("EUC \xB4\xC1\xBB\xFA\xA4\xC8\xA4\xD2\xA4\xE9\xA4\xAC\xA4\xCA \x8E\xB1\x8E\xB2"
                "\x8E\xB3 \xA5\xAB\xA5\xBF\xA5\xAB\xA5\xCA and ASCII letters for the block "
                "paths\r\n")},
      {"Jis", Repeated("JIS \x1B$B4A;z$H$R$i$,$J\x1B(B ascii \x1B$B%+%?%+%J\x1B(B and more ASCII "
                       "text\r\ncontrol \x0E\x31\x32\x33\x0F shift codes with text after them to "
                       "fill the line\r\n")},
      {"Hex", Repeated("48656C6C6F20576F726C64210D0A 54 68 69 73 20 69 73 20 68 65 78 e3 81 82 "
                       "8A BF 8E 9A\r\n")},
      {"Uuencode",
       "begin 644 data.bin\n" +
           Repeated("M2&5L;&\\@=V]R;&0A(%1H:7,@:7,@=75E;F-O9&5D(&1A=&$@9F]R('1H92!B\n") +
           "`\nend\n"},
      {"QuotedPrintable", Repeated("Soft =\r\nbreak =E3=81=82=E3=81=84 =82=A0 text with =3D signs "
                                   "and plain ASCII to fill the line=20\r\n")},
      {"Base64",
       Repeated("SGVsbG8gV29ybGQhIFRoaXMgaXMgYmFzZTY0IHRleHQgZm9yIHRoZSBibG9jayBwYXRocy4g\r\n")},
      {"Mime",
       Repeated("Subject: =?ISO-2022-JP?B?GyRCNEE7ehsoQg==?= and =?Shift_JIS?Q?=82=A0=82=A2?= "
                "plain text =?UTF-8?B?w6k=?=\r\n")},
      {"Html",
       Repeated(
           "<HTML><Body BgColor=\"#fff\"><!-- a comment --><P Style=\"color:red\">Text &amp; "
           "&lt;b&gt; &quot;q&quot; &#65; &nbsp;<A HREF=\"a.html\">link</a> <IMG src=\"p.gif\">"
           "<img src='q.png'><br>\r\n<table border=1><tr><td>a</td><td>b,c</td></tr>"
           "<tr><th>d\te</th></tr></table><span class=x>s</span><ruby>r<rt>t</rt></ruby>"
           "<![CDATA[x]]></body></html>\r\n")},
      {"Delimited", Repeated("name,value,\"quoted, with comma\",last field of the row\r\n"
                             "tab\tseparated\tfields\tof another row with text\r\n")},
  };
  return families;
}

const std::string& ShiftJisText() {
  return Families()[1].text;
}

struct Converted {
  bool result = false;
  std::string out;
};

// One call of UlvanePlugIn, sized as the host program sizes it.
Converted Convert(std::uint32_t offset, std::int32_t code, const std::string& text) {
  void* entry = PluginExport("reshaper", "UlvanePlugIn");
  if (entry == nullptr) return {};
  std::string request = std::to_string(code) + "," + text;
  auto size = static_cast<std::int32_t>(8 * request.size() + 65536);
  std::vector<char> out(static_cast<std::size_t>(size), '\x7F');
  Converted c;
  c.result = Flag(CallAt(offset, entry, request.c_str(), out.data(), size));
  c.out.assign(out.data(), strnlen(out.data(), out.size()));
  return c;
}

std::vector<std::int32_t> BuiltCodes() {
  std::vector<std::int32_t> codes;
  for (const CodeRow& row : kCodeTable)
    if (row.built) codes.push_back(row.code);
  return codes;
}

class MisalignedConversion
    : public testing_support::WorkDirTest,
      public ::testing::WithParamInterface<std::tuple<std::int32_t, std::size_t>> {};

TEST_P(MisalignedConversion, SameResultAtEveryOffset) {
  auto [code, family] = GetParam();
  const std::string& text = Families()[family].text;
  Converted aligned = Convert(0, code, text);
  EXPECT_TRUE(aligned.result);
  for (std::uint32_t offset : {4u, 8u, 12u}) {
    Converted c = Convert(offset, code, text);
    EXPECT_EQ(c.result, aligned.result) << "offset " << offset;
    EXPECT_TRUE(c.out == aligned.out) << "offset " << offset;
  }
}

INSTANTIATE_TEST_SUITE_P(AllCodes, MisalignedConversion,
                         ::testing::Combine(::testing::ValuesIn(BuiltCodes()),
                                            ::testing::Range<std::size_t>(0, Families().size())),
                         [](const auto& info) {
                           return "Code" + std::to_string(std::get<0>(info.param)) +
                                  Families()[std::get<1>(info.param)].name;
                         });

// ---- RW_MIRL and RW_Lumeto: the simple exports, and an import and an export.

struct Exchange {
  const char* plugin;
  const char* folder;
  const char* file;
  const char* formatName;
};

constexpr Exchange kExchanges[] = {{"RW_MIRL", "mirl", "history.dat", "MIRL"},
                                   {"RW_Lumeto", "lumeto", "lmtext.dat", "Lumeto"}};

// What one round of the exports gave, compared between offsets and threads.
struct ExchangeRound {
  std::string formatName, extension;
  bool isUnicode = true, convertMacro = true;
  std::vector<std::string> titles;
  bool written = false;
  std::size_t readBack = 0;

  bool operator==(const ExchangeRound&) const = default;
};

std::string InFolder(const char* folder, const char* name) {
  return std::string(folder) + platform::FolderSeparator() + name;
}

// initDLL, the name and flag exports, readDataFile of the sample folder and, for Lumeto,
// writeDataFile of what was read into a new folder and readDataFile of it, then endDLL: every
// call with its argument block at 16n + offset. The path goes by the address of a std::string,
// as a by-value class argument is passed; the list is read, never freed, as the host does.
ExchangeRound RunExchangeRound(const Exchange& x, std::uint32_t offset) {
  auto fn = [&](const char* name) { return PluginExport(x.plugin, name); };
  ExchangeRound r;
  if (!fn("initDLL") || !fn("endDLL") || !fn("readDataFile") || !fn("writeDataFile")) return r;
  CallAt(offset, fn("initDLL"));
  char buffer[16] = {};
  CallAt(offset, fn("getFormatName"), buffer, std::uint32_t{sizeof buffer});
  r.formatName = buffer;
  CallAt(offset, fn("getExtension"), buffer, std::uint32_t{sizeof buffer});
  r.extension = buffer;
  r.isUnicode = Flag(CallAt(offset, fn("isUnicode")));
  r.convertMacro = Flag(CallAt(offset, fn("convertMacro"), "macro", buffer, 4));

  std::string path = InFolder(x.folder, x.file);
  auto* list = reinterpret_cast<EntryList*>(CallAt(offset, fn("readDataFile"), &path));
  if (list != nullptr)
    for (const EntryRecord& e : *list) r.titles.push_back(e.title);
  if (list != nullptr && std::string(x.plugin) == "RW_Lumeto") {
    EntryList copy = *list;
    std::string folder = "out" + std::to_string(offset);
    std::filesystem::create_directory(folder);
    std::string target = InFolder(folder.c_str(), "lmtext.dat");
    r.written = Flag(CallAt(offset, fn("writeDataFile"), &target, &copy));
    auto* back = reinterpret_cast<EntryList*>(CallAt(offset, fn("readDataFile"), &target));
    r.readBack = back != nullptr ? back->size() : 0;
  }
  CallAt(offset, fn("endDLL"));
  return r;
}

// A working folder holding the sample data folders "mirl" and "lumeto".
class SampleFolders : public testing_support::WorkDirTest {
 protected:
  void SetUp() override {
    for (const fixtures::SampleFile& f : fixtures::SampleFiles()) {
      std::filesystem::create_directories(f.folder);
      fixtures::WriteBytes(std::filesystem::path(f.folder) / f.name, f.bytes);
    }
  }
};

class MisalignedExchange : public SampleFolders, public ::testing::WithParamInterface<Exchange> {};

TEST_P(MisalignedExchange, SameResultAtEveryOffset) {
  const Exchange& x = GetParam();
  ExchangeRound aligned = RunExchangeRound(x, 0);
  EXPECT_EQ(aligned.formatName, x.formatName);
  EXPECT_EQ(aligned.extension, "dat");
  EXPECT_FALSE(aligned.isUnicode);
  EXPECT_FALSE(aligned.convertMacro);
  EXPECT_FALSE(aligned.titles.empty());
  if (std::string(x.plugin) == "RW_Lumeto") {
    EXPECT_TRUE(aligned.written);
    EXPECT_EQ(aligned.readBack, aligned.titles.size());
  }
  for (std::uint32_t offset : {4u, 8u, 12u})
    EXPECT_TRUE(RunExchangeRound(x, offset) == aligned) << "offset " << offset;
}

INSTANTIATE_TEST_SUITE_P(Exchange, MisalignedExchange, ::testing::ValuesIn(kExchanges),
                         [](const auto& info) { return std::string(info.param.plugin + 3); });

// ---- A thread of the host's own, made by the system with a 1 MiB stack.

struct ThreadWork {
  std::vector<Converted> conversions;
  std::vector<ExchangeRound> rounds;
};

// On the thread: every code on the Shift-JIS text, first by a plain call (the thread's own
// alignment), then at each offset; then a round of each exchange DLL at each offset.
void RunThreadWork(void* arg) {
  auto& w = *static_cast<ThreadWork*>(arg);
  using EntryFn = bool(ULVANE_CDECL*)(const char*, char*, std::int32_t);
  auto entry = PluginFunction<EntryFn>("reshaper", "UlvanePlugIn");
  if (entry == nullptr) return;
  for (std::int32_t code : BuiltCodes()) {
    std::string request = std::to_string(code) + "," + ShiftJisText();
    std::vector<char> out(8 * request.size() + 65536);
    Converted c;
    c.result = entry(request.c_str(), out.data(), static_cast<std::int32_t>(out.size()));
    c.out = out.data();
    w.conversions.push_back(c);
  }
  for (std::uint32_t offset : kOffsets)
    for (std::int32_t code : BuiltCodes())
      w.conversions.push_back(Convert(offset, code, ShiftJisText()));
  for (std::uint32_t offset : kOffsets)
    for (const Exchange& x : kExchanges) w.rounds.push_back(RunExchangeRound(x, offset));
}

TEST_F(SampleFolders, EveryExportFromAThreadWithAOneMebibyteStack) {
  ThreadWork work;
  ASSERT_TRUE(platform::RunOnNewThread(1 << 20, RunThreadWork, &work));
  std::vector<std::int32_t> codes = BuiltCodes();
  ASSERT_EQ(work.conversions.size(), codes.size() * 5);
  ASSERT_EQ(work.rounds.size(), std::size(kExchanges) * 4);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    Converted expected = Convert(0, codes[i], ShiftJisText());
    EXPECT_TRUE(expected.result) << codes[i];
    for (std::size_t k = 0; k < 5; ++k) {
      const Converted& c = work.conversions[k * codes.size() + i];
      EXPECT_EQ(c.result, expected.result) << codes[i] << " call " << k;
      EXPECT_TRUE(c.out == expected.out) << codes[i] << " call " << k;
    }
  }
  for (std::size_t j = 0; j < work.rounds.size(); ++j) {
    const Exchange& x = kExchanges[j % std::size(kExchanges)];
    EXPECT_TRUE(work.rounds[j] == RunExchangeRound(x, 0)) << x.plugin << " round " << j;
  }
}

}  // namespace
