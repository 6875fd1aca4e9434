/*
 * Undoes registrations a product left with Windows: its shell context-menu handler and the
 * handler's approval, an App Paths entry that points into the product folder, and a file's entries
 * in the VirtualDeviceDrivers list. It also sets the process's COM security and enables the
 * restore privilege. The functions share no state beyond g_setup's platform checks, and each opens
 * and closes its own keys.
 */
#include "toolkit/shell_registrations.h"

#include <string>

#include "platform/constants.h"
#include "platform/late_functions.h"
#include "platform/owners.h"
#include "setup/log.h"
#include "setup/paths.h"
#include "setup/setup_globals.h"
#include "toolkit/code_paths.h"
#include "toolkit/registry.h"

namespace zp {
namespace {

constexpr DWORD kComRightsExecute = 3;  // COM_RIGHTS_EXECUTE | COM_RIGHTS_EXECUTE_LOCAL

constexpr std::u16string_view kShellExtensionClass = u"{472083B0-C522-11CF-8763-00608CC02F24}";
constexpr std::u16string_view kApproved =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

// The approval value in one view, logged as a value deletion.
void DeleteApproval(REGSAM view) {
  // The view flag is added only on 64-bit Windows; elsewhere both calls reach the same key, and
  // the second call's ERROR_FILE_NOT_FOUND goes unlogged.
  const bool wow64 = g_setup.IsPlatform(PLAT_WIN64_IA64 | PLAT_WIN64_X64);
  const std::u16string key(kApproved), name(kShellExtensionClass);
  UniqueRegKey approved;
  if (Reg().RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS | (wow64 ? view : 0),
                          approved.put()) != ERROR_SUCCESS)
    return;
  LONG result = Reg().RegDeleteValueW(approved.get(), name.c_str());
  if (result == ERROR_SUCCESS)
    g_log.Print(LOG_VRB, CAT_REGISTRY, u"Deleted registry: %s\\%s", key, name);
  else if (result != ERROR_FILE_NOT_FOUND)
    g_log.Print(LOG_MIN, CAT_REGISTRY, u"Error deleting registry: %s\\%s (0x%08X)", key, name,
                static_cast<DWORD>(result));
}

}  // namespace

void RemoveContextMenuHandler(std::u16string_view name) {
  const std::u16string handler(name);
  DeleteRegTree64(HKEY_CLASSES_ROOT, u"*\\shellex\\ContextMenuHandlers\\" + handler);
  DeleteRegTree64(HKEY_CLASSES_ROOT, handler + u"\\ShellEx\\ContextMenuHandlers");
  DeleteRegTree64(HKEY_CLASSES_ROOT, u"Folder\\shellex\\ContextMenuHandlers\\" + handler);
  const std::u16string classKey = u"CLSID\\" + std::u16string(kShellExtensionClass);
  DeleteRegTree64(HKEY_CLASSES_ROOT, classKey);
  DeleteRegTree32(HKEY_CLASSES_ROOT, classKey);
  DeleteApproval(KEY_WOW64_64KEY);
  DeleteApproval(KEY_WOW64_32KEY);
}

LONG RemoveAppPath(std::u16string_view program, std::u16string_view folder) {
  const std::u16string key =
      PathJoin(u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths", program);
  // The zero fill leaves registered empty when the read fails.
  char16_t path[260] = {};
  LONG result = GetRegString(HKEY_LOCAL_MACHINE, key, u"Path", path, sizeof(path), true);
  std::u16string registered(path);
  // The products write "Path" without a final separator; the folder may have one.
  if (!folder.empty() && folder.back() == u'\\') registered += u'\\';
  if (result == ERROR_SUCCESS && !folder.empty() && UpperCase(registered) == UpperCase(folder))
    DeleteRegTree(HKEY_LOCAL_MACHINE, key);
  // This is the read's result, not the deletion's: ERROR_SUCCESS also when the paths differ and
  // nothing is removed.
  return result;
}

// For REG_MULTI_SZ, a\0\0b\0 becomes a\0b\0\0, and a list of only empty entries becomes a single
// NUL. For other types every NUL is dropped and one is appended, so a\0b becomes ab\0.
bool NormalizeDeviceDriverList(std::u16string& text, DWORD type) {
  if (type == REG_MULTI_SZ) {
    // Without empty entries, wherever they are: each entry ends with its NUL and the list with
    // one more.
    std::u16string compact;
    for (const MultiStringEntry& entry : MultiStringEntries(text))
      if (!entry.text.empty()) compact.append(entry.text).append(1, u'\0');
    text = compact.empty() ? std::u16string(1, u'\0') : compact + u'\0';
  } else {
    // One string: without any NUL inside, and terminated.
    std::u16string plain;
    for (char16_t c : text)
      if (c != u'\0') plain += c;
    text = plain + u'\0';
  }
  return !text.empty() && text.back() == u'\0';
}

namespace {

// An entry names the file when it is the file name, or a path whose last part it is.
bool NamesFile(std::u16string_view entry, std::u16string_view fileName) {
  if (fileName.empty() || entry.size() < fileName.size()) return false;
  // The tail must match without case and follow a separator: for vdd.dll, C:\x\vdd.dll matches and
  // myvdd.dll does not.
  if (UpperCase(entry.substr(entry.size() - fileName.size())) != UpperCase(fileName)) return false;
  if (entry.size() == fileName.size()) return true;
  char16_t before = entry[entry.size() - fileName.size() - 1];
  return before == u'\\' || before == u'/';
}

constexpr std::u16string_view kVddKey = u"SYSTEM\\CurrentControlSet\\Control\\VirtualDeviceDrivers";
constexpr DWORD kMaxListBytes = 32768;
constexpr int kMaxRemovals = 100;

}  // namespace

bool RemoveVirtualDeviceDriver(std::u16string_view fileName) {
  if (g_setup.IsPlatform(PLAT_WIN9X)) return true;  // 9x keeps no such list here
  const std::u16string keyPath(kVddKey);
  UniqueRegKey key;
  if (Reg().RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_ALL_ACCESS, key.put()) !=
      ERROR_SUCCESS)
    return false;
  RegData list;
  // A missing value, or one shorter than a single character, leaves the list as it is and gives
  // false.
  if (ReadRegValue(key.get(), u"VDD", kMaxListBytes, &list) != ERROR_SUCCESS ||
      list.bytes.size() < 2)
    return false;
  const DWORD type = list.type;
  std::u16string text = RegText(list.bytes);
  if (!NormalizeDeviceDriverList(text, type)) return false;

  // Each pass erases the first match and walks again, since the erase shifts every later offset.
  // The loop ends when only the terminator is left or at kMaxRemovals.
  for (int pass = 0; pass < kMaxRemovals && text.size() > 1; ++pass) {
    bool removed = false;
    for (const MultiStringEntry& entry : MultiStringEntries(text)) {
      if (entry.text.empty()) continue;  // the list's own terminator
      if (!NamesFile(entry.text, fileName)) continue;
      text.erase(entry.offset, entry.text.size() + 1);
      if (text.empty()) text = std::u16string(1, u'\0');
      removed = true;
      break;
    }
    if (!removed) break;
  }
  // A list without entries keeps a single terminator.
  if (type == REG_MULTI_SZ && text.size() >= 2 &&
      text.find_first_not_of(u'\0') == std::u16string::npos)
    text = std::u16string(1, u'\0');
  // The value is written back even when nothing matched; the size is in bytes, two per character.
  Reg().RegSetValueExW(key.get(), u"VDD", type, reinterpret_cast<const BYTE*>(text.data()),
                       static_cast<DWORD>(text.size() * 2));
  return true;
}

bool InitComSecurity() {
  // Windows versions without CreateWellKnownSid keep COM's default security.
  for (const char* name : {"InitializeSecurityDescriptor", "CreateWellKnownSid",
                           "SetSecurityDescriptorDacl", "SetSecurityDescriptorGroup",
                           "SetSecurityDescriptorOwner", "SetEntriesInAclW"})
    if (!LateFunctionExists(u"advapi32.dll", name)) return false;
  // The descriptor points at sids[0] and the ACL rather than holding copies, so both stay alive
  // until CoInitializeSecurity has returned.
  alignas(8) BYTE descriptor[64] = {};
  alignas(8) BYTE sids[5][72] = {};
  // sids[0], the Administrators group, is also made owner and group of the descriptor below.
  const int types[5] = {WinBuiltinAdministratorsSid, WinLocalServiceSid, WinNetworkServiceSid,
                        WinSelfSid, WinLocalSystemSid};
  bool made = Sys().InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION);
  ExplicitAccess entries[5];
  // The loop stops at the first SID that cannot be made, and then no ACL is built.
  for (int i = 0; made && i < 5; ++i) {
    DWORD size = sizeof(sids[i]);
    made = Sys().CreateWellKnownSid(types[i], sids[i], &size) != FALSE;
    entries[i] =
        ExplicitAccess{kComRightsExecute, SET_ACCESS, NO_INHERITANCE, TRUSTEE_IS_GROUP, sids[i]};
  }
  UniqueLocalMemory acl;
  if (!made || Sys().SetEntriesInAclW(5, entries, acl.put()) != ERROR_SUCCESS || !acl) return false;
  // Packet-privacy authentication and identify-level impersonation; a negative HRESULT gives
  // false, as when COM security was already set for the process.
  return Sys().SetSecurityDescriptorOwner(descriptor, sids[0], FALSE) &&
         Sys().SetSecurityDescriptorGroup(descriptor, sids[0], FALSE) &&
         Sys().SetSecurityDescriptorDacl(descriptor, TRUE, acl.get(), FALSE) &&
         Sys().CoInitializeSecurity(descriptor, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                    RPC_C_IMP_LEVEL_IDENTIFY,
                                    EOAC_DISABLE_AAA | EOAC_NO_CUSTOM_MARSHAL) >= 0;
}

// On the NT family SeRestorePrivilege stays enabled on the process token after return; a failure
// gives the Win32 error of the failing call.
LONG EnableRestorePrivilege() {
  if (g_setup.IsPlatform(PLAT_WIN9X)) return ERROR_SUCCESS;
  UniqueKernelHandle token;
  if (!Sys().OpenProcessToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put()))
    return static_cast<LONG>(Sys().GetLastError());
  Luid restore;
  if (!Sys().LookupPrivilegeValueW(nullptr, u"SeRestorePrivilege", &restore) ||
      !Sys().AdjustTokenPrivileges(token.get(), restore, SE_PRIVILEGE_ENABLED))
    return static_cast<LONG>(Sys().GetLastError());
  return ERROR_SUCCESS;
}

}  // namespace zp
