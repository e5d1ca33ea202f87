// The eight exports of a data-exchange plug-in. The module's own format comes from
// ModuleFormat(), defined in rw_mirl.cpp or rw_lumeto.cpp beside this unit.
#include "exchange/common/exchange_core.h"
#include "exchange/common/exchange_exports.h"

const ExchangeFormat& ModuleFormat();

void ULVANE_CDECL initDLL() {
  InitHeldList();
}

void ULVANE_CDECL endDLL() {
  EndHeldList();
}

void ULVANE_CDECL getFormatName(char* buffer, std::uint32_t size) {
  CopyName(ModuleFormat().formatName, buffer, size);
}

void ULVANE_CDECL getExtension(char* buffer, std::uint32_t size) {
  CopyName("dat", buffer, size);
}

bool ULVANE_CDECL isUnicode() {
  return false;
}

// The same code under a second export name.
bool ULVANE_CDECL convertMacro() __attribute__((alias("isUnicode")));

EntryList* ULVANE_CDECL readDataFile(std::string path) {
  return ReadHeldList(ModuleFormat(), path);
}

bool ULVANE_CDECL writeDataFile(std::string path, const EntryList* list) {
  return ModuleFormat().write(path, list);
}
