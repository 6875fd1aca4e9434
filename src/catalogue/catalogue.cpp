/*
 * Holds the removable products as two fixed tables, one pairing display names with product ids and
 * one giving each id its folder and registry templates, plus the shared selection g_product.
 * Lookups walk the tables with an ASCII case-insensitive match. Both choosers walk the display
 * list in order, run detection for each entry and accept the first whose detection left a product
 * folder and, for the shared "ois" id, a generation matching the entry's name.
 * ChooseInstalledProduct resets g_product before each try; PreselectInstalledProduct does not, and
 * fills a combo box as it goes.
 */
#include "catalogue/catalogue.h"

#include <algorithm>
#include <iterator>

#include "catalogue/detection.h"
#include "platform/constants.h"
#include "platform/platform.h"
#include "setup/log.h"

namespace zp {

// Shared with detection, which fills it field by field; the choosers here either reset it or read
// it after each detection.
ProductSelection g_product;

namespace {

// The order is the order of preference: both choosers stop at the first entry that qualifies. Four
// names share the id "ois" and differ only in the generation digit that Qualifies compares.
constexpr CatalogueEntry kDisplayList[] = {
    {u"ostrel! 4 Home/Professional", u"qv_pro"},
    {u"ostrel! 4 Server Edition", u"qv_srv"},
    {u"VORK CD Manager", u"vork"},
    {u"ostrel! for Kerio", u"qv_ker"},
    {u"ostrel! PDA Edition", u"qv_pda_palm"},
    {u"ostrel! 32", u"qv_32"},
    {u"ostrel! Managed client", u"qv_net"},
    {u"ostrel! Distributed Network Manager", u"qv_mgm"},
    {u"ostrel! Windows Home Server Edition", u"qv_whs"},
    {u"ostrel! 5 Free/Pro/Internet Security", u"ois"},
    {u"ostrel! 6 Free/Pro/Internet Security", u"ois"},
    {u"ostrel! 7 Free/Pro/Internet Security", u"ois"},
    {u"ostrel! 8 Free/Pro/Internet Security", u"ois"},
    {u"ostrel! Business Protection (Plus)", u"obp"},
};

struct TemplateRow {
  std::u16string_view productId;
  ProductTemplates templates;
};

constexpr ProductTemplates kCurrent = {u"%PRGFILES%\\Keswin Software\\Ostrel5",
                                       u"Software\\Keswin Software\\Ostrel\\%s\\5.0",
                                       u"Software\\OSTREL Software\\Ostrel"};
constexpr ProductTemplates kGen4 = {u"%PRGFILES%\\Keswin Software\\Ostrel4",
                                    u"Software\\Keswin Software\\Ostrel\\%s\\4.0",
                                    u"Software\\Keswin Software\\Ostrel\\4.0"};

// TemplatesFor searches this table linearly and ignores case; an id not listed here gets no
// templates.
constexpr TemplateRow kTemplates[] = {
    {u"ois", kCurrent},
    {u"obp", kCurrent},
    {u"qv_pro", kGen4},
    {u"qv_srv", kGen4},
    {u"qv_net", kGen4},
    {u"qv_whs", kGen4},
    {u"vork",
     {u"%PRGFILES%\\Keswin Software\\VORK", u"Software\\Keswin Software\\Vork\\%s\\4.0",
      u"Software\\Keswin Software\\Vork\\4.0"}},
    {u"qv_ker",
     {u"%PRGFILES%\\Keswin Software\\Kerio\\Ostrel4", u"Software\\Keswin Software\\Ostrel\\%s\\4.0",
      u"Software\\Keswin Software\\Ostrel\\Kerio\\4.0"}},
    {u"qv_pda_palm",
     {u"%PRGFILES%\\Keswin Software\\ostrel! PDA Edition",
      u"Software\\Keswin Software\\PDA\\%s\\4.0", u"Software\\Keswin Software\\PDA\\4.0"}},
    {u"qv_32",
     {u"%PRGFILES%\\KESWIN Software\\OSTREL32", u"Software\\KESWIN Software\\OSTREL32",
      u"Software\\KESWIN Software\\OSTREL32"}},
    {u"qv_mgm",
     {u"%PRGFILES%\\Keswin Software\\Management Tools",
      u"Software\\Keswin Software\\Ostrel\\%s\\4.0",
      u"Software\\Keswin Software\\Ostrel\\qv_mgm\\4.0"}},
};

// Only ASCII letters are folded; every other character is compared as it is.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

// The generation digit of a current-generation display name ("ostrel! 7 ..."), or 0.
int GenerationOf(std::u16string_view displayName) {
  // The first digit character wins, so a name holding "10" would yield 1.
  for (char16_t c : displayName)
    if (c >= u'0' && c <= u'9') return c - u'0';
  return 0;
}

}  // namespace

bool SameText(std::u16string_view a, std::u16string_view b) {
  // The length check comes first, so a prefix never matches: "ois" against "oisx" is false without
  // comparing any characters.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return Lower(x) == Lower(y); });
}

std::span<const CatalogueEntry> DisplayList() { return kDisplayList; }

std::optional<std::u16string_view> DisplayNameToProductId(std::u16string_view displayName) {
  for (const CatalogueEntry& entry : kDisplayList)
    if (SameText(entry.displayName, displayName)) return entry.productId;
  return std::nullopt;
}

const ProductTemplates* TemplatesFor(std::u16string_view productId) {
  for (const TemplateRow& row : kTemplates)
    if (SameText(row.productId, productId)) return &row.templates;
  return nullptr;
}

namespace {

// Detection has just run for `entry`: whether the product it found is this entry's.
bool Qualifies(const CatalogueEntry& entry) {
  // An empty folder means no detection since the last reset found one.
  if (g_product.productFolder.empty()) return false;
  // The "ois" entries share one detection, so they also need the generation to agree: with
  // detectedGeneration 7, only the "ostrel! 7" row qualifies, and the 5, 6 and 8 rows are skipped.
  return entry.productId != u"ois" ||
         GenerationOf(entry.displayName) == g_product.detectedGeneration;
}

}  // namespace

const CatalogueEntry* ChooseInstalledProduct() {
  for (const CatalogueEntry& entry : kDisplayList) {
    // Reset before each detection because detection never clears a field; without the reset, a
    // folder found for an earlier entry would make this one qualify.
    g_product = ProductSelection();
    DetectInstallLocation(entry.productId);
    if (!Qualifies(entry)) continue;
    // Detection does not set productId, so the chosen entry's id is stored here.
    g_product.productId = entry.productId;
    if (entry.productId == u"ois")
      g_log.Print(LOG_MIN, CAT_GENERAL,
                  u"Product chosen: %s (%s): the installed version is of generation %d, in %s",
                  entry.displayName, entry.productId, g_product.detectedGeneration,
                  g_product.productFolder);
    else
      g_log.Print(LOG_MIN, CAT_GENERAL,
                  u"Product chosen: %s (%s): its registration names the folder %s",
                  entry.displayName, entry.productId, g_product.productFolder);
    return &entry;
  }
  // Cleared again so that the last entry's partial detection does not survive as a selection.
  g_product = ProductSelection();
  g_log.Print(LOG_MIN, CAT_GENERAL,
              u"Product chosen: none: detection finds no product of the catalogue installed");
  return nullptr;
}

int PreselectInstalledProduct(HWND dialog, int productListId) {
  HWND list = Ui().GetDlgItem(dialog, productListId);
  int selected = 0;
  for (size_t i = 0; i < std::size(kDisplayList); ++i) {
    const CatalogueEntry& entry = kDisplayList[i];
    // A copy, because a string_view need not end in a terminator and the combo box reads a C
    // string.
    std::u16string name(entry.displayName);
    Ui().SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    DetectInstallLocation(entry.productId);
    // Detection never empties the folder, so one found for an earlier entry still counts.
    if (Qualifies(entry)) {
      selected = static_cast<int>(i);
      // The list then holds only the entries up to and including this one.
      break;
    }
  }
  Ui().SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
  // Detection runs for the selected entry last, so what it writes to g_product and to the folder
  // field follows the other entries' runs. When nothing qualified, the loop ended on the last
  // entry and selected is 0.
  DetectInstallLocation(kDisplayList[selected].productId);
  return selected;
}

}  // namespace zp
