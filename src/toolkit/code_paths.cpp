#include "toolkit/code_paths.h"

#include <algorithm>

#include "platform/constants.h"
#include "platform/late_functions.h"
#include "platform/platform.h"
#include "setup/log.h"
#include "setup/paths.h"

namespace zp {
namespace {

// The late functions of the library search, looked up in kernel32 where Windows has them.
bool KernelExports(const char* name) { return LateFunctionExists(u"kernel32.dll", name); }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// A library by its full path. Where Windows knows the LOAD_LIBRARY_SEARCH flags, the libraries
// it needs come from its own folder and the system folder alone; before, the altered search
// begins in its own folder (and the current directory is out of it from XP SP1 on).
HMODULE LoadByFullPath(const std::u16string& path) {
  const DWORD flags = KernelExports("SetDefaultDllDirectories")
                          ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                          : LOAD_WITH_ALTERED_SEARCH_PATH;
  return Sys().LoadLibraryExW(path.c_str(), flags);
}

}  // namespace

void RestrictLibrarySearch() {
  if (KernelExports("SetDefaultDllDirectories"))
    Sys().SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Also with the call above: a load that names LOAD_WITH_ALTERED_SEARCH_PATH still takes the
  // older search, from which this removes the current directory.
  if (KernelExports("SetDllDirectoryW")) Sys().SetDllDirectoryW(u"");
}

bool IsFullPath(std::u16string_view path) {
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == u':' && path[2] == u'\\')
    return true;
  // \\server\share\...: a server name and a share name, neither empty
  if (path.size() < 5 || path[0] != u'\\' || path[1] != u'\\' || path[2] == u'\\') return false;
  const size_t share = path.find(u'\\', 2);
  return share != std::u16string_view::npos && share + 1 < path.size() &&
         path[share + 1] != u'\\';
}

std::u16string SystemFolderFile(std::u16string_view name) {
  char16_t folder[260] = {};
  const UINT length = Sys().GetSystemDirectoryW(folder, 260);
  if (length == 0 || length >= 260) return {};
  return PathJoin(std::u16string(folder, length), name);
}

HMODULE LoadSystemLibrary(std::u16string_view name) {
  const std::u16string path = SystemFolderFile(name);
  return path.empty() ? nullptr : LoadByFullPath(path);
}

HMODULE LoadProductLibrary(std::u16string_view path) {
  if (!IsFullPath(path)) {
    LogLeftInPlace(u"what " + std::u16string(path) + u" would remove",
                   u"a product's library is loaded only by its full path in the product folder",
                   CAT_FILE);
    Sys().SetLastError(ERROR_BAD_PATHNAME);
    return nullptr;
  }
  return LoadByFullPath(std::u16string(path));
}

std::u16string FullPathCommand(std::u16string_view commandLine) {
  std::u16string_view program, rest;
  if (commandLine.starts_with(u'"')) {
    const size_t end = commandLine.find(u'"', 1);
    if (end == std::u16string_view::npos) return {};
    program = commandLine.substr(1, end - 1);
    rest = commandLine.substr(end + 1);
  } else {
    const std::u16string upper = UpperCase(commandLine);
    size_t end = std::u16string::npos;
    for (size_t at = upper.find(u".EXE"); at != std::u16string::npos;
         at = upper.find(u".EXE", at + 1)) {
      if (at + 4 == upper.size() || upper[at + 4] == u' ') {
        end = at + 4;
        break;
      }
    }
    if (end == std::u16string::npos) end = std::min(commandLine.find(u' '), commandLine.size());
    program = commandLine.substr(0, end);
    rest = commandLine.substr(end);
  }
  std::u16string path(program);
  if (!IsFullPath(path)) {
    // A bare name is a program of the system; a relative path would be resolved against the
    // current directory.
    if (path.empty() || path.find_first_of(u"\\/:") != std::u16string::npos) return {};
    path = SystemFolderFile(path);
    if (path.empty()) return {};
  }
  return u"\"" + path + u"\"" + std::u16string(rest);
}

bool NamesProgramByFullPath(std::u16string_view commandLine) {
  if (!commandLine.starts_with(u'"')) return false;
  const size_t end = commandLine.find(u'"', 1);
  return end != std::u16string_view::npos && IsFullPath(commandLine.substr(1, end - 1));
}

void LogLeftInPlace(std::u16string_view item, std::u16string_view reason, std::int32_t category) {
  g_log.Print(LOG_MIN, category, u"Left in place: %s (%s)", item, reason);
}

}  // namespace zp
