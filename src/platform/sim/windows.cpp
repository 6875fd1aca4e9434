// The simulated windows: message boxes answered from a script and recorded, the program's dialog
// played from the test's script of user actions, dialog controls with their text, items and
// enabled state, the folder picker, and the top-level windows of other programs.
#include <algorithm>

#include "platform/sim/impl.h"

namespace zp::sim {

namespace {

// Stands in for the window calls: every answer comes from queues the test fills through the
// Machine methods at the end of this file, and every call is recorded in m_.windows for the test
// to read back. Handles are plain counters from Machine::AddDialog and AddControl, so a handle is
// a control exactly when it is a key of m_.windows.controls.
class SimWindows final : public Windows {
 public:
  // Only a reference is kept, so the Machine::Impl must outlive this object.
  explicit SimWindows(Machine::Impl& m) : m_(m) {}
  // Answers are taken first in, first out: with 6 then 7 queued, the first box returns 6, the
  // second 7 and a third 0. Each call is recorded with the answer it got, whether or not one was
  // queued.
  int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type) override {
    // An unscripted box is answered 0, as a MessageBoxW that could not be shown.
    int answer = 0;
    if (!m_.windows.answers.empty()) {
      answer = m_.windows.answers.front();
      m_.windows.answers.pop_front();
    }
    m_.windows.messageBoxes.push_back(
        MessageBoxCall{owner, Text(text), Text(caption), type, answer});
    return answer;
  }
  // Runs the whole dialog synchronously: it creates the dialog and its controls, sends
  // WM_INITDIALOG, plays the queued script against the dialog procedure, then closes the dialog.
  // Any other template, or a template given by name, fails with -1.
  INT_PTR DialogBoxParamW(HMODULE, const char16_t* templateName, HWND, DialogProc procedure,
                          LPARAM parameter) override {
    // Template 102, the program's one dialog, with its controls.
    if (!IsIntResource(templateName) || reinterpret_cast<std::uintptr_t>(templateName) != 102) {
      m_.lastError = ERROR_RESOURCE_NAME_NOT_FOUND;
      return -1;
    }
    // The dialog takes the next handle and each control the one after it, in the order listed.
    HWND dialog = m_.machine.AddDialog();
    for (int id : {1005, 1004, 1008, 1000, 1003, 8, 1006, 1007}) m_.machine.AddControl(dialog, id);
    // Registered before WM_INITDIALOG so that EndDialog and SendMessageW called from inside the
    // procedure already find the dialog.
    m_.windows.dialogs[reinterpret_cast<std::uintptr_t>(dialog)] = WindowState::Dialog{procedure};
    m_.windows.lastDialog = dialog;
    WindowState::Dialog& state = m_.windows.dialogs[reinterpret_cast<std::uintptr_t>(dialog)];
    procedure(dialog, WM_INITDIALOG, 0, parameter);
    // The script is taken out and the member cleared, so each script is played by one dialog only;
    // the clear leaves the moved-from vector empty whatever state the move left it in.
    std::vector<DialogAction> script = std::move(m_.windows.dialogScript);
    m_.windows.dialogScript.clear();
    for (const DialogAction& action : script) {
      // Once the procedure has called EndDialog, the rest of the script is dropped.
      if (state.ended) break;
      // A script id with no control leaves target null, and GetDlgItem sets the last error to
      // 1421.
      HWND control = GetDlgItem(dialog, action.id);
      WindowState::Control* target = control ? ControlOf(control) : nullptr;
      switch (action.kind) {
        // As for a user, a selection in a missing or disabled control does nothing. Otherwise the
        // selection is set first and then reported as CBN_SELCHANGE, with the code in the high
        // word and the id in the low word: for id 1005 wParam is (1 << 16) | 1005.
        case DialogAction::Select:
          if (target == nullptr || !target->enabled) break;
          SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(action.index), 0);
          procedure(dialog, WM_COMMAND, (CBN_SELCHANGE << 16) | static_cast<WPARAM>(action.id),
                    reinterpret_cast<LPARAM>(control));
          break;
        // Typing sets the text directly and sends the procedure no notification.
        case DialogAction::Type:
          if (target != nullptr && target->enabled) target->text = action.text;
          break;
        // BN_CLICKED is 0, so for a press wParam is just the id, 8 for the control with id 8.
        case DialogAction::Press:
          if (target == nullptr || !target->enabled) break;
          procedure(dialog, WM_COMMAND, (BN_CLICKED << 16) | static_cast<WPARAM>(action.id),
                    reinterpret_cast<LPARAM>(control));
          break;
        // Close reaches the procedure whatever state the controls are in.
        case DialogAction::Close: procedure(dialog, WM_CLOSE, 0, 0); break;
      }
    }
    if (!state.ended) procedure(dialog, WM_CLOSE, 0, 0);  // the user closes the window
    // A procedure that never calls EndDialog, even on the final WM_CLOSE, makes the call return
    // -1.
    return state.ended ? state.result : -1;
  }
  // Only marks the dialog ended; the script loop in DialogBoxParamW checks the mark before each
  // action. An unknown handle returns FALSE.
  BOOL EndDialog(HWND dialog, INT_PTR result) override {
    auto it = m_.windows.dialogs.find(reinterpret_cast<std::uintptr_t>(dialog));
    if (it == m_.windows.dialogs.end()) return FALSE;
    it->second.ended = true;
    it->second.result = result;
    return TRUE;
  }
  // Returns TRUE when the control was disabled before, as Windows does. Only controls can be
  // enabled or disabled; a dialog handle fails through ControlOf.
  BOOL EnableWindow(HWND window, BOOL enable) override {
    WindowState::Control* control = ControlOf(window);
    if (control == nullptr) return FALSE;
    bool wasDisabled = !control->enabled;
    control->enabled = enable != FALSE;
    return wasDisabled ? TRUE : FALSE;
  }
  // Nothing is loaded; the handle encodes the resource number, 0x30000 plus it for an icon and
  // 0x40000 plus it for a cursor, so IntResource(5) as a cursor gives 0x40005.
  HICON LoadIconW(HMODULE, const char16_t* name) override {
    return reinterpret_cast<HICON>(0x30000 + reinterpret_cast<std::uintptr_t>(name));
  }
  HCURSOR LoadCursorW(HMODULE, const char16_t* name) override {
    return reinterpret_cast<HCURSOR>(0x40000 + reinterpret_cast<std::uintptr_t>(name));
  }
  // Records the cursor by undoing LoadCursorW's offset, so 0x40005 is recorded as 5 and the test
  // reads resource numbers in the order they were set. The previous cursor starts as null.
  HCURSOR SetCursor(HCURSOR cursor) override {
    HCURSOR previous = current_;
    current_ = cursor;
    m_.windows.cursors.push_back(
        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(cursor) - 0x40000));
    return previous;
  }
  // The call is recorded before the callback runs so that the BFFM messages it sends land on
  // pickers.back(). The picker gets a window of its own with one control of id 0; the callback's
  // SetWindowTextW on that control is read back as the picker's caption.
  void* SHBrowseForFolderW(HWND owner, const char16_t* title, UINT, BrowseCallback callback,
                           LPARAM data, char16_t* displayName) override {
    m_.windows.pickers.push_back(FolderPickerCall{owner, Text(title), {}, {}, false});
    HWND picker = m_.machine.AddDialog();
    m_.machine.AddControl(picker, 0);  // the picker window itself, for its caption
    HWND self = GetDlgItem(picker, 0);
    if (callback) callback(self, BFFM_INITIALIZED, 0, data);
    m_.windows.pickers.back().caption = ControlOf(self)->text;
    std::optional<std::u16string> answer;
    // Answers are consumed first in, first out; an empty queue or a queued nullopt means the user
    // cancelled, and then no selection is reported and no item list is made.
    if (!m_.windows.pickerAnswers.empty()) {
      answer = m_.windows.pickerAnswers.front();
      m_.windows.pickerAnswers.pop_front();
    }
    if (!answer) return nullptr;
    // Item lists take ids in steps of 0x10 from their own counter; each stays in itemLists, and is
    // counted by OpenItemLists, until CoTaskMemFree releases it.
    std::uintptr_t item = m_.windows.nextItemList += 0x10;
    m_.windows.itemLists[item] = *answer;
    if (callback) callback(self, BFFM_SELCHANGED, static_cast<LPARAM>(item), data);
    // The display name is the text after the last backslash, cut to 259 characters so it fits 260
    // with its terminator: u"C:\\Data\\Saves" gives u"Saves". Without a backslash npos + 1 wraps
    // to 0 and the whole path is used.
    std::u16string name = answer->substr(answer->find_last_of(u'\\') + 1).substr(0, 259);
    std::copy(name.begin(), name.end(), displayName);
    displayName[name.size()] = 0;
    return reinterpret_cast<void*>(item);
  }
  // An unknown item, or a path of 260 characters or more, fails and leaves the buffer untouched;
  // 259 characters fit with the terminator.
  BOOL SHGetPathFromIDListW(const void* item, char16_t* path) override {
    auto it = m_.windows.itemLists.find(reinterpret_cast<std::uintptr_t>(item));
    if (it == m_.windows.itemLists.end() || it->second.size() >= 260) return FALSE;
    std::copy(it->second.begin(), it->second.end(), path);
    path[it->second.size()] = 0;
    return TRUE;
  }
  // Memory that FreeCoTaskMemory does not claim is taken as an item list id; erasing an unknown id
  // changes nothing.
  void CoTaskMemFree(void* memory) override {
    if (m_.FreeCoTaskMemory(memory)) return;
    m_.windows.itemLists.erase(reinterpret_cast<std::uintptr_t>(memory));
  }
  // The class name is matched without regard to case and the title exactly; a null argument
  // matches any. Windows are searched in the order AddWindow added them and the first match wins.
  HWND FindWindowW(const char16_t* className, const char16_t* windowName) override {
    for (const WindowState::TopWindow& window : m_.windows.topWindows)
      if ((className == nullptr || Upper(window.className) == Upper(className)) &&
          (windowName == nullptr || window.title == windowName))
        return window.handle;
    m_.lastError = ERROR_SUCCESS;  // Windows reports no error for a window that is not there
    return nullptr;
  }
  // Messages are only recorded, never delivered; only handles from AddWindow are accepted.
  BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    for (const WindowState::TopWindow& top : m_.windows.topWindows)
      if (top.handle == window) {
        m_.windows.posted.push_back({window, message, wParam, lParam});
        return TRUE;
      }
    m_.lastError = 1400;  // ERROR_INVALID_WINDOW_HANDLE
    return FALSE;
  }
  // A linear search over the controls of every dialog; the first control with this dialog and id
  // wins.
  HWND GetDlgItem(HWND dialog, int id) override {
    for (const auto& [handle, control] : m_.windows.controls)
      if (control.dialog == dialog && control.id == id) return reinterpret_cast<HWND>(handle);
    m_.lastError = 1421;  // ERROR_CONTROL_ID_NOT_FOUND
    return nullptr;
  }
  // The text is cut to fit with its terminator: with chars 4 and text u"abcdef" the buffer gets
  // u"abc" and 3 is returned. With chars of 0 or less nothing is written.
  int GetWindowTextW(HWND window, char16_t* buffer, int chars) override {
    WindowState::Control* control = ControlOf(window);
    if (control == nullptr || chars <= 0) return 0;
    size_t count = std::min(control->text.size(), static_cast<size_t>(chars - 1));
    std::copy_n(control->text.begin(), count, buffer);
    buffer[count] = 0;
    return static_cast<int>(count);
  }
  BOOL SetWindowTextW(HWND window, const char16_t* text) override {
    WindowState::Control* control = ControlOf(window);
    if (control == nullptr) return FALSE;
    control->text = Text(text);
    return TRUE;
  }
  // A dialog handle gets WM_SETICON recorded per dialog and every other message passed to its
  // procedure. A control handle gets the combo box messages below; an unknown handle answers 0
  // with the last error set by ControlOf.
  LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    auto dialog = m_.windows.dialogs.find(reinterpret_cast<std::uintptr_t>(window));
    if (dialog != m_.windows.dialogs.end()) {
      if (message == WM_SETICON) {
        m_.windows.icons[dialog->first].emplace_back(wParam, lParam);
        return 0;
      }
      return dialog->second.procedure(window, message, wParam, lParam);
    }
    WindowState::Control* control = ControlOf(window);
    if (control == nullptr) return 0;
    auto& items = control->items;
    // wParam is read as an unsigned index, so a WPARAM of -1 becomes the largest size_t and falls
    // out of range below.
    auto index = static_cast<size_t>(wParam);
    switch (message) {
      // Items are appended unsorted and the new index is returned: the third item added returns 2.
      case CB_ADDSTRING:
        items.push_back(Text(reinterpret_cast<const char16_t*>(lParam)));
        return static_cast<LRESULT>(items.size() - 1);
      case CB_GETCOUNT: return static_cast<LRESULT>(items.size());
      case CB_GETCURSEL: return control->selection;
      // Items and selection are cleared, but the control's text is kept.
      case CB_RESETCONTENT:
        items.clear();
        control->selection = -1;
        return 0;
      case CB_SETCURSEL:
        // Any out-of-range index, -1 included, clears both the selection and the text and answers
        // CB_ERR.
        if (index >= items.size()) {
          control->selection = -1;
          control->text.clear();
          return CB_ERR;
        }
        control->selection = static_cast<int>(index);
        control->text = items[index];  // a drop-down list's text is its selected entry
        return control->selection;
      // Picker messages act on the latest recorded picker, whichever control they are sent to;
      // lParam is read as the path string.
      case BFFM_SETSELECTIONW:
        if (!m_.windows.pickers.empty())
          m_.windows.pickers.back().selection = Text(reinterpret_cast<const char16_t*>(lParam));
        return 0;
      case BFFM_ENABLEOK:
        if (!m_.windows.pickers.empty()) m_.windows.pickers.back().okEnabled = lParam != 0;
        return 0;
      case CB_GETLBTEXTLEN:
        return index < items.size() ? static_cast<LRESULT>(items[index].size()) : CB_ERR;
      // The caller's buffer must hold the length given by CB_GETLBTEXTLEN plus one for the
      // terminator.
      case CB_GETLBTEXT: {
        if (index >= items.size()) return CB_ERR;
        auto* out = reinterpret_cast<char16_t*>(lParam);
        std::copy(items[index].begin(), items[index].end(), out);
        out[items[index].size()] = 0;
        return static_cast<LRESULT>(items[index].size());
      }
      default: return 0;
    }
  }

 private:
  // Cursor state belongs to this object, not to Machine::Impl.
  HCURSOR current_ = nullptr;

  // Looks a handle up among the controls only and sets the last error on a miss, so every caller
  // that gets null has an error set.
  WindowState::Control* ControlOf(HWND window) {
    auto it = m_.windows.controls.find(reinterpret_cast<std::uintptr_t>(window));
    if (it == m_.windows.controls.end()) {
      m_.lastError = ERROR_INVALID_HANDLE;  // ERROR_INVALID_WINDOW_HANDLE on Windows
      return nullptr;
    }
    return &it->second;
  }

 public:

 private:
  Machine::Impl& m_;
};

// The same search as GetDlgItem, but it leaves the last error alone, so the test's queries do not
// disturb what the code under test sees.
const WindowState::Control* FindControl(const Machine::Impl& impl, HWND dialog, int id) {
  for (const auto& [handle, control] : impl.windows.controls)
    if (control.dialog == dialog && control.id == id) return &control;
  return nullptr;
}

}  // namespace

std::unique_ptr<Windows> MakeWindows(Machine::Impl& impl) {
  return std::make_unique<SimWindows>(impl);
}

// ---- the test's view

const std::vector<MessageBoxCall>& Machine::messageBoxes() const {
  return impl_->windows.messageBoxes;
}

// Appended after any answers still queued; MessageBoxW consumes them in order.
void Machine::AnswerMessageBoxes(std::initializer_list<int> answers) {
  impl_->windows.answers.insert(impl_->windows.answers.end(), answers.begin(), answers.end());
}

// Dialogs, controls and top-level windows share one rising counter, so no two handles are equal. A
// handle from AddDialog is not a dialog for SendMessageW or EndDialog until DialogBoxParamW
// registers it.
HWND Machine::AddDialog() {
  impl_->windows.nextWindow += 0x10;
  return reinterpret_cast<HWND>(impl_->windows.nextWindow);
}

// A new control is enabled and has no text, no items and selection -1.
void Machine::AddControl(HWND dialog, int id) {
  impl_->windows.nextWindow += 0x10;
  impl_->windows.controls[impl_->windows.nextWindow] =
      WindowState::Control{dialog, id, {}, {}, -1, true};
}

// Replaces any script not yet played; the next DialogBoxParamW consumes it.
void Machine::ScriptDialog(std::vector<DialogAction> actions) {
  impl_->windows.dialogScript = std::move(actions);
}

// A nullopt queues a cancelled picker.
void Machine::AnswerFolderPicker(std::optional<std::u16string> folder) {
  impl_->windows.pickerAnswers.push_back(std::move(folder));
}

// Controls stay in the map after the dialog returns, so this handle still serves the control
// queries below.
HWND Machine::LastDialog() const { return impl_->windows.lastDialog; }

// A copy, empty for a window that never got WM_SETICON.
std::vector<std::pair<WPARAM, LPARAM>> Machine::IconsSet(HWND window) const {
  auto it = impl_->windows.icons.find(reinterpret_cast<std::uintptr_t>(window));
  return it == impl_->windows.icons.end() ? std::vector<std::pair<WPARAM, LPARAM>>() : it->second;
}

const std::vector<FolderPickerCall>& Machine::folderPickers() const {
  return impl_->windows.pickers;
}
const std::vector<unsigned>& Machine::cursors() const { return impl_->windows.cursors; }
// Counts the item lists SHBrowseForFolderW returned that have not been given to CoTaskMemFree.
int Machine::OpenItemLists() const { return static_cast<int>(impl_->windows.itemLists.size()); }

bool Machine::ControlEnabled(HWND dialog, int id) const {
  const WindowState::Control* control = FindControl(*impl_, dialog, id);
  return control != nullptr && control->enabled;
}

std::u16string Machine::ControlText(HWND dialog, int id) const {
  const WindowState::Control* control = FindControl(*impl_, dialog, id);
  return control ? control->text : std::u16string();
}

// An unknown dialog or id is ignored.
void Machine::SetControlText(HWND dialog, int id, std::u16string_view text) {
  if (auto* control = const_cast<WindowState::Control*>(FindControl(*impl_, dialog, id)))
    control->text = text;
}

std::vector<std::u16string> Machine::ControlItems(HWND dialog, int id) const {
  const WindowState::Control* control = FindControl(*impl_, dialog, id);
  return control ? control->items : std::vector<std::u16string>();
}

int Machine::ControlSelection(HWND dialog, int id) const {
  const WindowState::Control* control = FindControl(*impl_, dialog, id);
  return control ? control->selection : -1;
}

// Top-level windows step the shared counter by 4 rather than 0x10: with the counter at 0x20 this
// window is 0x24 and the next AddDialog gives 0x34.
HWND Machine::AddWindow(std::u16string_view className, std::u16string_view title) {
  auto handle = reinterpret_cast<HWND>(impl_->windows.nextWindow += 4);
  impl_->windows.topWindows.push_back({std::u16string(className), std::u16string(title), handle});
  return handle;
}

const std::vector<PostedMessage>& Machine::postedMessages() const { return impl_->windows.posted; }

}  // namespace zp::sim
