// The network management console's sequence: its services and shortcuts, its database and
// report engine (legacy_steps.cpp), its keys and folder.
#include <string_view>

#include "catalogue/catalogue.h"
#include "engine/legacy_steps.h"
#include "engine/removal_run.h"
#include "engine/sequences.h"
#include "engine/steps.h"
#include "platform/constants.h"
#include "resource_ids.h"
#include "setup/setup_globals.h"
#include "startup/strings.h"
#include "toolkit/files.h"
#include "toolkit/registry.h"
#include "toolkit/restart_list.h"
#include "toolkit/services.h"

namespace zp {
namespace {

// The console's two services, handled in this order: each is stopped when it runs, then deleted.
constexpr std::u16string_view kServices[] = {u"ostrel! Management Server", u"zorHTTPMirror"};

}  // namespace

bool RemoveNetworkManager() {
  AppendProgress(u"");
  // Read before anything is deleted, while the services still exist, and handed to the database
  // removal that follows them.
  const DbSettings settings = ReadDbSettings();
  for (std::u16string_view service : kServices) {
    if (IsServiceRunning(service)) StopService(service);
    RemoveService(service);
  }
  RemoveManagementDatabase(settings);
  AppendProgress(LoadText(IDS_PROGRESS_SERVICE));
  DeleteProgramsFolder(u"ostrel! Management Tools");
  DeleteDesktopFile(u"ZDNM Console.lnk");
  AppendProgress(LoadText(IDS_PROGRESS_EXPLORER));
  // Only on a server platform that is also of the NT line; both tests must hold.
  if (g_setup.IsPlatform(PLAT_SERVER) && g_setup.IsPlatform(PLAT_NT)) RestoreServerOplocks();
  DeleteRegTree(HKEY_CURRENT_USER, g_product.productRegistryKey);
  DeleteRegTree(HKEY_LOCAL_MACHINE, g_product.productRegistryKey);
  RemoveCrystalReportsComponents();
  AppendProgress(LoadText(IDS_PROGRESS_REGISTRY));
  RemoveSideProductFolder();
  DeleteRegTree(HKEY_LOCAL_MACHINE,
                u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ostrel!MGM");
  AppendProgress(LoadText(IDS_PROGRESS_DONE));
  // Comes last, after every deletion above that may have been put off to the next restart.
  CommitRestartOperations();
  // Always true, whatever the steps met on the way.
  return true;
}

}  // namespace zp
