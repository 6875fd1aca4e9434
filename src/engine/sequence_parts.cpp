/*
 * Small helpers shared by the removal sequences: a progress line taken from a string resource, a
 * failure box that also withdraws the restart, and the Security Center cleanup, which runs inside
 * its own COM initialization.
 */
#include "engine/sequence_parts.h"

#include <string>

#include "engine/removal_run.h"
#include "platform/constants.h"
#include "platform/platform.h"
#include "resource_ids.h"
#include "setup/setup_globals.h"
#include "startup/message_box.h"
#include "startup/strings.h"
#include "toolkit/security_center.h"

namespace zp {

void AppendProgressLine(UINT id) { AppendProgress(LoadText(id)); }

void ReportRemovalFailure() {
  const std::u16string failure = LoadText(IDS_FAILURE);
  ShowMessageBox(nullptr, failure, u"zorPurge", MB_OK, IDOK);
  // Cleared after the box is shown, so no restart is offered once the removal has failed.
  g_setup.offerRestart = false;
}

void RemoveSecurityCenterRegistrations(bool withFirewall) {
  // The Security Center knows Windows XP and later.
  const OsVersionInfo& os = g_setup.osVersion;
  // Example: version 5.0 returns here (major 5, minor 0); 5.1 goes on, and so does 6.0, because
  // its major is above 5.
  if (os.majorVersion < 5 || (os.majorVersion == 5 && os.minorVersion < 1)) return;
  Sys().CoInitialize();
  RemoveScAntiVirusProduct();
  RemoveScAntiSpywareProduct();
  if (withFirewall) RemoveScFirewallProduct();
  Sys().CoUninitialize();
}

}  // namespace zp
