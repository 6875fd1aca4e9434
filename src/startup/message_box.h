// Every message box of the program goes through ShowMessageBox, which knows the run mode: a
// run that nobody can answer shows none.
#pragma once

#include <string_view>

#include "platform/types.h"

namespace zp {

// Which runs show a box. A box of a removal step is not shown in a very silent run, where a
// question counts as Yes; the other boxes appear in every run mode.
enum class BoxScope { EveryRun, Step };

// True in a run that shows no box at all: "/suppressmsgboxes" with "/silent" or "/verysilent".
bool MessageBoxesSuppressed();

// MessageBoxW(owner, text, caption, type) unless the run shows no such box. Then nothing
// appears: a question (a box with more than an OK button) takes `unattendedAnswer`, the answer
// that loses nothing, and is logged with it; any other box (a warning, an error, a notice) is
// written to the log at LOG_MIN with its text and gives IDOK.
int ShowMessageBox(HWND owner, std::u16string_view text, std::u16string_view caption, UINT type,
                   int unattendedAnswer, BoxScope scope = BoxScope::EveryRun);

}  // namespace zp
