// The eight exports of a data-exchange plug-in. The module's own format comes from
// ModuleFormat(), defined in rw_mirl.cpp or rw_lumeto.cpp beside this unit.
#include "exchange/common/exchange_core.h"
#include "exchange/common/exchange_exports.h"

const ExchangeFormat& ModuleFormat();

namespace {

#if defined(_WIN32)
// Each module of the 32-bit Windows build carries its own copy of the runtime's unwinder, so an
// exception thrown here cannot unwind into the caller: it would end the host's process. There
// the two exports that can fail report it by their result alone (null, false), after the same
// clean-up; elsewhere the file error and the out-of-memory exception leave the export.
constexpr bool kFailuresByResult = true;
#else
constexpr bool kFailuresByResult = false;
#endif

// The runtime linked into the module sets up its unwinding on the first exception thrown, and that
// takes memory: thrown first when memory is exhausted, an exception ends the process instead of
// reaching its handler. One exception thrown and caught at the start of each call that can fail
// does the set-up, for the calling thread too, while memory is still free.
void PrepareUnwinding() {
  try {
    throw 0;
  } catch (int) {
  }
}

}  // namespace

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

bool ULVANE_CDECL isUnicode() noexcept {
  return false;
}

// The same code under a second export name, declared noexcept as its target is.
bool ULVANE_CDECL convertMacro() noexcept __attribute__((alias("isUnicode")));

EntryList* ULVANE_CDECL readDataFile(std::string path) {
  if constexpr (!kFailuresByResult) return ReadHeldList(ModuleFormat(), path);
  PrepareUnwinding();
  try {
    return ReadHeldList(ModuleFormat(), path);
  } catch (...) {
    return nullptr;
  }
}

bool ULVANE_CDECL writeDataFile(std::string path, const EntryList* list) {
  if constexpr (!kFailuresByResult) return ModuleFormat().write(path, list);
  PrepareUnwinding();
  try {
    return ModuleFormat().write(path, list);
  } catch (...) {
    return false;
  }
}
