#include "startup/forced_uninstall.h"

#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/detection.h"
#include "platform/owners.h"
#include "platform/platform.h"
#include "setup/log.h"
#include "setup/setup_globals.h"
#include "startup/results.h"
#include "startup/run_settings.h"
#include "toolkit/code_paths.h"
#include "toolkit/processes.h"

namespace zp {
namespace {
constexpr unsigned long kRestartRequested = 0x20000000;
}

bool RunForcedUninstall() {
  DetectInstallLocation(u"qv_pro");
  std::u16string path = g_product.productFolder;
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  path = path.empty() ? std::u16string(u"Setup\\Tavlink.dll") : path + u"\\Setup\\Tavlink.dll";

  // Only from the product folder: without one, "Setup\Tavlink.dll" would be looked for along
  // the search path.
  UniqueModule library(LoadProductLibrary(path));
  if (!library) return false;
  if (auto uninstall = LibraryExport<TavlinkUninstallProgram>(library, "tavlinkUninstallProgram")) {
    struct Call {
      TavlinkUninstallProgram uninstall;
      unsigned long result;
    } call{uninstall, 0};
    // The product's own code: a crash inside it must not end the run.
    DWORD exception = 0;
    bool returned = Sys().CallGuarded(
        [](void* context) {
          auto* c = static_cast<Call*>(context);
          c->uninstall(0, 0, 1, &c->result);
        },
        &call, &exception);
    if (!returned)
      g_log.Print(LOG_MIN, CAT_SYSTEM, u"Exception 0x%08X in %s", exception,
                  u"tavlinkUninstallProgram");
    else if (call.result == kRestartRequested)
      g_setup.offerRestart = g_run.restartRequested = true;
  }
  library.reset();
  ShowResults();
  return true;
}

}  // namespace zp
