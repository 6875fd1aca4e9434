/*
 * Routes every box through one check of the run mode: the box is either shown with MessageBoxW, or
 * answered and logged without appearing.
 */
#include "startup/message_box.h"

#include <string>

#include "platform/constants.h"
#include "platform/platform.h"
#include "setup/log.h"
#include "setup/setup_globals.h"
#include "startup/run_settings.h"

namespace zp {

bool MessageBoxesSuppressed() { return g_run.suppressMsgBoxes && g_setup.silentLevel != 0; }

int ShowMessageBox(HWND owner, std::u16string_view text, std::u16string_view caption, UINT type,
                   int unattendedAnswer, BoxScope scope) {
  const std::u16string message(text), title(caption);
  // A Step box in a very silent run is skipped even without /suppressmsgboxes.
  const bool verySilentStep = scope == BoxScope::Step && g_setup.silentLevel == 3;
  if (!verySilentStep && !MessageBoxesSuppressed())
    return Ui().MessageBoxW(owner, message.c_str(), caption.empty() ? nullptr : title.c_str(),
                            type);

  if ((type & MB_TYPEMASK) == MB_OK) {
    g_log.Print(LOG_MIN, CAT_GENERAL, u"Message not shown: %s", message);
    return IDOK;
  }
  // Such a skipped step answers Yes, whatever unattendedAnswer says.
  const int answer = verySilentStep ? IDYES : unattendedAnswer;
  g_log.Print(LOG_MIN, CAT_GENERAL, u"Question not shown, answered %s: %s",
              answer == IDYES ? u"Yes" : u"No", message);
  return answer;
}

}  // namespace zp
