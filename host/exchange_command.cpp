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

#include "exchange/common/entry_model.h"
#include "exchange/common/exchange_exports.h"
#include "exchange/common/file_error.h"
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
    // The plug-in objects live in the caller, outside `body`, so an exception is handled and
    // destroyed here while the library that raised it is still loaded.
    return body();
  } catch (const FileError& e) {
    std::cerr << "ulvane: file error: " << e.cause() << ": " << e.fileName() << "\n";
  } catch (const std::bad_alloc&) {
    std::cerr << "ulvane: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "ulvane: " << e.what() << "\n";
  }
  return 1;
}

// ---- import

json ToJson(const EntryList& list) {
  json out = json::array();
  for (const EntryRecord& r : list) {
    out.push_back({{"kind", r.kind},
                   {"reserved", r.reserved},
                   {"id", r.id},
                   {"parentId", r.parentId},
                   {"numberA", r.numberA},
                   {"numberB", r.numberB},
                   {"title", platform::ShiftJisToUtf8(r.title)},
                   {"text", platform::ShiftJisToUtf8(r.text)},
                   {"options", platform::ShiftJisToUtf8(r.options)}});
  }
  return out;
}

// The start of a text on one line: at most 40 bytes, whole Shift-JIS characters, line ends and
// tabs shown as the escapes \r, \n and \t.
std::string TextStart(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  // The limit is tested where a character starts, so a two-byte character beginning at index 39 is
  // still copied whole.
  while (i < text.size() && i < 40) {
    auto c = static_cast<unsigned char>(text[i]);
    // Bytes 0xA1 to 0xDF, between the two ranges, are single-byte half-width katakana and are
    // copied alone.
    bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    // A lead byte at the very end of the text has no partner and falls through to be copied as a
    // single byte.
    if (lead && i + 1 < text.size()) {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else
      out += static_cast<char>(c < 0x20 ? '.' : c);
    ++i;
  }
  // A text of 40 single-byte characters ends the loop with i equal to its size and gets no dots;
  // with 41 the dots are added.
  if (i < text.size()) out += "...";
  return out;
}

// Prints one line for each record in list order, indented by two spaces for each folder level.
// Nothing is sorted, so a record placed before its folder appears at the top level.
void PrintTree(const EntryList& list) {
  std::map<std::int32_t, int> folderDepth;
  for (const EntryRecord& r : list) {
    auto parent = folderDepth.find(r.parentId);
    // A parent of -1 or one not seen yet gives depth 0. With folder 5 at the top and folder 7
    // inside it, 7 gets depth 1 and two spaces, and an item in 7 gets depth 2 and four spaces.
    int depth = r.parentId != -1 && parent != folderDepth.end() ? parent->second + 1 : 0;
    std::string line(static_cast<std::size_t>(depth) * 2, ' ');
    if (r.kind & (kindFolder | kindHistory)) {
      folderDepth[r.id] = depth;
      line += "[" + platform::ShiftJisToUtf8(r.title) + "]";
      if (r.kind & kindHistory) line += " (history)";
    } else {
      line += "- " + platform::ShiftJisToUtf8(r.title);
      if (!r.text.empty())
        line += "  \xC2\xAB" + platform::ShiftJisToUtf8(TextStart(r.text)) + "\xC2\xBB";
    }
    std::cout << line << "\n";
  }
}

struct ImportArgs {
  std::string format;
  std::string path;
  bool json = false;
};

int Import(const HostOptions& options, const ImportArgs& args) {
  ExchangePlugin plugin;
  if (!Load(options, args.format, &plugin)) return 1;
  return Guarded([&] {
    // The list is used while the plug-in is still loaded and is not freed here; endDLL runs after
    // the printing, when `plugin` is destroyed.
    EntryList* list = plugin.readDataFile(args.path);
    if (list == nullptr) {
      std::cerr << "ulvane: " << plugin.name << " cannot open " << args.path
                << " (missing, no access, or held open by another program)\n";
      return 1;
    }
    if (args.json) {
      std::cout << ToJson(*list).dump(2) << "\n";
    } else {
      PrintTree(*list);
    }
    return 0;
  });
}

// ---- export

// A string field of record `index`, converted to Shift-JIS; false with a message naming the
// record when it is not a string, holds a NUL or has a character without a Shift-JIS form.
bool SjisField(const json& record, std::size_t index, const char* key, std::string* out) {
  // Clearing first means a missing key yields an empty string and counts as success.
  out->clear();
  auto it = record.find(key);
  if (it == record.end()) return true;
  std::string where = "record " + std::to_string(index) + ", \"" + key + "\"";
  if (!it->is_string()) {
    std::cerr << "ulvane: " << where << " is not a string\n";
    return false;
  }
  const std::string& utf8 = it->get_ref<const std::string&>();
  if (utf8.find('\0') != std::string::npos) {
    std::cerr << "ulvane: " << where << " holds a NUL character, which a record cannot carry\n";
    return false;
  }
  if (!platform::Utf8ToShiftJis(utf8, out)) {
    std::cerr << "ulvane: " << where << " holds a character without a Shift-JIS form\n";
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

// Returns the exit code. On failure it picks the message from what the list holds, as the
// plug-in's result says no more than false.
int WriteList(ExchangePlugin& plugin, const std::string& path, const EntryList& list) {
  if (!plugin.writeDataFile(path, &list)) {
    bool hasHistory = false;
    for (const EntryRecord& r : list) {
      // The first record with the bit decides and later ones are not looked at: if its id is -1, a
      // second one with id 3 does not count.
      if (r.kind & 0x08) {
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
  return 0;
}

struct ExportArgs {
  std::string format;
  std::string path;
  std::string json;
};

// The input is read, parsed and converted before the plug-in is loaded, so bad JSON or an
// unconvertible character leaves the target files untouched.
int Export(const HostOptions& options, const ExportArgs& args) {
  std::string text;
  if (!ReadWholeInput(args.json, &text)) {
    std::cerr << "ulvane: cannot read " << (args.json == "-" ? "standard input" : args.json)
              << "\n";
    return 1;
  }
  // The false argument makes a syntax error yield a discarded value instead of an exception, which
  // matters because this runs outside Guarded.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    std::cerr << "ulvane: " << args.json << " is not valid JSON\n";
    return 1;
  }
  EntryList list;
  if (!FromJson(doc, &list)) return 1;
  ExchangePlugin plugin;
  if (!Load(options, args.format, &plugin)) return 1;
  return Guarded([&] { return WriteList(plugin, args.path, list); });
}

// ---- migrate

struct MigrateArgs {
  std::string from;  // mirl:PATH
  std::string to;    // lumeto:PATH
};

// Gives exit code 2 for malformed arguments and 1 for a failure. Records pass from one plug-in to
// the other as they are, without JSON and so without a conversion to UTF-8 and back.
int Migrate(const HostOptions& options, const MigrateArgs& args) {
  auto strip = [](const std::string& s, const std::string& prefix, std::string* rest) {
    // "mirl:/data/a" gives "/data/a"; a bare "mirl:" is refused because no path follows.
    if (s.compare(0, prefix.size(), prefix) != 0 || s.size() == prefix.size()) return false;
    *rest = s.substr(prefix.size());
    return true;
  };
  std::string from, to;
  if (!strip(args.from, "mirl:", &from) || !strip(args.to, "lumeto:", &to)) {
    std::cerr << "ulvane: usage: ulvane migrate mirl:PATH lumeto:PATH\n";
    return 2;
  }
  // Both stay loaded together because the writer works on the list the reader returned. On return
  // the writer is destroyed first, then the reader.
  ExchangePlugin reader, writer;
  if (!Load(options, "mirl", &reader) || !Load(options, "lumeto", &writer)) return 1;
  return Guarded([&] {
    EntryList* list = reader.readDataFile(from);
    if (list == nullptr) {
      std::cerr << "ulvane: RW_MIRL cannot open " << from << "\n";
      return 1;
    }
    int rc = WriteList(writer, to, *list);
    if (rc == 0) {
      // The Lumeto files keep the history's direct children and the top-level records only.
      std::int32_t history = -1;
      for (const EntryRecord& r : *list)
        if (r.kind & kindHistory) {
          history = r.id;
          break;
        }
      std::size_t kept = 0;
      // Adds 1 for a true condition. With history id 0 and parents -1, 0, 0 and 4, `kept` is 3 and
      // the message says 3 of 4.
      for (const EntryRecord& r : *list) kept += r.parentId == -1 || r.parentId == history;
      std::cerr << "ulvane: wrote " << kept << " of " << list->size() << " records; "
                << list->size() - kept
                << " inside other folders have no place in the Lumeto files\n";
    }
    return rc;
  });
}

}  // namespace

// The callbacks run during parsing, after this function has returned. They share ownership of
// their argument structs, while `options` is held by reference and must outlive the parse.
void AddExchangeCommands(CLI::App& app, HostOptions& options) {
  auto imp = std::make_shared<ImportArgs>();
  CLI::App* importCmd =
      app.add_subcommand("import", "Read a MIRL or Lumeto data folder and print its records");
  importCmd->add_option("FORMAT", imp->format, "mirl or lumeto")
      ->required()
      ->check(CLI::IsMember({"mirl", "lumeto"}));
  importCmd->add_option("PATH", imp->path, "A file in the tool's data folder")->required();
  importCmd->add_flag("--json", imp->json, "Print a JSON array of records (UTF-8)");
  // Thrown on success too: the exception carries the command's exit code out of the parser to
  // main.
  importCmd->callback([&options, imp] { throw CLI::RuntimeError(Import(options, *imp)); });

  auto exp = std::make_shared<ExportArgs>();
  CLI::App* exportCmd =
      app.add_subcommand("export", "Write records given as JSON into a Lumeto data folder");
  exportCmd->add_option("FORMAT", exp->format, "lumeto")
      ->required()
      ->check(CLI::IsMember({"lumeto"}));
  exportCmd->add_option("PATH", exp->path, "A file in the Lumeto data folder")->required();
  exportCmd
      ->add_option("--json", exp->json,
                   "JSON records as import --json prints them (- for standard input)")
      ->required();
  exportCmd->callback([&options, exp] { throw CLI::RuntimeError(Export(options, *exp)); });

  auto mig = std::make_shared<MigrateArgs>();
  CLI::App* migrateCmd =
      app.add_subcommand("migrate", "Copy a MIRL folder's records into a Lumeto folder");
  migrateCmd->add_option("FROM", mig->from, "mirl:PATH")->required();
  migrateCmd->add_option("TO", mig->to, "lumeto:PATH")->required();
  migrateCmd->callback([&options, mig] { throw CLI::RuntimeError(Migrate(options, *mig)); });
}
