/*
 * Builds the help text from two fixed tables and the catalogue's display list, and shows it as one
 * information box. AppendLines formats the option and exit-code tables the same way. Between them,
 * each product id is listed once with all its display names. ShowHelp leaves the choice between
 * box and log to ShowMessageBox.
 */
#include "startup/help.h"

#include <span>
#include <string_view>

#include "catalogue/catalogue.h"
#include "platform/constants.h"
#include "platform/platform.h"
#include "startup/message_box.h"

namespace zp {
namespace {

struct Line {
  std::u16string_view usage;
  std::u16string_view effect;
};

// Printed in this order, each usage as given with a leading slash, though a dash works too.
constexpr Line kOptions[] = {
    {u"/silent", u"no dialog; questions are still shown; no restart is offered"},
    {u"/verysilent", u"no dialog; the removal's questions count as Yes"},
    {u"/suppressmsgboxes",
     u"with /silent or /verysilent: no box at all; each question takes the answer that loses "
     u"nothing, each warning goes to the log"},
    {u"/nosafemode", u"no Safe Mode question: the removal runs in the running Windows"},
    {u"/noreboot", u"no restart question at the end, and never a restart"},
    {u"/forcerestart",
     u"restart at the end without asking: when a restart is offered, or in a silent run when the "
     u"removal needs one to finish"},
    {u"/forceuninstallpro", u"hand the generation-4 product to its own setup library"},
    {u"/prod <productId>", u"the product to remove in a silent run (auto: the one installed)"},
    {u"/log <file>", u"append the run's whole log to the file"},
    {u"/preview", u"list what the removal would change and change nothing (silent: needs /log)"},
    {u"/? or /help", u"show this text"},
};

// These codes and meanings are kept by hand in step with the kExit constants of entry.h; 87 stands
// for two cases.
constexpr Line kExitCodes[] = {
    {u"0", u"done (a silent removal: removed, no restart needed)"},
    {u"1", u"refused: the product's self-protection is active"},
    {u"2", u"a silent removal failed"},
    {u"87", u"a silent run without a productId of the catalogue, or a silent /preview without /log"},
    {u"1605", u"/prod auto found no product installed; nothing was removed"},
    {u"1641", u"removed; the program started the restart that finishes it"},
    {u"3010", u"removed; a restart is needed to finish"},
};

// Each line reads two spaces, the usage, " - ", the effect and a newline.
void AppendLines(std::u16string& text, std::span<const Line> lines) {
  for (const Line& line : lines)
    text.append(u"  ").append(line.usage).append(u" - ").append(line.effect).append(u"\n");
}

}  // namespace

std::u16string HelpText() {
  std::u16string text = u"zorPurge [options]\n\nOptions (they may start with - or /):\n";
  AppendLines(text, kOptions);

  // Each productId once, with the products it removes, in the catalogue's order.
  text += u"\nProduct ids:\n";
  const std::span<const CatalogueEntry> list = DisplayList();
  for (size_t i = 0; i < list.size(); ++i) {
    bool listed = false;
    // An id met at an earlier index was already printed with all its names: entries A (id x), B
    // (id y) and C (id x) give "x - A; C" and "y - B".
    for (size_t j = 0; j < i; ++j) listed = listed || list[j].productId == list[i].productId;
    if (listed) continue;
    text.append(u"  ").append(list[i].productId).append(u" - ");
    for (size_t j = i; j < list.size(); ++j) {
      if (list[j].productId != list[i].productId) continue;
      text.append(j == i ? u"" : u"; ").append(list[j].displayName);
    }
    text += u"\n";
  }
  // The auto line is appended after the catalogue ids; it is not an entry of the catalogue.
  text += u"  auto - the first of these that is installed (silent runs)\n";

  text += u"\nExit codes:\n";
  AppendLines(text, kExitCodes);
  return text;
}

void ShowHelp() {
  const std::u16string text = HelpText();
  // MB_OK makes it a notice, so a run that shows no box logs the text and gets IDOK.
  ShowMessageBox(nullptr, text, u"zorPurge", MB_OK | MB_ICONINFORMATION, IDOK);
}

}  // namespace zp
