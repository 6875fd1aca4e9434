// The end of a run: no restart, a Yes/No restart question, or an immediate restart.
#pragma once

namespace zp {

// True when something of the product goes only with the next restart: a file or folder
// scheduled for deletion, a service or driver that the service manager still holds after its
// deletion, or the product's setup library asked for a restart. Never in a preview.
bool RestartNeeded();

// Ends a run as `offerRestart`, "/forcerestart" and the run mode decide. A silent run with
// "/forcerestart" also restarts when the removal `completed` and RestartNeeded(), unless
// "/noreboot" was given. Records in g_run.restartStarted whether Windows took the restart.
void ShowResults(bool completed = true);

}  // namespace zp
