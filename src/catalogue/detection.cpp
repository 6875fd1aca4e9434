/*
 * Finds where a product is installed by reading its HKLM keys, then writes the results into the
 * shared g_product. DetectInstallLocation dispatches on the id: "obp" and "ois" read the
 * current-family keys and a generation taken from the version, and every other id goes through a
 * table of rules over the older keys. Each path collects a program folder and a data folder into
 * Candidates, falls back to the uninstall entry's InstallLocation when the folder is not usable,
 * and installs the id's templates. Only non-empty findings reach g_product, and an open dialog's
 * folder field is refreshed at the end.
 */
#include "catalogue/detection.h"

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/constants.h"
#include "platform/platform.h"
#include "resource_ids.h"
#include "startup/run_settings.h"
#include "toolkit/registry.h"

namespace zp {
namespace {

constexpr size_t kShortChars = 20;    // "Product" and "Version", terminator included
constexpr size_t kFolderChars = 260;  // folder values, terminator included

constexpr std::u16string_view kGen4Key = u"Software\\Keswin Software\\Ostrel\\4.0";
constexpr std::u16string_view kGen5Key = u"Software\\Keswin Software\\Ostrel\\5.0";
// Read by both the business and the consumer detection; its Product value tells them apart.
constexpr std::u16string_view kCurrentKey = u"Software\\Ostrel Software\\Ostrel";
// Ends in a backslash because CheckFolder appends the uninstall entry's name directly.
constexpr std::u16string_view kUninstall =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// One value of HKLM\subKey read into a buffer of `chars` characters. A value that does not fit
// with its terminator counts as missing: no text beyond the buffer is used.
std::u16string ReadValue(std::u16string_view subKey, std::u16string_view valueName,
                         size_t chars) {
  // Zero-filled so that the find below meets a terminator whenever the value is shorter than the
  // buffer.
  std::vector<char16_t> buffer(chars, u'\0');
  if (GetRegString(HKEY_LOCAL_MACHINE, subKey, valueName, buffer.data(),
                   static_cast<DWORD>(chars * sizeof(char16_t)), false) != ERROR_SUCCESS)
    return {};
  auto end = std::find(buffer.begin(), buffer.end(), u'\0');
  // No terminator inside the buffer means the value filled it completely, so it is treated as
  // missing.
  if (end == buffer.end()) return {};
  return std::u16string(buffer.begin(), end);
}

// The leading decimal number of a version text, as wcstol with base 10 reads it.
std::int32_t LeadingNumber(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Capping the magnitude at 2^31 keeps the 64-bit accumulator from overflowing on long runs of
    // digits, and 2^31 is enough to reach either limit once the sign is applied.
    if (value > 0x80000000LL) value = 0x80000000LL;  // wcstol saturates
  }
  value = negative ? -value : value;
  // For example, "7.0.1" gives 7 and " -12x" gives -12. "99999999999" caps at 2147483648 and
  // clamps to 2147483647; with a minus sign it becomes -2147483648 unchanged. Empty or non-numeric
  // text gives 0.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// A folder is good when it exists or exists but may not be examined.
bool FolderIsGood(const std::u16string& folder) {
  if (folder.empty()) return false;
  if (Files().GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // An access-denied error from the attribute query still counts as an existing folder; any other
  // failure makes the folder bad.
  return Sys().GetLastError() == static_cast<DWORD>(ERROR_ACCESS_DENIED);
}

struct Candidates {
  std::u16string folder;
  std::u16string dataFolder;
};

void CheckFolder(Candidates& found, std::u16string_view uninstallName) {
  // A usable folder is kept as it is. Otherwise the InstallLocation of Uninstall\<uninstallName>
  // is tried, and only a non-empty answer replaces the candidate, so a bad registered folder
  // survives when there is no fallback.
  if (FolderIsGood(found.folder)) return;
  std::u16string fallback =
      ReadValue(std::u16string(kUninstall) + std::u16string(uninstallName), u"InstallLocation",
                kFolderChars);
  if (!fallback.empty()) found.folder = fallback;
}

void InstallTemplates(std::u16string_view productId) {
  const ProductTemplates* templates = TemplatesFor(productId);
  // An id outside the catalogue leaves the templates of any earlier detection in place.
  if (templates == nullptr) return;
  g_product.defaultProgramFolder = templates->defaultProgramFolder;
  g_product.perUserKeyTemplate = templates->perUserKeyTemplate;
  g_product.productRegistryKey = templates->productRegistryKey;
}

// The generation-4 family and the side products.
struct Gen4Rule {
  std::u16string_view productId;
  std::u16string_view key;
  // With None, the folder is taken without reading Product. EmptyOrId also accepts a missing or
  // empty Product. Id demands that Product equal the rule's id, in any case. This is how the rows
  // sharing kGen4Key are told apart, with qv_pro taking the unnamed install.
  enum { None, EmptyOrId, Id } condition;
  std::u16string_view folderValue;
  std::u16string_view uninstallName;  // empty: no folder check and no fallback
};

constexpr Gen4Rule kGen4Rules[] = {
    {u"qv_pro", kGen4Key, Gen4Rule::EmptyOrId, u"Ostrel4ProgramFolder", u"ostrel!"},
    {u"qv_srv", kGen4Key, Gen4Rule::Id, u"Ostrel4ProgramFolder", u"ostrel!SRV"},
    {u"qv_net", kGen4Key, Gen4Rule::Id, u"Ostrel4ProgramFolder", u"ostrel!NET"},
    {u"qv_whs", kGen4Key, Gen4Rule::Id, u"Ostrel4ProgramFolder", u"ostrel!WHS"},
    {u"qv_mgm", u"Software\\Keswin Software\\Ostrel\\qv_mgm\\4.0", Gen4Rule::Id,
     u"Ostrel4ProgramFolder", u"ostrel!MGM"},
    {u"vork", u"Software\\Keswin Software\\Vork\\4.0", Gen4Rule::None, u"Ostrel4ProgramFolder",
     u"VORK"},
    {u"qv_ker", u"Software\\Keswin Software\\Ostrel\\Kerio\\4.0", Gen4Rule::None,
     u"Ostrel4ProgramFolder", u"ostrel!Kerio"},
    {u"qv_pda_palm", u"Software\\Keswin Software\\PDA\\4.0", Gen4Rule::None,
     u"Ostrel4ProgramFolder", u"ostrel! PDA Edition"},
    {u"qv_32", u"Software\\KESWIN Software\\OSTREL32", Gen4Rule::None, u"ROPath", u""},
};

void DetectGen4(const Gen4Rule& rule, Candidates& found) {
  if (rule.condition != Gen4Rule::None) {
    std::u16string product = ReadValue(rule.key, u"Product", kShortChars);
    bool accepted = SameText(product, rule.productId) ||
                    (rule.condition == Gen4Rule::EmptyOrId && product.empty());
    // A rejected Product leaves found empty and skips the templates, so g_product keeps what it
    // had.
    if (!accepted) return;
  }
  // Empty when the value is missing or too long; CheckFolder may then fill it from the uninstall
  // entry.
  found.folder = ReadValue(rule.key, rule.folderValue, kFolderChars);
  if (!rule.uninstallName.empty()) CheckFolder(found, rule.uninstallName);
  InstallTemplates(rule.productId);
}

void DetectBusiness(Candidates& found) {
  std::u16string product = ReadValue(kCurrentKey, u"Product", kShortChars);
  // The generation is read before the Product test, so it is stored even when the install belongs
  // to another product.
  g_product.detectedGeneration = LeadingNumber(ReadValue(kCurrentKey, u"Version", kShortChars));
  // An empty Product is taken as the business product; only a different named product ends
  // detection here.
  if (!product.empty() && !SameText(product, u"obp")) return;
  found.dataFolder = ReadValue(kCurrentKey, u"DataFolder", kFolderChars);
  found.folder = ReadValue(kCurrentKey, u"ProgramFolder", kFolderChars);
  CheckFolder(found, u"ostrel");
  InstallTemplates(u"obp");
}

void DetectConsumer(Candidates& found) {
  std::u16string product;
  // The current key takes precedence over the generation-5 key. With neither key present, Product
  // stays empty and detectedGeneration keeps whatever g_product held.
  if (HklmEntryExists(kCurrentKey, nullptr)) {
    product = ReadValue(kCurrentKey, u"Product", kShortChars);
    g_product.detectedGeneration = LeadingNumber(ReadValue(kCurrentKey, u"Version", kShortChars));
  } else if (HklmEntryExists(kGen5Key, nullptr)) {
    product = ReadValue(kGen5Key, u"Product", kShortChars);
    g_product.detectedGeneration = 5;
  }
  if (!product.empty() && !SameText(product, u"ois")) return;
  std::int32_t generation = g_product.detectedGeneration;
  // Generation 5 reads the 5.0 key, and 6 or more reads the current key. Below 5, no key is read
  // and the folder can come only from the fallback. For example, Version "7.1" gives 7, the
  // current key and the uninstall name "ostrel"; 4 gives no key and "ostrel5".
  std::u16string_view key = generation == 5 ? kGen5Key : generation >= 6 ? kCurrentKey : u"";
  if (!key.empty()) {
    found.folder = ReadValue(key, u"ProgramFolder", kFolderChars);
    found.dataFolder = ReadValue(key, u"DataFolder", kFolderChars);
  }
  CheckFolder(found, generation >= 6 ? u"ostrel" : u"ostrel5");
  InstallTemplates(u"ois");
}

}  // namespace

void DetectInstallLocation(std::u16string_view productId) {
  // Set on every call, whatever the product.
  g_product.gen5RegistryKey = kGen5Key;
  Candidates found;
  if (SameText(productId, u"obp")) {
    DetectBusiness(found);
  } else if (SameText(productId, u"ois")) {
    DetectConsumer(found);
  } else {
    // The ids in kGen4Rules are distinct, so at most one rule runs, and an unknown id finds
    // nothing.
    for (const Gen4Rule& rule : kGen4Rules)
      if (SameText(productId, rule.productId)) DetectGen4(rule, found);
  }

  // Only found values overwrite, which is why detection never clears a field that is already set.
  if (!found.folder.empty()) g_product.productFolder = found.folder;
  if (!found.dataFolder.empty()) g_product.dataFolder = found.dataFolder;
  // With the dialog open, its folder field shows g_product's folder. This may be a folder left
  // from an earlier detection when this one found none.
  if (g_run.dialogWindow != nullptr) {
    if (HWND field = Ui().GetDlgItem(g_run.dialogWindow, IDC_FOLDER))
      Ui().SetWindowTextW(field, g_product.productFolder.c_str());
  }
}

}  // namespace zp
