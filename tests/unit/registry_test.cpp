// The registry operations on the simulated machine: what they change, what they return and the
// log lines the removal report is made of.
#include "toolkit/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/owners.h"
#include "platform/platform.h"
#include "setup/setup_globals.h"
#include "test_support.h"

namespace zp {
namespace {

// A case prints as its name in test listings, not as its bytes.
template <typename Case>
  requires requires(const Case& c) { c.name; }
// gtest finds PrintTo by argument-dependent lookup in this namespace. The constraint lets this
// template match only parameter structs that have a name member.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

using DeleteFn = bool (*)(HKEY, std::u16string_view);

// One expected log entry; the level is compared as well as the text.
struct Line {
  std::u16string text;
  std::int32_t level;
};

// Gives EXPECT_EQ on vectors of lines an equality to use, and a PrintTo below to show any
// difference.
bool operator==(const Line& a, const Line& b) { return a.text == b.text && a.level == b.level; }

// Characters outside ASCII print as '?', so a failure message stays readable.
void PrintTo(const Line& line, std::ostream* out) {
  std::string narrow;
  for (char16_t c : line.text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  *out << "{\"" << narrow << "\", level " << line.level << "}";
}

// The verbose line logged for each deleted key. A sub-key is named relative to its parent, and the
// top key by the path as passed.
Line Deleted(std::u16string_view path) {
  return {u"Deleted registry: " + std::u16string(path), LOG_VRB};
}
// The minimal-level line for a key or value that could not be deleted. The code is given as text
// in the form the tests expect, for example "0x00000005" for an access denial.
Line Failed(std::u16string_view path, std::u16string_view code) {
  return {u"Error deleting registry: " + std::u16string(path) + u" (" + std::u16string(code) + u")",
          LOG_MIN};
}

class RegistryOps : public test::FreshProcess {
 protected:
  // Each test must call this first, since machine() dereferences machine_. It installs a fresh
  // simulated machine, then loads the simulated version into g_setup.osVersion. The ASSERT there
  // returns only from Boot, and gtest then stops the test.
  void Boot(sim::OsFacts os = sim::OsFacts::Windows7()) {
    machine_ = std::make_unique<sim::Machine>(std::move(os));
    machine_->Install();
    ASSERT_TRUE(Sys().GetVersionExW(&g_setup.osVersion));
  }

  // The log's entries with their levels; every one must be of the registry category.
  std::vector<Line> Lines() {
    std::vector<Line> lines;
    for (const LogEntry& entry : g_log.entries) {
      // Streaming the index names which entry broke the category rule.
      EXPECT_EQ(entry.category, CAT_REGISTRY) << "entry " << lines.size();
      lines.push_back({entry.text, entry.level});
    }
    return lines;
  }

  sim::Machine& machine() { return *machine_; }

 private:
  std::unique_ptr<sim::Machine> machine_;
};

// ---- DeleteRegTree and its two views

struct NothingToDeleteCase {
  const char* name;
  DeleteFn fn;
  std::u16string_view path;
};

class DeleteNothing : public RegistryOps,
                      public testing::WithParamInterface<NothingToDeleteCase> {};

// An empty path must not delete anything at the root, and a missing path is no error worth a line.
// Both return false, and the unrelated keys stay.
TEST_P(DeleteNothing, ReturnsFalseAndLogsNothing) {
  // The 64-bit machine, so the default view and both explicit views exist.
  Boot(sim::OsFacts::Windows7X64());
  machine().CreateKey(u"HKCU\\Keep");
  machine().CreateKey(u"HKLM\\Software\\Keep");
  EXPECT_FALSE(GetParam().fn(HKEY_CURRENT_USER, GetParam().path));
  EXPECT_FALSE(GetParam().fn(HKEY_LOCAL_MACHINE, GetParam().path));
  EXPECT_TRUE(g_log.entries.empty());
  EXPECT_TRUE(machine().KeyExists(u"HKCU\\Keep"));
  EXPECT_TRUE(machine().KeyExists(u"HKLM\\Software\\Keep"));
}

// The last argument names each instance after its case, as gtest requires a printable identifier.
INSTANTIATE_TEST_SUITE_P(
    Registry, DeleteNothing,
    testing::Values(NothingToDeleteCase{"EmptyDefault", DeleteRegTree, u""},
                    NothingToDeleteCase{"Empty64", DeleteRegTree64, u""},
                    NothingToDeleteCase{"Empty32", DeleteRegTree32, u""},
                    NothingToDeleteCase{"MissingDefault", DeleteRegTree, u"Software\\Nothere"},
                    NothingToDeleteCase{"Missing64", DeleteRegTree64, u"Software\\Nothere"},
                    NothingToDeleteCase{"Missing32", DeleteRegTree32, u"Software\\Nothere"}),
    [](const auto& info) { return std::string(info.param.name); });

// Deletion is depth first: a key's sub-keys go in listed order before the key itself. So Leaf
// precedes Sub1, Sub1 precedes Sub2, and the top key goes last. The default value on the top key
// does not keep it.
TEST_F(RegistryOps, DeleteTreeRemovesThreeLevelsBottomUpEachRelativeToItsParent) {
  Boot();
  machine().SetString(u"HKLM\\Software\\Vendor\\App\\Sub1\\Leaf", u"Path", u"C:\\x");
  machine().SetDword(u"HKLM\\Software\\Vendor\\App\\Sub2", u"Count", 3);
  machine().SetString(u"HKLM\\Software\\Vendor", u"", u"default");

  EXPECT_TRUE(DeleteRegTree(HKEY_LOCAL_MACHINE, u"Software\\Vendor"));

  EXPECT_EQ(Lines(), (std::vector<Line>{Deleted(u"Leaf"), Deleted(u"Sub1"), Deleted(u"Sub2"),
                                        Deleted(u"App"), Deleted(u"Software\\Vendor")}));
  EXPECT_FALSE(machine().KeyExists(u"HKLM\\Software\\Vendor"));
  EXPECT_TRUE(machine().KeyExists(u"HKLM\\Software"));
}

TEST_F(RegistryOps, DeleteTreeEmptiesAKeyWithMoreThan201SubKeys) {
  Boot();
  for (int i = 0; i < 250; ++i) {
    // Builds k000 to k249 digit by digit; for i = 123, the digits are 1, 2 and 3, giving "k123".
    std::u16string name = u"k000";
    name[1] = static_cast<char16_t>(u'0' + i / 100);
    name[2] = static_cast<char16_t>(u'0' + i / 10 % 10);
    name[3] = static_cast<char16_t>(u'0' + i % 10);
    machine().CreateKey(u"HKCU\\Software\\Many\\" + name);
  }

  EXPECT_TRUE(DeleteRegTree(HKEY_CURRENT_USER, u"Software\\Many"));

  EXPECT_FALSE(machine().KeyExists(u"HKCU\\Software\\Many"));
  std::vector<Line> lines = Lines();
  ASSERT_EQ(lines.size(), 251u);
  EXPECT_EQ(lines[249], Deleted(u"k249"));
  EXPECT_EQ(lines[250], Deleted(u"Software\\Many"));
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(), [](const Line& l) { return l.level != LOG_VRB; }),
      0);
}

// A sub-key that cannot be deleted is tried once and passed over; the others go, and every level
// above it fails with the code a deletion gives for a key that still has sub-keys.
struct UndeletableCase {
  const char* name;
  const char* call;  // fails for the sub-key "Held" with `error`
  LONG error;
  std::vector<std::u16string_view> keys;  // below HKCU\Software\Tree
  std::vector<Line> lines;
  std::vector<std::u16string_view> left;  // below HKCU\Software\Tree
};

class UndeletableSubKey : public RegistryOps,
                          public testing::WithParamInterface<UndeletableCase> {};

TEST_P(UndeletableSubKey, IsPassedOverAndTheParentsFail) {
  Boot();
  for (std::u16string_view key : GetParam().keys)
    machine().CreateKey(u"HKCU\\Software\\Tree\\" + std::u16string(key));
  // More failures than a retrying walk would need to give up: each try would log a line.
  machine().FailCall(GetParam().call, GetParam().error, u"Held", 1000);

  // Returns true although Software\Tree itself stays, so the result tells that the key was found,
  // not that it went.
  EXPECT_TRUE(DeleteRegTree(HKEY_CURRENT_USER, u"Software\\Tree"));

  EXPECT_EQ(Lines(), GetParam().lines);
  for (std::u16string_view key : GetParam().keys) {
    std::u16string path = u"HKCU\\Software\\Tree\\" + std::u16string(key);
    // A listed key must exist afterwards exactly when the case lists it as left. In Nested, Mid is
    // left implicitly, as the parent of Mid\Held.
    bool kept = std::find(GetParam().left.begin(), GetParam().left.end(), key) !=
                GetParam().left.end();
    EXPECT_EQ(machine().KeyExists(path), kept) << std::string(path.begin(), path.end());
  }
}

// NtDeleteKey's STATUS_ACCESS_DENIED is logged as the Win32 code 0x00000005, and each parent logs
// that same code. In ListedButNotFound, opening Held fails with not found, so Held gets no line
// and stays. Its parent still fails because Held remains below it.
INSTANTIATE_TEST_SUITE_P(
    Registry, UndeletableSubKey,
    testing::Values(
        UndeletableCase{"FirstOfThree", "NtDeleteKey", STATUS_ACCESS_DENIED,
                        {u"Held", u"Other1", u"Other2"},
                        {Failed(u"Held", u"0x00000005"), Deleted(u"Other1"), Deleted(u"Other2"),
                         Failed(u"Software\\Tree", u"0x00000005")},
                        {u"Held"}},
        UndeletableCase{"Nested", "NtDeleteKey", STATUS_ACCESS_DENIED,
                        {u"A", u"Mid\\Held", u"Mid\\Loose", u"Z"},
                        {Deleted(u"A"), Failed(u"Held", u"0x00000005"), Deleted(u"Loose"),
                         Failed(u"Mid", u"0x00000005"), Deleted(u"Z"),
                         Failed(u"Software\\Tree", u"0x00000005")},
                        {u"Mid\\Held"}},
        // Listed but never found when opened: passed over without a line of its own.
        UndeletableCase{"ListedButNotFound", "RegOpenKeyExW", ERROR_FILE_NOT_FOUND,
                        {u"Held", u"Other"},
                        {Deleted(u"Other"), Failed(u"Software\\Tree", u"0x00000005")},
                        {u"Held"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A symbolic link is deleted as the link; the key it points to and that key's sub-keys stay.
struct LinkCase {
  const char* name;
  sim::OsFacts (*os)();
  DeleteFn fn;
  std::u16string_view link;    // physical path of the link
  std::u16string_view target;  // physical path of the key it points to
  std::u16string_view path;    // what is deleted, below HKLM
  std::vector<Line> lines;
  std::u16string_view gone;    // physical path of the deleted tree
};

class LinkInTree : public RegistryOps, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkInTree, DeletesTheLinkNeverItsTarget) {
  const LinkCase& c = GetParam();
  Boot(c.os());
  // The target holds a value and a child, both of which must be unchanged after the deletion.
  machine().SetString(std::u16string(c.target) + u"\\Child", u"Keep", u"1");
  machine().SetString(c.target, u"Keep", u"2");
  machine().CreateLink(c.link, c.target);
  // When the deleted tree is not the link itself, a real sub-key is added beside the link, so the
  // walk deletes both kinds of entry.
  if (c.gone != c.link) machine().CreateKey(std::u16string(c.gone) + u"\\Real");

  EXPECT_TRUE(c.fn(HKEY_LOCAL_MACHINE, c.path));

  EXPECT_EQ(Lines(), c.lines);
  EXPECT_FALSE(machine().KeyExists(c.gone));
  EXPECT_FALSE(machine().KeyExists(c.link));
  EXPECT_EQ(machine().String(c.target, u"Keep"), u"2");
  EXPECT_EQ(machine().String(std::u16string(c.target) + u"\\Child", u"Keep"), u"1");
}

// In InsideThe32BitView, Software\Tree in the 32-bit view is physically Software\Wow6432Node\Tree
// on the 64-bit machine. The link there is deleted as a link, exactly as in the native case.
INSTANTIATE_TEST_SUITE_P(
    Registry, LinkInTree,
    testing::Values(
        LinkCase{"InsideTheTree", sim::OsFacts::Windows7, DeleteRegTree,
                 u"HKLM\\Software\\Tree\\Alias", u"HKLM\\Software\\Target", u"Software\\Tree",
                 {Deleted(u"Alias"), Deleted(u"Real"), Deleted(u"Software\\Tree")},
                 u"HKLM\\Software\\Tree"},
        LinkCase{"TheNamedKey", sim::OsFacts::Windows7, DeleteRegTree, u"HKLM\\Software\\Alias",
                 u"HKLM\\Software\\Target", u"Software\\Alias",
                 {Deleted(u"Software\\Alias")}, u"HKLM\\Software\\Alias"},
        LinkCase{"InsideThe32BitView", sim::OsFacts::Windows7X64, DeleteRegTree32,
                 u"HKLM\\Software\\Wow6432Node\\Tree\\Alias", u"HKLM\\Software\\Target",
                 u"Software\\Tree",
                 {Deleted(u"Alias"), Deleted(u"Real"), Deleted(u"Software\\Tree")},
                 u"HKLM\\Software\\Wow6432Node\\Tree"}),
    [](const auto& info) { return std::string(info.param.name); });

// Cleaning both registries: the 32-bit and the 64-bit variant on the same path.
struct ViewsCase {
  const char* name;
  sim::OsFacts (*os)();
  DeleteFn first, second;
  std::vector<std::u16string_view> keys;  // physical paths
  bool secondFinds;
  std::u16string_view firstGone;          // physical path deleted by the first call
  std::vector<Line> firstLines, secondLines;
};

class BothViews : public RegistryOps, public testing::WithParamInterface<ViewsCase> {};

TEST_P(BothViews, EachVariantDeletesInItsView) {
  const ViewsCase& c = GetParam();
  Boot(c.os());
  for (std::u16string_view key : c.keys) machine().CreateKey(key);

  // Each call logs its own sub-key and then the path as passed, so both views log
  // "Software\Vendor".
  EXPECT_TRUE(c.first(HKEY_LOCAL_MACHINE, u"Software\\Vendor"));
  EXPECT_EQ(Lines(), c.firstLines);
  EXPECT_FALSE(machine().KeyExists(c.firstGone));
  // Cleared so that the second call's lines are compared on their own.
  g_log.entries.clear();

  // On the 32-bit machine there is only one registry, so the second call finds nothing, returns
  // false and logs nothing.
  EXPECT_EQ(c.second(HKEY_LOCAL_MACHINE, u"Software\\Vendor"), c.secondFinds);
  EXPECT_EQ(Lines(), c.secondLines);
  for (std::u16string_view key : c.keys)
    EXPECT_FALSE(machine().KeyExists(key)) << std::string(key.begin(), key.end());
  EXPECT_TRUE(machine().KeyExists(u"HKLM\\Software"));
}

// A is in the 32-bit view of Software\Vendor on a 64-bit machine, and B is in the 64-bit view.
const std::vector<std::u16string_view> kTwoRegistries = {u"HKLM\\Software\\Wow6432Node\\Vendor\\A",
                                                         u"HKLM\\Software\\Vendor\\B"};

// X64DefaultIsThe32BitView shows that plain DeleteRegTree on the 64-bit machine works in the
// 32-bit view, the same as DeleteRegTree32.
INSTANTIATE_TEST_SUITE_P(
    Registry, BothViews,
    testing::Values(
        ViewsCase{"X64ThirtyTwoFirst", sim::OsFacts::Windows7X64, DeleteRegTree32,
                  DeleteRegTree64, kTwoRegistries, true,
                  u"HKLM\\Software\\Wow6432Node\\Vendor",
                  {Deleted(u"A"), Deleted(u"Software\\Vendor")},
                  {Deleted(u"B"), Deleted(u"Software\\Vendor")}},
        ViewsCase{"X64SixtyFourFirst", sim::OsFacts::Windows7X64, DeleteRegTree64,
                  DeleteRegTree32, kTwoRegistries, true, u"HKLM\\Software\\Vendor",
                  {Deleted(u"B"), Deleted(u"Software\\Vendor")},
                  {Deleted(u"A"), Deleted(u"Software\\Vendor")}},
        ViewsCase{"X64DefaultIsThe32BitView", sim::OsFacts::Windows7X64, DeleteRegTree,
                  DeleteRegTree64, kTwoRegistries, true,
                  u"HKLM\\Software\\Wow6432Node\\Vendor",
                  {Deleted(u"A"), Deleted(u"Software\\Vendor")},
                  {Deleted(u"B"), Deleted(u"Software\\Vendor")}},
        ViewsCase{"Win32ThirtyTwoFirst", sim::OsFacts::Windows7, DeleteRegTree32, DeleteRegTree64,
                  {u"HKLM\\Software\\Vendor\\A"}, false, u"HKLM\\Software\\Vendor",
                  {Deleted(u"A"), Deleted(u"Software\\Vendor")},
                  {}},
        ViewsCase{"Win32SixtyFourFirst", sim::OsFacts::Windows7, DeleteRegTree64, DeleteRegTree32,
                  {u"HKLM\\Software\\Vendor\\A"}, false, u"HKLM\\Software\\Vendor",
                  {Deleted(u"A"), Deleted(u"Software\\Vendor")},
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Windows versions before RegDeleteKeyExW: the view variants fall back to RegDeleteKeyW and say
// nothing about it, not even about a key that could not be deleted.
struct NoDeleteKeyExCase {
  const char* name;
  sim::OsFacts (*os)();
  DeleteFn fn;
};

class WithoutRegDeleteKeyEx : public RegistryOps,
                              public testing::WithParamInterface<NoDeleteKeyExCase> {};

TEST_P(WithoutRegDeleteKeyEx, DeletesEverythingWithoutALine) {
  sim::OsFacts os = GetParam().os();
  // Removing this entry makes RegDeleteKeyExW unavailable on the simulated machine; the name is
  // given in lower case, as module!export.
  os.lateExports.erase("advapi32.dll!regdeletekeyexw");
  Boot(os);
  machine().CreateKey(u"HKLM\\Software\\Vendor\\A\\B");
  machine().CreateKey(u"HKLM\\Software\\Vendor\\C");
  machine().CreateKey(u"HKLM\\Software\\Other\\Held");
  // Held cannot be deleted, but in this fallback even that failure must stay out of the log.
  machine().FailCall("RegDeleteKeyW", ERROR_ACCESS_DENIED, u"Held");

  EXPECT_TRUE(GetParam().fn(HKEY_LOCAL_MACHINE, u"Software\\Vendor"));
  // Both calls return true, including the one that leaves Held behind.
  EXPECT_TRUE(GetParam().fn(HKEY_LOCAL_MACHINE, u"Software\\Other"));

  EXPECT_FALSE(machine().KeyExists(u"HKLM\\Software\\Vendor"));
  EXPECT_TRUE(machine().KeyExists(u"HKLM\\Software\\Other\\Held"));
  EXPECT_EQ(Lines(), std::vector<Line>{});
}

INSTANTIATE_TEST_SUITE_P(
    Registry, WithoutRegDeleteKeyEx,
    testing::Values(NoDeleteKeyExCase{"Xp64", sim::OsFacts::WindowsXp, DeleteRegTree64},
                    NoDeleteKeyExCase{"Xp32", sim::OsFacts::WindowsXp, DeleteRegTree32},
                    NoDeleteKeyExCase{"Windows7Without", sim::OsFacts::Windows7, DeleteRegTree64}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- DeleteRegValue

TEST_F(RegistryOps, DeleteValueReportsOnlyWhatItDeletedOrFailedToDelete) {
  Boot();
  machine().SetString(u"HKCU\\Software\\Vendor", u"Name", u"x");
  machine().SetString(u"HKCU\\Software\\Vendor", u"Stuck", u"y");
  machine().FailCall("RegDeleteValueW", ERROR_ACCESS_DENIED, u"Stuck");

  // The lower-case name still finds "Name", and the log line uses the name as passed. The second
  // attempt below finds nothing and logs nothing.
  EXPECT_TRUE(DeleteRegValue(HKEY_CURRENT_USER, u"Software\\Vendor", u"name"));
  EXPECT_FALSE(DeleteRegValue(HKEY_CURRENT_USER, u"Software\\Vendor", u"Name"));
  EXPECT_FALSE(DeleteRegValue(HKEY_CURRENT_USER, u"Software\\Nothere", u"Name"));
  // An empty key path finds no such value and returns false without a line.
  EXPECT_FALSE(DeleteRegValue(HKEY_CURRENT_USER, u"", u"Name"));
  // Only a real deletion failure logs, at minimal level, with the code 0x00000005.
  EXPECT_FALSE(DeleteRegValue(HKEY_CURRENT_USER, u"Software\\Vendor", u"Stuck"));

  EXPECT_EQ(Lines(),
            (std::vector<Line>{{u"Deleted registry: Software\\Vendor\\name", LOG_VRB},
                               {u"Error deleting registry: Software\\Vendor\\Stuck (0x00000005)",
                                LOG_MIN}}));
  EXPECT_FALSE(machine().Value(u"HKCU\\Software\\Vendor", u"Name"));
  EXPECT_EQ(machine().String(u"HKCU\\Software\\Vendor", u"Stuck"), u"y");
}

// ---- reads

struct DwordCase {
  const char* name;
  DWORD type;
  std::vector<BYTE> data;  // empty: no such value
  LONG result;
  DWORD value;
};

class ReadDword : public RegistryOps, public testing::WithParamInterface<DwordCase> {};

// Any value of exactly four bytes is read as a little-endian DWORD, whatever its type: 78 56 34 12
// gives 0x12345678. Any other size gives ERROR_INVALID_DATA, and every failure leaves the output
// untouched.
TEST_P(ReadDword, TakesAnyFourByteValueAndNothingElse) {
  Boot();
  machine().CreateKey(u"HKLM\\Software\\Vendor");
  if (!GetParam().data.empty())
    machine().SetValue(u"HKLM\\Software\\Vendor", u"Saved", GetParam().type, GetParam().data);
  // Sentinel that shows whether a failed read wrote to the output.
  DWORD value = 0xDEADBEEF;
  EXPECT_EQ(GetHklmDword(u"Software\\Vendor", u"Saved", &value), GetParam().result);
  EXPECT_EQ(value, GetParam().value);
  // Reading a DWORD never logs, whether it succeeds or fails.
  EXPECT_TRUE(g_log.entries.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Registry, ReadDword,
    testing::Values(
        DwordCase{"Dword", REG_DWORD, {0x2A, 0, 0, 0}, ERROR_SUCCESS, 42},
        DwordCase{"FourBytesOfBinary", REG_BINARY, {0x78, 0x56, 0x34, 0x12}, ERROR_SUCCESS,
                  0x12345678},
        DwordCase{"Qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, ERROR_INVALID_DATA, 0xDEADBEEF},
        DwordCase{"TwoBytes", REG_BINARY, {1, 2}, ERROR_INVALID_DATA, 0xDEADBEEF},
        DwordCase{"Missing", REG_DWORD, {}, ERROR_FILE_NOT_FOUND, 0xDEADBEEF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryOps, GetDwordOfAMissingKeyFails) {
  Boot();
  DWORD value = 7;
  // A missing key fails just like a missing value and leaves the output at 7.
  EXPECT_EQ(GetHklmDword(u"Software\\Nothere", u"Saved", &value), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(value, 7u);
}

TEST_F(RegistryOps, GetStringFitsTerminatesAndLogs) {
  Boot();
  machine().SetString(u"HKLM\\Software\\Vendor", u"Path", u"C:\\Vendor");
  char16_t buffer[32];
  std::fill(std::begin(buffer), std::end(buffer), u'x');
  // The size is in bytes: 40 bytes are 20 characters. They are zero-filled before the copy, so
  // "C:\Vendor" takes indices 0 to 8 and indices 9 to 19 are zero, while buffer[20] keeps its 'x'.
  EXPECT_EQ(GetRegString(HKEY_LOCAL_MACHINE, u"Software\\Vendor", u"Path", buffer, 40, true),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Vendor");
  EXPECT_EQ(std::u16string(buffer + 10, buffer + 20), std::u16string(10, u'\0'))
      << "the first bufferBytes are zero-filled";
  EXPECT_EQ(buffer[20], u'x');
  // A success is logged verbosely as the key path, a backslash, the value name, '=' and the text
  // read.
  EXPECT_EQ(Lines(), (std::vector<Line>{{u"Get registry: Software\\Vendor\\Path=C:\\Vendor",
                                         LOG_VRB}}));
}

TEST_F(RegistryOps, GetStringTooLongLeavesOnlyZeros) {
  Boot();
  machine().SetString(u"HKLM\\Software\\Vendor", u"Path", u"C:\\Program Files\\Vendor");
  char16_t buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), u'x');
  // 16 bytes hold 8 characters, but the value needs 24 plus a terminator. The call returns
  // ERROR_MORE_DATA, and only the 8 zeroed characters are left.
  EXPECT_EQ(GetRegString(HKEY_LOCAL_MACHINE, u"Software\\Vendor", u"Path", buffer, 16, true),
            ERROR_MORE_DATA);
  EXPECT_EQ(std::u16string(buffer, buffer + 8), std::u16string(8, u'\0'));
  EXPECT_EQ(std::u16string(buffer + 8, buffer + 16), std::u16string(8, u'x'))
      << "nothing beyond bufferBytes is touched";
  // The failure line names only the key path, at minimal level. With the last argument false, the
  // same failure logs nothing.
  EXPECT_EQ(Lines(), (std::vector<Line>{{u"Cannot get reg. key:Software\\Vendor", LOG_MIN}}));

  g_log.entries.clear();
  EXPECT_EQ(GetRegString(HKEY_LOCAL_MACHINE, u"Software\\Vendor", u"Path", buffer, 16, false),
            ERROR_MORE_DATA);
  EXPECT_TRUE(g_log.entries.empty());
}

TEST_F(RegistryOps, GetStringOfWhatIsMissingLogsVerbose) {
  Boot();
  machine().CreateKey(u"HKLM\\Software\\Vendor");
  // 16 bytes, which is all 8 characters of this buffer.
  char16_t buffer[8] = {u'x'};
  EXPECT_EQ(GetRegString(HKEY_LOCAL_MACHINE, u"Software\\Nothere", u"Path", buffer, 16, true),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetRegString(HKEY_LOCAL_MACHINE, u"Software\\Vendor", u"Path", buffer, 16, true),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetRegString(HKEY_LOCAL_MACHINE, u"Software\\Vendor", u"Path", buffer, 16, false),
            ERROR_FILE_NOT_FOUND);
  // A missing key or a missing value logs verbosely rather than at minimal level. The third call,
  // with logging off, adds no line.
  EXPECT_EQ(Lines(), (std::vector<Line>{{u"Cannot open reg. key:Software\\Nothere", LOG_VRB},
                                        {u"Cannot get reg. key:Software\\Vendor", LOG_VRB}}));
}

TEST_F(RegistryOps, EntryExistsProbesKeyAndValue) {
  Boot();
  machine().SetDword(u"HKLM\\Software\\Vendor", u"Saved", 1);
  // A null value name checks only that the key exists, and a value name is matched without regard
  // to case ("saved").
  EXPECT_TRUE(HklmEntryExists(u"Software\\Vendor", nullptr));
  EXPECT_TRUE(HklmEntryExists(u"Software\\Vendor", u"saved"));
  EXPECT_FALSE(HklmEntryExists(u"Software\\Vendor", u"Other"));
  EXPECT_FALSE(HklmEntryExists(u"Software\\Nothere", nullptr));
  EXPECT_TRUE(g_log.entries.empty());
}

// ---- one value read whole, and the entries of a multi-string

struct ReadCase {
  const char* name;
  std::vector<BYTE> data;  // empty: no such value
  std::vector<BYTE> tail;  // appended after each of the first `growths` queries without data
  int growths;
  DWORD maxBytes;
  LONG result;
  std::vector<BYTE> read;  // what comes back on success
};

class ReadValue : public RegistryOps, public testing::WithParamInterface<ReadCase> {};

// The value's size may change between the query for its size and the read. The read retries so
// that it returns the value as it is when finally read, and gives up with ERROR_MORE_DATA if the
// value keeps growing or exceeds maxBytes.
TEST_P(ReadValue, ReadsTheWholeValueAsItIsWhenRead) {
  const ReadCase& c = GetParam();
  Boot();
  machine().CreateKey(u"HKLM\\Software\\Vendor");
  if (!c.data.empty()) machine().SetValue(u"HKLM\\Software\\Vendor", u"List", REG_MULTI_SZ, c.data);
  if (c.growths) machine().GrowValueAfterQuery(u"List", c.tail, c.growths);
  UniqueRegKey key;
  ASSERT_EQ(Reg().RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor", 0, KEY_READ, key.put()),
            ERROR_SUCCESS);
  // The wrong type and a stray byte show whether a failed read changed the output.
  RegData value{REG_DWORD, {0xEE}};
  EXPECT_EQ(ReadRegValue(key.get(), u"List", c.maxBytes, &value), c.result);
  if (c.result == ERROR_SUCCESS) {
    EXPECT_EQ(value.type, REG_MULTI_SZ);
    EXPECT_EQ(value.bytes, c.read);
  } else {
    EXPECT_EQ(value.type, REG_DWORD) << "a failed read changes nothing";
    EXPECT_EQ(value.bytes, std::vector<BYTE>{0xEE});
  }
  EXPECT_TRUE(g_log.entries.empty());
}

const std::vector<BYTE> kAB = {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0};  // "a", "b" and the end

// In GrewAgainAfterTheFirstRead, "a\0" (2 bytes) gains "b\0" after each of two queries, so 6 bytes
// come back. In KeepsGrowing, 100 growths outlast the retries. A cap of 10 takes the 10-byte kAB,
// but a cap of 9 refuses it, and a cap of 4 refuses 2 bytes that grow to 6.
INSTANTIATE_TEST_SUITE_P(
    Registry, ReadValue,
    testing::Values(
        ReadCase{"AsItIs", kAB, {}, 0, kAnyValueSize, ERROR_SUCCESS, kAB},
        ReadCase{"OddLength", {'a', 0, 'b'}, {}, 0, kAnyValueSize, ERROR_SUCCESS, {'a', 0, 'b'}},
        ReadCase{"GrewAfterItsSizeWasAsked", {'a', 0}, {'b', 0, 0, 0}, 1, kAnyValueSize,
                 ERROR_SUCCESS, {'a', 0, 'b', 0, 0, 0}},
        ReadCase{"GrewAgainAfterTheFirstRead", {'a', 0}, {'b', 0}, 2, kAnyValueSize,
                 ERROR_SUCCESS, {'a', 0, 'b', 0, 'b', 0}},
        ReadCase{"KeepsGrowing", {'a', 0}, {'b', 0}, 100, kAnyValueSize, ERROR_MORE_DATA, {}},
        ReadCase{"FillsItsCap", kAB, {}, 0, 10, ERROR_SUCCESS, kAB},
        ReadCase{"OneByteBeyondItsCap", kAB, {}, 0, 9, ERROR_MORE_DATA, {}},
        ReadCase{"GrewBeyondItsCap", {'a', 0}, {'b', 0, 0, 0}, 1, 4, ERROR_MORE_DATA, {}},
        ReadCase{"Missing", {}, {}, 0, kAnyValueSize, ERROR_FILE_NOT_FOUND, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryOps, ReadValueOfNoBytesIsEmpty) {
  Boot();
  machine().SetValue(u"HKLM\\Software\\Vendor", u"Empty", REG_BINARY, {});
  UniqueRegKey key;
  ASSERT_EQ(Reg().RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor", 0, KEY_READ, key.put()),
            ERROR_SUCCESS);
  RegData value{REG_NONE, {1, 2}};
  // A zero-byte value succeeds: the type is set and the earlier bytes {1, 2} are emptied.
  EXPECT_EQ(ReadRegValue(key.get(), u"Empty", 4, &value), ERROR_SUCCESS);
  EXPECT_EQ(value.type, REG_BINARY);
  EXPECT_TRUE(value.bytes.empty());
}

TEST(MultiString, EntriesStayInsideTheData) {
  using namespace std::literals;
  struct Case {
    const char* name;
    std::u16string data;
    std::vector<std::pair<std::u16string, size_t>> entries;
  };
  // Offsets count characters from the start of the data. "ab\0c\0\0" (6 units) gives "ab" at 0,
  // "c" at 3 and an empty entry at 5 for the list's end. Data that stops early gives only its
  // whole entries, and no data gives none.
  const Case cases[] = {
      {"as Windows stores it", u"ab\0c\0\0"s, {{u"ab", 0}, {u"c", 3}, {u"", 5}}},
      {"without its final terminator", u"ab\0c"s, {{u"ab", 0}, {u"c", 3}}},
      {"without any terminator", u"ab"s, {{u"ab", 0}}},
      {"an empty entry inside", u"a\0\0b\0\0"s, {{u"a", 0}, {u"", 2}, {u"b", 3}, {u"", 5}}},
      {"only the list's end", u"\0"s, {{u"", 0}}},
      {"no data", u""s, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::u16string, size_t>> seen;
    for (const MultiStringEntry& entry : MultiStringEntries(c.data)) {
      // No entry may reach past the data, even when the last terminator is missing.
      ASSERT_LE(entry.offset + entry.text.size(), c.data.size());
      seen.emplace_back(std::u16string(entry.text), entry.offset);
    }
    EXPECT_EQ(seen, c.entries);
  }
}

TEST(MultiString, TextOfOddDataHasItsWholeCharactersOnly) {
  // Bytes pair up little-endian, so 0x42, 0x30 is U+3042, and the lone trailing 'c' is dropped.
  EXPECT_EQ(RegText({'a', 0, 0x42, 0x30, 'c'}), (std::u16string{u'a', u'\u3042'}));
  EXPECT_EQ(RegText({'a'}), u"");
  EXPECT_EQ(RegText({}), u"");
}

// ---- writes

TEST_F(RegistryOps, SetStringCreatesMissingParentsAndLogs) {
  Boot();
  ASSERT_FALSE(machine().KeyExists(u"HKCU\\Software\\New"));
  // Software\New does not exist yet, and the write must create it and Deep below it.
  EXPECT_EQ(SetRegString(HKEY_CURRENT_USER, u"Software\\New\\Deep", u"Path", u"C:\\x"),
            ERROR_SUCCESS);
  DWORD type = 0;
  // Stored as REG_SZ with its terminator: 4 characters take 10 bytes.
  EXPECT_EQ(machine().Value(u"HKCU\\Software\\New\\Deep", u"Path", &type),
            (std::vector<BYTE>{'C', 0, ':', 0, '\\', 0, 'x', 0, 0, 0}));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(Lines(), (std::vector<Line>{{u"Set registry: Software\\New\\Deep\\Path=C:\\x",
                                         LOG_VRB}}));
}

TEST_F(RegistryOps, SetDwordLogsTheValueSigned) {
  Boot();
  // 0xFFFFFFFE is stored as FE FF FF FF but logged as a signed number, -2.
  EXPECT_EQ(SetHklmDword(u"Software\\Vendor", u"Count", 0xFFFFFFFE), ERROR_SUCCESS);
  DWORD type = 0;
  EXPECT_EQ(machine().Value(u"HKLM\\Software\\Vendor", u"Count", &type),
            (std::vector<BYTE>{0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(Lines(), (std::vector<Line>{{u"Set registry: Software\\Vendor\\Count=-2", LOG_VRB}}));
}

struct WriteFailureCase {
  const char* call;
  std::u16string_view line;
};

class WriteFailure : public RegistryOps, public testing::WithParamInterface<WriteFailureCase> {};

// A failure of any one of the three calls returns its code and logs one minimal-level line, made
// of that call's prefix and the key path. No value is written.
TEST_P(WriteFailure, ReturnsTheCodeWithOneLine) {
  Boot();
  const std::u16string expected = std::u16string(GetParam().line) + u"Software\\Vendor";
  machine().FailCall(GetParam().call, ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetRegString(HKEY_LOCAL_MACHINE, u"Software\\Vendor", u"Path", u"x"),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(Lines(), (std::vector<Line>{{expected, LOG_MIN}}));

  g_log.entries.clear();
  // The failure is set again before the DWORD write, so both writers are tested against the same
  // failing call.
  machine().FailCall(GetParam().call, ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetHklmDword(u"Software\\Vendor", u"Count", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Lines(), (std::vector<Line>{{expected, LOG_MIN}}));
  EXPECT_FALSE(machine().Value(u"HKLM\\Software\\Vendor", u"Path"));
  EXPECT_FALSE(machine().Value(u"HKLM\\Software\\Vendor", u"Count"));
}

// Each instance is named after the call made to fail.
INSTANTIATE_TEST_SUITE_P(
    Registry, WriteFailure,
    testing::Values(WriteFailureCase{"RegCreateKeyExW", u"Cannot create reg. key:"},
                    WriteFailureCase{"RegOpenKeyExW", u"Cannot open reg. key:"},
                    WriteFailureCase{"RegSetValueExW", u"Cannot set reg. key:"}),
    [](const auto& info) { return std::string(info.param.call); });

TEST_F(RegistryOps, CreateKeyReportsItsFailure) {
  Boot();
  // A nested path is created in one call, and a success logs nothing.
  EXPECT_EQ(CreateRegKey(HKEY_CURRENT_USER, u"Software\\A\\B"), ERROR_SUCCESS);
  EXPECT_TRUE(machine().KeyExists(u"HKCU\\Software\\A\\B"));
  EXPECT_TRUE(g_log.entries.empty());
  machine().FailCall("RegCreateKeyExW", ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateRegKey(HKEY_CURRENT_USER, u"Software\\C"), ERROR_ACCESS_DENIED);
  // The failure line names only the key path, at minimal level.
  EXPECT_EQ(Lines(), (std::vector<Line>{{u"Cannot create reg. key:Software\\C", LOG_MIN}}));
}

}  // namespace
}  // namespace zp
