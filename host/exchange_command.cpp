// "ulvane import", "export" and "migrate": initDLL, readDataFile or writeDataFile, endDLL, with
// the host's EntryList in between. Records travel as JSON with UTF-8 strings; the plug-ins see
// Shift-JIS only.
#include "host/exchange_command.h"

#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "exchange/common/entry_model.h"
#include "exchange/common/exchange_exports.h"
#include "exchange/common/file_error.h"
#include "host/output.h"
#include "platform/file.h"
#include "platform/text_encoding.h"

namespace {

// Keys keep the order of the record's fields.
using json = nlohmann::ordered_json;

// One loaded data-exchange plug-in, initialised; endDLL and unloading on destruction.
struct ExchangePlugin {
  platform::Library* library = nullptr;
  // Stays null until initDLL has run, so the destructor never calls endDLL on a plug-in that was
  // not initialised.
  EndDllFn endDll = nullptr;
  ReadDataFileFn readDataFile = nullptr;
  WriteDataFileFn writeDataFile = nullptr;
  std::string name;

  ExchangePlugin() = default;
  // Copying is barred because two copies would each run endDLL and unload the same library.
  ExchangePlugin(const ExchangePlugin&) = delete;
  ExchangePlugin& operator=(const ExchangePlugin&) = delete;
  ~ExchangePlugin() {
    // endDLL's code lies in the library, so this call has to come before the unloading.
    if (endDll != nullptr) endDll();
    if (library != nullptr) platform::UnloadPluginLibrary(library);
  }
};

// "mirl" and "lumeto" name the plug-ins RW_MIRL and RW_Lumeto.
std::string PluginNameOf(const std::string& format) {
  return format == "mirl" ? "RW_MIRL" : "RW_Lumeto";
}

// The data files of each format, in the order a folder given as PATH is opened by.
const std::vector<std::string>& DataFilesOf(const std::string& format) {
  static const std::vector<std::string> mirl = {"history.dat", "regist.dat"};
  static const std::vector<std::string> lumeto = {"clphistry.dat", "lmtitle.dat", "lmtext.dat"};
  return format == "mirl" ? mirl : lumeto;
}

// Fills `plugin` and returns true when it is ready for use. On false the caller just lets the
// struct go: its destructor unloads what was loaded and skips endDLL.
bool Load(const HostOptions& options, const std::string& format, ExchangePlugin* plugin) {
  plugin->name = PluginNameOf(format);
  plugin->library = LoadPlugin(options, plugin->name);
  if (plugin->library == nullptr) return false;
  auto find = [&](const char* name) {
    void* fn = platform::FindExport(plugin->library, name);
    if (fn == nullptr) std::cerr << "ulvane: " << plugin->name << " has no export " << name << "\n";
    return fn;
  };
  // The four exports are looked up before the test, so a plug-in lacking several gets a message
  // for each of them.
  auto init = reinterpret_cast<InitDllFn>(find("initDLL"));
  auto end = reinterpret_cast<EndDllFn>(find("endDLL"));
  plugin->readDataFile = reinterpret_cast<ReadDataFileFn>(find("readDataFile"));
  plugin->writeDataFile = reinterpret_cast<WriteDataFileFn>(find("writeDataFile"));
  if (init == nullptr || end == nullptr || plugin->readDataFile == nullptr ||
      plugin->writeDataFile == nullptr)
    return false;
  // Runs after the export check, so a plug-in that is turned down is never initialised.
  init();
  plugin->endDll = end;
  return true;
}

// Runs a command body, turning what an export raised into a message and exit code 1.
template <typename Body>
int Guarded(Body body) {
  try {
    return body();
  } catch (const FileError& e) {
    std::cerr << "ulvane: " << e.fileName() << ": " << e.cause() << "\n";
  } catch (const std::bad_alloc&) {
    std::cerr << "ulvane: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "ulvane: " << e.what() << "\n";
  }
  return 1;
}

// ---- paths

// A path as the plug-ins take it: the exchange DLLs find the data folder by the last "\", so
// on Windows every "/" becomes one ("/" is never a trail byte of Shift-JIS).
std::string PluginPath(std::string path) {
  char separator = platform::FolderSeparator();
  if (separator != '/') {
    for (char& c : path)
      if (c == '/') c = separator;
  }
  return path;
}

// The folder part of a file path given in plug-in form, with its separator; "" for none.
std::string FolderPart(const std::string& path) {
  char separator = platform::FolderSeparator();
  std::size_t cut = std::string::npos;
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto c = static_cast<unsigned char>(path[i]);
    // Windows paths are Shift-JIS, whose trail bytes may be 0x5C.
    if (separator == '\\' && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC))) {
      ++i;
      continue;
    }
    if (c == static_cast<unsigned char>(separator)) cut = i;
  }
  return cut == std::string::npos ? "" : path.substr(0, cut + 1);
}

std::string InFolder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char last = folder.back();
  return last == platform::FolderSeparator() || last == '/'
             ? folder + name
             : folder + platform::FolderSeparator() + name;
}

// A data folder named by PATH: the folder itself, or the folder of a file in it.
struct DataFolder {
  std::string folder;  // "" for the current folder
  std::string path;    // what the plug-in is given: PATH, or the first data file of the folder
  std::vector<std::string> present;  // the format's data files that exist there
  bool exists = false;               // PATH names a folder or a file that is there
};

DataFolder ResolveDataFolder(const std::string& format, const std::string& argument) {
  DataFolder d;
  d.path = PluginPath(argument);
  bool isFolder = platform::IsDirectory(d.path);
  d.exists = isFolder || platform::PathExists(d.path.c_str());
  d.folder = isFolder ? d.path : FolderPart(d.path);
  for (const std::string& name : DataFilesOf(format)) {
    if (platform::PathExists(InFolder(d.folder, name).c_str())) d.present.push_back(name);
  }
  if (isFolder)
    d.path = InFolder(d.folder, d.present.empty() ? DataFilesOf(format).back() : d.present.front());
  return d;
}

std::string ListOfNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

std::string ShownFolder(const DataFolder& d) {
  return d.folder.empty() ? "the current folder" : d.folder;
}

// ---- text forms

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool FromHex(const std::string& hex, std::string* bytes) {
  auto digit = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

bool IsAscii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Adds `key` with the UTF-8 form of a Shift-JIS string, and `key`Bytes with its bytes when the
// UTF-8 form does not convert back to them (characters with two codes, bytes that are no
// character).
void AddString(json& record, const char* key, const std::string& sjis) {
  if (IsAscii(sjis)) {
    record[key] = sjis;
    return;
  }
  std::string utf8 = platform::ShiftJisToUtf8(sjis);
  std::string back;
  bool exact = platform::Utf8ToShiftJis(utf8, &back) && back == sjis;
  record[key] = std::move(utf8);
  if (!exact) record[std::string(key) + "Bytes"] = Hex(sjis);
}

// Control characters as escapes: CR \r, LF \n, tab \t, others \xNN.
std::string EscapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// ---- import

// The start of a text: at most 40 bytes, whole Shift-JIS characters, "..." when cut.
std::string TextStart(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && i < 40) {
    auto c = static_cast<unsigned char>(text[i]);
    bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    i += lead && i + 1 < text.size() ? 2 : 1;
  }
  return text.substr(0, i) + (i < text.size() ? "..." : "");
}

std::string ShownText(const std::string& sjis) {
  return platform::ShiftJisToUtf8(EscapeControls(sjis));
}

// Levels deeper than this are shown at this indentation, with their level written out.
constexpr int kMaxShownDepth = 32;

// Both printers stop at the first failed write (a closed pipe, a full disk).
void PrintTree(const EntryList& list) {
  std::map<std::int32_t, int> folderDepth;
  for (const EntryRecord& r : list) {
    auto parent = folderDepth.find(r.parentId);
    int depth = r.parentId != -1 && parent != folderDepth.end() ? parent->second + 1 : 0;
    std::string line(static_cast<std::size_t>(std::min(depth, kMaxShownDepth)) * 2, ' ');
    if (depth > kMaxShownDepth) line += "(level " + std::to_string(depth) + ") ";
    if (r.kind & (kindFolder | kindHistory)) {
      folderDepth[r.id] = depth;
      line += "[" + ShownText(r.title) + "]";
      if (r.kind & kindHistory) line += " (history)";
    } else {
      line += "- " + ShownText(r.title);
      if (!r.text.empty()) line += "  \xC2\xAB" + ShownText(TextStart(r.text)) + "\xC2\xBB";
    }
    line += "\n";
    if (!WriteToStandardOutput(line)) return;
  }
}

// The records as a JSON array, each written as soon as it is formed.
void PrintJson(const EntryList& list) {
  if (list.empty()) {
    WriteToStandardOutput("[]\n");
    return;
  }
  const char* separator = "[\n";
  for (const EntryRecord& r : list) {
    json record = {{"kind", r.kind},         {"reserved", r.reserved}, {"id", r.id},
                   {"parentId", r.parentId}, {"numberA", r.numberA},   {"numberB", r.numberB}};
    AddString(record, "title", r.title);
    AddString(record, "text", r.text);
    AddString(record, "options", r.options);
    // The object indented one level inside the array; JSON strings hold no raw line end.
    std::string text = "  " + record.dump(2);
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 3))
      text.insert(at + 1, "  ");
    if (!WriteToStandardOutput(separator + text)) return;
    separator = ",\n";
  }
  WriteToStandardOutput("\n]\n");
}

struct ImportArgs {
  std::string format;
  std::string path;
  bool json = false;
};

// Checks that the folder holds some of the format's data files; false with a message.
bool HasDataFiles(const std::string& format, const DataFolder& d) {
  if (!d.present.empty()) return true;
  std::cerr << "ulvane: " << ShownFolder(d) << " holds none of the "
            << (format == "mirl" ? "MIRL" : "Lumeto")
            << " data files (looked for: " << ListOfNames(DataFilesOf(format)) << ")\n";
  return false;
}

int Import(const HostOptions& options, const ImportArgs& args) {
  DataFolder d = ResolveDataFolder(args.format, args.path);
  if (d.exists && !HasDataFiles(args.format, d)) return 1;
  ExchangePlugin plugin;
  if (!Load(options, args.format, &plugin)) return 1;
  return Guarded([&] {
    EntryList* list = plugin.readDataFile(d.path);
    if (list == nullptr) {
      std::FILE* probe = std::fopen(d.path.c_str(), "rb");
      std::string why = probe == nullptr ? SystemErrorText() : "held open by another program";
      if (probe != nullptr) std::fclose(probe);
      std::cerr << "ulvane: " << plugin.name << " cannot open " << args.path << ": " << why << "\n";
      return 1;
    }
    if (args.json) {
      PrintJson(*list);
    } else {
      PrintTree(*list);
    }
    return FinishStandardOutput() ? 0 : 1;
  });
}

// ---- export

// A string field of record `index` in Shift-JIS: from "`key`Bytes" (hexadecimal) when the record
// has it, else from the UTF-8 of "`key`". False with a message naming the record when it is not
// a string, holds a NUL or has a character without a Shift-JIS form.
bool SjisField(const json& record, std::size_t index, const char* key, std::string* out) {
  out->clear();
  std::string bytesKey = std::string(key) + "Bytes";
  auto bytes = record.find(bytesKey);
  auto it = bytes != record.end() ? bytes : record.find(key);
  if (it == record.end()) return true;
  std::string where = "record " + std::to_string(index) + ", \"" + it.key() + "\"";
  if (!it->is_string()) {
    std::cerr << "ulvane: " << where << " is not a string\n";
    return false;
  }
  const std::string& value = it->get_ref<const std::string&>();
  if (bytes != record.end()) {
    if (!FromHex(value, out)) {
      std::cerr << "ulvane: " << where << " is not a string of hexadecimal byte pairs\n";
      return false;
    }
  } else if (value.find('\0') == std::string::npos && !platform::Utf8ToShiftJis(value, out)) {
    std::cerr << "ulvane: " << where << " holds a character without a Shift-JIS form\n";
    return false;
  }
  if (value.find('\0') != std::string::npos || out->find('\0') != std::string::npos) {
    std::cerr << "ulvane: " << where << " holds a NUL character, which a record cannot carry\n";
    return false;
  }
  return true;
}

template <typename T>
bool IntField(const json& record, std::size_t index, const char* key, T fallback, T* out) {
  *out = fallback;
  auto it = record.find(key);
  if (it == record.end()) return true;
  // The limits are compared in 64 bits before narrowing: for an 8-bit field 255 passes, while 256
  // is refused instead of turning into 0.
  if (!it->is_number_integer() || it->get<std::int64_t>() < std::numeric_limits<T>::min() ||
      it->get<std::int64_t>() > std::numeric_limits<T>::max()) {
    std::cerr << "ulvane: record " << index << ", \"" << key
              << "\" is not an integer of its range\n";
    return false;
  }
  *out = static_cast<T>(it->get<std::int64_t>());
  return true;
}

// The list a JSON array of records (as import --json prints) stands for.
bool FromJson(const json& doc, EntryList* list) {
  // Reading stops at the first bad record. Records before it stay in `list`, so the caller has to
  // drop the list when this returns false.
  if (!doc.is_array()) {
    std::cerr << "ulvane: the JSON is not an array of records\n";
    return false;
  }
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const json& j = doc[i];
    if (!j.is_object()) {
      std::cerr << "ulvane: record " << i << " is not an object\n";
      return false;
    }
    EntryRecord r;
    // The || chain stops at the first bad field, so one message is printed. An empty object {}
    // passes as an item with id 0, parent -1 and empty strings.
    if (!IntField<std::uint8_t>(j, i, "kind", kindItem, &r.kind) ||
        !IntField<std::uint8_t>(j, i, "reserved", 0, &r.reserved) ||
        !IntField<std::int32_t>(j, i, "id", 0, &r.id) ||
        !IntField<std::int32_t>(j, i, "parentId", -1, &r.parentId) ||
        !IntField<std::int32_t>(j, i, "numberA", 0, &r.numberA) ||
        !IntField<std::int32_t>(j, i, "numberB", 0, &r.numberB) ||
        !SjisField(j, i, "title", &r.title) || !SjisField(j, i, "text", &r.text) ||
        !SjisField(j, i, "options", &r.options))
      return false;
    list->push_back(std::move(r));
  }
  return true;
}

// The records the Lumeto files keep: the top-level ones and the history folder's direct
// children (the first record whose kind has bit 0x08 is the history folder).
std::size_t KeptByLumeto(const EntryList& list) {
  const EntryRecord* history = nullptr;
  for (const EntryRecord& r : list) {
    if (r.kind & kindHistory) {
      history = &r;
      break;
    }
  }
  std::size_t kept = 0;
  for (const EntryRecord& r : list)
    kept += r.parentId == -1 || (history && r.parentId == history->id);
  return kept;
}

// Refuses to replace Lumeto data that holds any record, unless forced; when forced, keeps each
// data file that is there as NAME.bak. False with a message when the export must not go on.
bool MayReplace(ExchangePlugin& plugin, const DataFolder& d, bool force) {
  if (d.present.empty()) return true;
  if (force) {
    for (const std::string& name : d.present) {
      std::string file = InFolder(d.folder, name);
      std::string data, error;
      if (!ReadWholeInput(file, &data, &error)) {
        std::cerr << "ulvane: cannot read " << file << ": " << error << "\n";
        return false;
      }
      if (!ReplaceFileContent(file + ".bak", data)) return false;
    }
    return true;
  }
  EntryList* there = plugin.readDataFile(InFolder(d.folder, d.present.front()));
  std::size_t history = 0, registered = 0;
  if (there != nullptr) {
    std::int32_t historyId = -1;
    bool haveHistory = false;
    for (const EntryRecord& r : *there) {
      if (!haveHistory && (r.kind & kindHistory)) {
        historyId = r.id;
        haveHistory = true;
      } else if (haveHistory && r.parentId == historyId) {
        ++history;
      } else {
        ++registered;
      }
    }
  }
  if (there != nullptr && history + registered == 0) return true;
  std::cerr << "ulvane: " << ShownFolder(d) << " already holds Lumeto data ("
            << ListOfNames(d.present);
  if (there != nullptr)
    std::cerr << ": " << history << " history items, " << registered << " registered items";
  std::cerr << "); --force replaces it and keeps the old files as NAME.bak\n";
  return false;
}

int WriteList(ExchangePlugin& plugin, const std::string& path, const EntryList& list) {
  if (!plugin.writeDataFile(path, &list)) {
    bool hasHistory = false;
    for (const EntryRecord& r : list) {
      if (r.kind & kindHistory) {
        hasHistory = r.id >= 0;
        break;
      }
    }
    if (hasHistory) {
      // Only the Windows plug-ins report a file error this way.
      std::cerr << "ulvane: " << plugin.name
                << " could not write the data files; the old files are left as they were\n";
    } else {
      std::cerr << "ulvane: " << plugin.name
                << " wrote nothing: the list has no history folder (a record whose kind has bit "
                   "0x08) with an id of 0 or more\n";
    }
    return 1;
  }
  std::size_t kept = KeptByLumeto(list);
  std::cerr << "ulvane: wrote " << kept << " of " << list.size() << " records";
  if (kept < list.size())
    std::cerr << "; " << list.size() - kept
              << " inside other folders have no place in the Lumeto files";
  std::cerr << "\n";
  return 0;
}

// Writes `list` into the Lumeto folder named by `target`, after the refusal check.
int ExportTo(const HostOptions& options, const std::string& target, bool force,
             const EntryList& list) {
  ExchangePlugin plugin;
  if (!Load(options, "lumeto", &plugin)) return 1;
  DataFolder d = ResolveDataFolder("lumeto", target);
  return Guarded([&] {
    if (!MayReplace(plugin, d, force)) return 1;
    return WriteList(plugin, d.path, list);
  });
}

struct ExportArgs {
  std::string format;
  std::string path;
  std::string json;
  bool force = false;
};

int Export(const HostOptions& options, const ExportArgs& args) {
  std::string text, error;
  if (!ReadWholeInput(args.json, &text, &error)) {
    std::cerr << "ulvane: cannot read " << (args.json == "-" ? "standard input" : args.json) << ": "
              << error << "\n";
    return 2;
  }
  json doc = json::parse(text, nullptr, false);
  std::string().swap(text);
  if (doc.is_discarded()) {
    std::cerr << "ulvane: " << args.json << " is not valid JSON\n";
    return 2;
  }
  EntryList list;
  if (!FromJson(doc, &list)) return 2;
  return ExportTo(options, args.path, args.force, list);
}

// ---- migrate

struct MigrateArgs {
  std::string from;  // mirl:PATH
  std::string to;    // lumeto:PATH
  bool force = false;
};

int Migrate(const HostOptions& options, const MigrateArgs& args) {
  auto strip = [](const std::string& s, const std::string& prefix, std::string* rest) {
    if (s.compare(0, prefix.size(), prefix) != 0 || s.size() == prefix.size()) return false;
    *rest = s.substr(prefix.size());
    return true;
  };
  std::string from, to;
  if (!strip(args.from, "mirl:", &from) || !strip(args.to, "lumeto:", &to)) {
    std::cerr << "ulvane: usage: ulvane migrate mirl:PATH lumeto:PATH\n";
    return 2;
  }
  DataFolder source = ResolveDataFolder("mirl", from);
  if (source.exists && !HasDataFiles("mirl", source)) return 1;
  ExchangePlugin reader;
  if (!Load(options, "mirl", &reader)) return 1;
  return Guarded([&] {
    EntryList* list = reader.readDataFile(source.path);
    if (list == nullptr) {
      std::cerr << "ulvane: RW_MIRL cannot open " << from << "\n";
      return 1;
    }
    // The reader's working record hands a folder the text of the record read before it (a
    // skipped data block's bytes, for one); a folder has no text of its own.
    for (EntryRecord& r : *list) {
      if (r.kind & (kindFolder | kindHistory)) r.text.clear();
    }
    return ExportTo(options, to, args.force, *list);
  });
}

}  // namespace

void AddExchangeCommands(CLI::App& app, HostOptions& options) {
  auto imp = std::make_shared<ImportArgs>();
  CLI::App* importCmd =
      app.add_subcommand("import", "Read a MIRL or Lumeto data folder and print its records");
  importCmd->add_option("FORMAT", imp->format, "mirl or lumeto")
      ->required()
      ->check(CLI::IsMember({"mirl", "lumeto"}));
  importCmd->add_option("PATH", imp->path, "The tool's data folder, or a file in it")->required();
  importCmd->add_flag("--json", imp->json, "Print a JSON array of records (UTF-8)");
  importCmd->callback([&options, imp] { throw CLI::RuntimeError(Import(options, *imp)); });

  auto exp = std::make_shared<ExportArgs>();
  CLI::App* exportCmd =
      app.add_subcommand("export", "Write records given as JSON into a Lumeto data folder");
  exportCmd->add_option("FORMAT", exp->format, "lumeto")
      ->required()
      ->check(CLI::IsMember({"lumeto"}));
  exportCmd->add_option("PATH", exp->path, "The Lumeto data folder, or a file in it")->required();
  exportCmd
      ->add_option("--json", exp->json,
                   "JSON records as import --json prints them (- for standard input)")
      ->required();
  exportCmd->add_flag("--force", exp->force,
                      "Replace Lumeto data that holds records, keeping the old files as NAME.bak");
  exportCmd->callback([&options, exp] { throw CLI::RuntimeError(Export(options, *exp)); });

  auto mig = std::make_shared<MigrateArgs>();
  CLI::App* migrateCmd =
      app.add_subcommand("migrate", "Copy a MIRL folder's records into a Lumeto folder");
  migrateCmd->add_option("FROM", mig->from, "mirl:PATH")->required();
  migrateCmd->add_option("TO", mig->to, "lumeto:PATH")->required();
  migrateCmd->add_flag("--force", mig->force,
                       "Replace Lumeto data that holds records, keeping the old files as NAME.bak");
  migrateCmd->callback([&options, mig] { throw CLI::RuntimeError(Migrate(options, *mig)); });
}
