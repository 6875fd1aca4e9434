#include "startup/results.h"

#include <string>

#include "platform/constants.h"
#include "platform/platform.h"
#include "resource_ids.h"
#include "setup/setup_globals.h"
#include "startup/message_box.h"
#include "startup/run_settings.h"
#include "startup/strings.h"
#include "toolkit/restart.h"

namespace zp {

bool RestartNeeded() {
  if (g_run.preview) return false;
  return g_setup.RebootPending || g_setup.serviceDeletionPending || g_run.restartRequested;
}

void ShowResults(bool completed) {
  // A preview never restarts and never asks to.
  if (g_run.preview) return;
  // "/silent" and "/verysilent" take the restart offer away; a deployment that asks for the
  // restart still gets it when the removal needs one to finish.
  const bool silentRestart = g_setup.silentLevel != 0 && g_run.forceRestart && !g_run.noReboot &&
                             completed && RestartNeeded();
  if (!g_setup.offerRestart && !silentRestart) return;
  const std::u16string caption = LoadText(IDS_UNINSTALL_CAPTION, 32678);
  const std::u16string question = LoadText(IDS_RESTART_QUESTION);
  if (g_run.forceRestart && !g_run.noReboot) {
    g_run.restartStarted = RestartWindows();
    return;
  }
  if (g_setup.silentLevel == 3) return;
  if (ShowMessageBox(g_run.dialogWindow, question, caption, MB_YESNO | MB_ICONQUESTION, IDNO) ==
      IDYES)
    g_run.restartStarted = RestartWindows();
}

}  // namespace zp
