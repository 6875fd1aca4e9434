/*
 * Asks Windows to reboot with the call the running platform offers: ExitWindowsEx on the 9x
 * family, InitiateSystemShutdownW on NT4, InitiateSystemShutdownExW with a planned installation
 * reason on later NT, and ExitWindowsEx where the export looked for is absent. On NT the shutdown
 * privilege is enabled on the process token before the request and turned off again after it,
 * whatever the request's outcome.
 */
#include "toolkit/restart.h"

#include <string>

#include "platform/constants.h"
#include "platform/late_functions.h"
#include "platform/owners.h"
#include "platform/platform.h"
#include "setup/log.h"
#include "setup/setup_globals.h"
#include "startup/strings.h"

namespace zp {
namespace {

constexpr UINT kShutdownMessageId = 2818;  // no table defines it: the message stays empty

}  // namespace

bool RestartWindows() {
  g_log.Add(u"Restart windows", LOG_VRB, CAT_SYSTEM);
  bool started = false;
  // A platform that is neither 9x nor NT gets no request, and false comes back.
  const bool nt = g_setup.IsPlatform(PLAT_NT);
  UniqueKernelHandle token;
  Luid shutdown;
  bool privilege = false;
  // The request is made even when this step fails; privilege only records whether the privilege
  // must be dropped afterwards.
  if (nt && Sys().OpenProcessToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) {
    privilege = Sys().LookupPrivilegeValueW(nullptr, u"SeShutdownPrivilege", &shutdown) &&
                Sys().AdjustTokenPrivileges(token.get(), shutdown, SE_PRIVILEGE_ENABLED);
  }

  if (g_setup.IsPlatform(PLAT_WIN9X)) {
    started = Sys().ExitWindowsEx(EWX_REBOOT, 0) != FALSE;
  } else if (nt) {
    const std::u16string message = LoadText(kShutdownMessageId);
    if (g_setup.IsPlatform(PLAT_NT4)) {
      if (LateFunctionExists(u"advapi32.dll", "InitiateSystemShutdownW"))
        started = Sys().InitiateSystemShutdownW(nullptr, message.c_str(), 0, FALSE, TRUE) != FALSE;
      else
        started = Sys().ExitWindowsEx(EWX_REBOOT, 0) != FALSE;
    } else if (LateFunctionExists(u"advapi32.dll", "InitiateSystemShutdownExW")) {
      // Zero timeout, applications not forced closed, and TRUE for a restart rather than a
      // power-off; the NT4 call above passes the same.
      started = Sys().InitiateSystemShutdownExW(nullptr, message.c_str(), 0, FALSE, TRUE,
                                                SHTDN_REASON_FLAG_PLANNED |
                                                    SHTDN_REASON_MAJOR_APPLICATION |
                                                    SHTDN_REASON_MINOR_INSTALLATION) != FALSE;
      if (!started)
        g_log.Print(LOG_MIN, CAT_SYSTEM, u"pfnInitiateSystemShutdownEx returned 0x%08X",
                    Sys().GetLastError());
    } else {
      started = Sys().ExitWindowsEx(EWX_REBOOT, 0) != FALSE;
    }
  }

  if (privilege) Sys().AdjustTokenPrivileges(token.get(), shutdown, 0);
  return started;
}

}  // namespace zp
