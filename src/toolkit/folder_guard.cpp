/*
 * Gathers the well-known root folders of this machine from API folder calls, the registry,
 * environment variables, shell special folders and the profile list, and judges a folder against
 * them. SystemRootFolders collects candidates, strips final backslashes, drops those failing the
 * full-path test and removes duplicates compared in upper case. ProtectedFolderReason first
 * rejects non-full paths, paths through "." or ".." and drive or share roots. It then matches the
 * folder, long and short, against each root in both forms, reporting an equal folder or one above
 * a root. The root list is rebuilt on every call.
 */
#include "toolkit/folder_guard.h"

#include <algorithm>

#include "platform/constants.h"
#include "platform/owners.h"
#include "platform/platform.h"
#include "setup/paths.h"
#include "setup/setup_globals.h"
#include "toolkit/code_paths.h"
#include "toolkit/files.h"
#include "toolkit/registry.h"

namespace zp {
namespace {

constexpr std::u16string_view kProfileList =
    u"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr std::u16string_view kProfileList9x =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\ProfileList";

// The process's own environment names the same roots on every version that has them.
constexpr const char16_t* kRootVariables[] = {
    u"%SystemRoot%",   u"%windir%",      u"%ProgramFiles%",    u"%ProgramFiles(x86)%",
    u"%ProgramW6432%", u"%ProgramData%", u"%ALLUSERSPROFILE%", u"%PUBLIC%"};

// Special folders of the shell (CSIDL): program files, program files (x86), the Windows folder,
// the common application data.
constexpr int kRootFolders[] = {0x26, 0x2a, 0x24, CSIDL_COMMON_APPDATA};

// Upper case, without final backslashes ("C:\" becomes "C:").
std::u16string Comparable(std::u16string_view folder) {
  std::u16string text = UpperCase(folder);
  while (!text.empty() && text.back() == u'\\') text.pop_back();
  return text;
}

// Empty when expansion fails, needs more than the 260-character buffer (the call then returns the
// size it needs), or keeps a '%': an undefined variable is left as written, so a name such as
// %ProgramW6432% on a machine without it yields nothing.
std::u16string Expanded(std::u16string_view text) {
  char16_t buffer[260] = {};
  const std::u16string source(text);
  const DWORD chars = Sys().ExpandEnvironmentStringsW(source.c_str(), buffer, 260);
  if (chars == 0 || chars > 260) return {};
  std::u16string result(buffer);
  return result.find(u'%') == std::u16string::npos ? result : std::u16string();
}

// A length of 260 or more means the buffer was too small and the call returned the size it needs,
// so the result is empty.
std::u16string FolderOf(UINT (System::*call)(char16_t*, UINT)) {
  char16_t buffer[260] = {};
  const UINT length = (Sys().*call)(buffer, 260);
  return length > 0 && length < 260 ? std::u16string(buffer, length) : std::u16string();
}

// Falls back to the path unchanged when no short form can be had, e.g. for a missing path.
std::u16string ShortForm(const std::u16string& path) {
  char16_t buffer[260] = {};
  const DWORD length = Files().GetShortPathNameW(path.c_str(), buffer, 260);
  return length > 0 && length < 260 ? std::u16string(buffer, length) : path;
}

// The profiles root, the default and all-users profiles and each user's profile.
void AddProfiles(std::vector<std::u16string>* roots) {
  // The profile list lies under the NT key on NT platforms, otherwise under the 9x one.
  const std::u16string_view listPath = g_setup.IsPlatform(PLAT_NT) ? kProfileList : kProfileList9x;
  const std::u16string profilesRoot =
      Expanded(GetRegText(HKEY_LOCAL_MACHINE, listPath, u"ProfilesDirectory", 260));
  // Pushed even when empty; empty and relative entries are dropped later by the full-path test in
  // SystemRootFolders.
  roots->push_back(profilesRoot);
  // Windows XP names the default and all-users profiles below the root, Vista by full path.
  for (const char16_t* name : {u"AllUsersProfile", u"DefaultUserProfile", u"Default", u"Public"}) {
    const std::u16string value = Expanded(GetRegText(HKEY_LOCAL_MACHINE, listPath, name, 260));
    if (value.empty()) continue;
    // A relative value is joined to the profiles root, so "All Users" becomes <root>\All Users.
    roots->push_back(IsFullPath(value) ? value : PathJoin(profilesRoot, value));
  }
  UniqueRegKey list;
  const std::u16string list16(listPath);
  if (Reg().RegOpenKeyExW(HKEY_LOCAL_MACHINE, list16.c_str(), 0, KEY_READ, list.put()) !=
      ERROR_SUCCESS)
    return;
  char16_t name[260] = {};
  // Each subkey holds one profile's ProfileImagePath; the loop ends at the first enumeration
  // failure, including the end of the list.
  for (DWORD index = 0; Reg().RegEnumKeyW(list.get(), index, name, 260) == ERROR_SUCCESS;
       ++index) {
    roots->push_back(Expanded(GetRegText(HKEY_LOCAL_MACHINE, list16 + u"\\" + name,
                                         u"ProfileImagePath", 260)));
  }
}

bool StepsThroughDots(std::u16string_view folder) {
  // Runs to size inclusive so the last part is checked: "C:\a\..\b" yields the parts "C:", "a",
  // "..", and stops there with true.
  for (size_t start = 0; start <= folder.size();) {
    size_t end = std::min(folder.find(u'\\', start), folder.size());
    const std::u16string_view part = folder.substr(start, end - start);
    if (part == u"." || part == u"..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::vector<std::u16string> SystemRootFolders() {
  std::vector<std::u16string> roots;
  const std::u16string windows = FolderOf(&System::GetSystemWindowsDirectoryW);
  roots.push_back(windows);
  roots.push_back(FolderOf(&System::GetWindowsDirectoryW));
  roots.push_back(FolderOf(&System::GetSystemDirectoryW));
  if (g_setup.IsPlatform(PLAT_WIN64_X64 | PLAT_WIN64_IA64))
    roots.push_back(PathJoin(windows, u"SysWOW64"));
  roots.push_back(
      GetRegText(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion",
                 u"ProgramFilesDir", 260));
  roots.push_back(g_setup.Expand(u"%PRGFILES%"));
  for (const char16_t* variable : kRootVariables) roots.push_back(Expanded(variable));
  for (int csidl : kRootFolders) {
    std::u16string folder;
    if (GetSpecialFolder(&folder, csidl)) roots.push_back(folder);
  }
  AddProfiles(&roots);
  // E.g. "C:" from "C:\WINDOWS" gives "C:\Documents and Settings".
  if (windows.size() >= 2) roots.push_back(windows.substr(0, 2) + u"\\Documents and Settings");

  std::vector<std::u16string> found;
  for (const std::u16string& root : roots) {
    std::u16string folder = root;
    while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
    // A backslash is added back for the test so a drive root reduced to "C:" is judged as "C:\".
    if (!IsFullPath(folder + u"\\")) continue;
    const bool known = std::any_of(found.begin(), found.end(), [&](const std::u16string& other) {
      return Comparable(other) == Comparable(folder);
    });
    if (!known) found.push_back(folder);
  }
  return found;
}

std::u16string ProtectedFolderReason(std::u16string_view folder) {
  std::u16string path(folder);
  while (path.size() > 3 && path.back() == u'\\') path.pop_back();
  if (!IsFullPath(path.size() == 2 ? path + u"\\" : path))
    return u"not a full path";
  if (StepsThroughDots(path)) return u"a path through \".\" or \"..\"";
  const std::u16string upper = Comparable(path);
  // "C:" or \\server\share: a root of a drive.
  const size_t share = upper.starts_with(u"\\\\") ? upper.find(u'\\', 2) : std::u16string::npos;
  if (upper.size() <= 2 ||
      (share != std::u16string::npos && upper.find(u'\\', share + 1) == std::u16string::npos))
    return u"the root of a drive";
  // The short form is compared too, so "C:\PROGRA~1" is caught as Program Files.
  const std::u16string upperShort = Comparable(ShortForm(path));
  for (const std::u16string& root : SystemRootFolders()) {
    for (const std::u16string& form : {Comparable(root), Comparable(ShortForm(root))}) {
      for (const std::u16string& candidate : {upper, upperShort}) {
        if (candidate == form) return u"a folder of the system: " + root;
        // The backslash test keeps "C:\USER" from counting as above "C:\USERS"; "C:\USERS" is
        // above "C:\USERS\DEFAULT".
        if (form.size() > candidate.size() && form.starts_with(candidate) &&
            form[candidate.size()] == u'\\')
          return u"a folder above " + root;
      }
    }
  }
  return {};
}

}  // namespace zp
