// What the products put into the shell for the user (context menu, program groups, desktop
// shortcuts, autostart), and the products' own registry keys, whose removal gates the program
// files.
#include <string>

#include "catalogue/catalogue.h"
#include "engine/steps.h"
#include "platform/constants.h"
#include "platform/owners.h"
#include "setup/paths.h"
#include "startup/run_settings.h"
#include "toolkit/files.h"
#include "toolkit/registry.h"
#include "toolkit/shell_registrations.h"

namespace zp {
namespace {

// One edition's group under the programs folder and its desktop shortcut; RemoveShortcuts walks
// the table twice, once for each field.
struct Edition {
  std::u16string_view programGroup;
  std::u16string_view desktopShortcut;
};

// Seventeen editions; each shortcut's name is its group's name with ".lnk" added.
constexpr Edition kEditions[] = {
    {u"ostrel! Free Antivirus", u"ostrel! Free Antivirus.lnk"},
    {u"ostrel! Pro Antivirus", u"ostrel! Pro Antivirus.lnk"},
    {u"ostrel! Premier", u"ostrel! Premier.lnk"},
    {u"ostrel! Internet Security", u"ostrel! Internet Security.lnk"},
    {u"ostrel! Endpoint Protection", u"ostrel! Endpoint Protection.lnk"},
    {u"ostrel! Endpoint Protection Plus", u"ostrel! Endpoint Protection Plus.lnk"},
    {u"ostrel! File Server Security", u"ostrel! File Server Security.lnk"},
    {u"ostrel! Email Server Security", u"ostrel! Email Server Security.lnk"},
    {u"ostrel! Server Security", u"ostrel! Server Security.lnk"},
    {u"ostrel! Endpoint Protection Suite", u"ostrel! Endpoint Protection Suite.lnk"},
    {u"ostrel! Endpoint Protection Suite Plus", u"ostrel! Endpoint Protection Suite Plus.lnk"},
    {u"ostrel! Business Protection Plus", u"ostrel! Business Protection Plus.lnk"},
    {u"ostrel! File Server Antivirus", u"ostrel! File Server Antivirus.lnk"},
    {u"ostrel! Email Server Antivirus", u"ostrel! Email Server Antivirus.lnk"},
    {u"ostrel! Server Antivirus", u"ostrel! Server Antivirus.lnk"},
    {u"ostrel! Server Business Protection", u"ostrel! Server Business Protection.lnk"},
    {u"ostrel! Server Business Protection Plus", u"ostrel! Server Business Protection Plus.lnk"},
};

// The autostart entries; RemoveShortcuts deletes two value names from it under both
// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
constexpr std::u16string_view kRunKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Explorer's per-user record of the licence file extension; kFixedKeys deletes it under
// HKEY_CURRENT_USER.
constexpr std::u16string_view kLicenseFileExts =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.ostrellic";

// A key deleted as a whole tree, together with the hive it lies under.
struct ProductKey {
  HKEY root;
  std::u16string_view path;
};

// The product's fixed keys, deleted in this order after the two keys of the detection.
const ProductKey kFixedKeys[] = {
    {HKEY_CURRENT_USER, kLicenseFileExts},
    {HKEY_CURRENT_USER, kLicenseFileExts},
    {HKEY_CURRENT_USER, u"SOFTWARE\\OSTREL Software\\Ostrel"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\ostrel"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\OSTREL Software\\Ostrel"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.ostrelconfig"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.ostrellic"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.ostrelvpn"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.ostrelsounds"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.ostreltheme"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\ostrelconfigfile"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\ostrellicfile"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\ostrelvpnfile"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\OstrelPersistentStorage"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\ostrelsoundsfile"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\ostrelthemefile"},
    {HKEY_LOCAL_MACHINE,
     u"SOFTWARE\\Classes\\AllFilesystemObjects\\shellex\\ContextMenuHandlers\\00ostrel"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\SystemCertificates\\ostrel! Mail Scanner Cache"},
    {HKEY_LOCAL_MACHINE,
     u"SOFTWARE\\Microsoft\\SystemCertificates\\ostrel! Mail Scanner Trusted"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Tracing\\ostrel_RASAPI32"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Tracing\\ostrel_RASMANCS"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OstrelUI.exe"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
                         u"ShellIconOverlayIdentifiers\\00ostrel"},
};

}  // namespace

// Deletes the tree, then checks the deletion by trying to reopen the key for reading: here, a
// failed open is the success.
LONG DeleteMainProductKey(std::u16string_view key) {
  if (key.empty()) return ERROR_SUCCESS;  // no key named: nothing is left behind
  DeleteRegTree(HKEY_LOCAL_MACHINE, key);
  // A preview deleted nothing: the key counts as gone, as the recorded deletion would leave it.
  if (g_run.preview) return ERROR_SUCCESS;
  // A copy that ends in a null, because the registry call takes a C string and a string_view need
  // not end in one.
  std::u16string path(key);
  UniqueRegKey probe;
  LONG opened = Reg().RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, probe.put());
  // Either not-found code means the key is gone, so both count as success.
  if (opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND) return ERROR_SUCCESS;
  // Examples: if the open succeeds, the key survived and ERROR_ACCESS_DENIED is returned; if the
  // open fails with some other error, that code is passed on unchanged.
  return opened == ERROR_SUCCESS ? ERROR_ACCESS_DENIED : opened;
}

// Each part runs whatever the earlier ones found, and no result is returned.
void RemoveShortcuts() {
  RemoveContextMenuHandler(u"ostrel");
  std::u16string programs;
  // The program groups are skipped when the programs folder can't be found or comes back empty,
  // but the desktop shortcuts and Run values below are still removed.
  if (GetProgramsFolder(&programs) == ERROR_SUCCESS && !programs.empty()) {
    for (const Edition& edition : kEditions)
      DeleteTree(PathJoin(programs, edition.programGroup), u"*.*", TreeDepth::FolderOnly,
                 DeleteWhen::Now);
  }
  for (const Edition& edition : kEditions) DeleteDesktopFile(edition.desktopShortcut);
  // Both hives for each of the two value names, which makes four deletions in all.
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    DeleteRegValue(root, kRunKey, u"ostrel5");
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    DeleteRegValue(root, kRunKey, u"ostrel");
}

// Deletes every key it knows of but reports only on the main product keys; a failed deletion of
// any other key does not show in the result.
LONG RemoveRegistryEntries() {
  RemoveAppPath(u"zohOstrel.exe", g_product.productFolder);
  // The main keys' HKEY_CURRENT_USER copies; their HKEY_LOCAL_MACHINE copies are deleted and
  // checked below.
  DeleteRegTree(HKEY_CURRENT_USER, g_product.gen5RegistryKey);
  DeleteRegTree(HKEY_CURRENT_USER, g_product.productRegistryKey);
  // Each key is deleted as a whole tree, in the table's order.
  for (const ProductKey& key : kFixedKeys) DeleteRegTree(key.root, key.path);
  DeleteRegValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Google\\No Drive Offer Until", u"OSTREL Software");
  DeleteRegTree(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Antivirus");

  const std::int32_t generation = g_product.detectedGeneration;
  LONG result = DeleteMainProductKey(g_product.gen5RegistryKey);
  // For generation 6 or 7 the main key's result replaces the gen5 key's, so a gen5 key left behind
  // goes unreported. Example: gen5 gone (0) but the main key still opens, so ERROR_ACCESS_DENIED
  // is returned. Every other generation returns the gen5 key's result alone.
  if (generation == 6 || generation == 7)
    result = DeleteMainProductKey(g_product.productRegistryKey);
  return result;
}

}  // namespace zp
