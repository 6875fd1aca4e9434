// The drivers and filters step: the class filter in every control set, what each Windows
// version gets, the tray application and the product folder, the script engines.
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "engine/steps.h"
#include "platform/constants.h"
#include "setup/setup_globals.h"
#include "test_support.h"
#include "toolkit/shell_registrations.h"

namespace zp {
namespace {

// The keyboard class key under each control set, which holds its UpperFilters list.
constexpr std::u16string_view kKeyboardClass =
    u"\\Control\\Class\\{4D36E96B-E325-11CE-BFC1-08002BE10318}";
constexpr const char16_t* kServices = u"HKLM\\System\\CurrentControlSet\\Services\\";
constexpr const char16_t* kGroupOrderList =
    u"HKLM\\System\\CurrentControlSet\\Control\\GroupOrderList";
constexpr const char16_t* kRun = u"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char16_t* kProduct = u"C:\\Program Files\\Ostrel";

// A REG_MULTI_SZ as Windows stores it: each item with its terminator, then the empty item.
std::vector<BYTE> MultiSz(std::initializer_list<std::u16string_view> items) {
  std::vector<BYTE> bytes;
  // Little-endian UTF-16, low byte first. "ZORKBD" plus its terminator is 7 units, or 14 bytes:
  // the amount the only-entry case says the list shrinks.
  auto put = [&](char16_t c) {
    bytes.push_back(static_cast<BYTE>(c));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  };
  for (std::u16string_view item : items) {
    for (char16_t c : item) put(c);
    put(0);
  }
  put(0);
  return bytes;
}

// Little-endian DWORDs. In the GroupOrderList cases, Dwords({2, 5, 7}) is a count of 2 followed by
// the tags 5 and 7.
std::vector<BYTE> Dwords(std::initializer_list<DWORD> values) {
  std::vector<BYTE> bytes;
  for (DWORD v : values)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
  return bytes;
}

class DriversStep : public test::FreshProcess {
 protected:
  void Start(sim::OsFacts os, std::u16string_view productFolder = kProduct) {
    machine_ = std::make_unique<sim::Machine>(std::move(os));
    machine_->Install();
    g_setup.Init();
    // The restore privilege is enabled before each step. The product folder is set directly, and
    // an empty view leaves it empty.
    EnableRestorePrivilege();
    g_product.productFolder = std::u16string(productFolder);
    g_log.entries.clear();
  }
  std::u16string Drivers() const { return machine_->os().windowsFolder + u"\\system32\\drivers\\"; }
  std::unique_ptr<sim::Machine> machine_;
};

TEST_F(DriversStep, KeyboardFilterLeavesTheClassListOfEveryControlSet) {
  struct Case {
    const char* name;
    std::vector<BYTE> before;
    std::vector<BYTE> after;
  };
  // An entry matches only as a whole name, without case. Only its first occurrence goes, and the
  // value keeps the REG_MULTI_SZ type.
  const Case cases[] = {
      {"middle entry", MultiSz({u"kbdclass", u"zorKbd", u"other"}),
       MultiSz({u"kbdclass", u"other"})},
      {"only entry, other case: an empty list, 14 bytes shorter", MultiSz({u"ZORKBD"}),
       MultiSz({})},
      {"listed twice: the first goes", MultiSz({u"zorKbd", u"kbdclass", u"zorKbd"}),
       MultiSz({u"kbdclass", u"zorKbd"})},
      {"absent", MultiSz({u"kbdclass"}), MultiSz({u"kbdclass"})},
      {"a name that only begins like it", MultiSz({u"zorKbdX"}), MultiSz({u"zorKbdX"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    Start(sim::OsFacts::WindowsXp());
    // The same list is written under two numbered sets and under CurrentControlSet.
    for (std::u16string_view set : {u"ControlSet001", u"ControlSet002", u"CurrentControlSet"})
      machine_->SetValue(u"HKLM\\SYSTEM\\" + std::u16string(set) + std::u16string(kKeyboardClass),
                         u"UpperFilters", REG_MULTI_SZ, c.before);
    RemoveDriversAndFilters();
    for (std::u16string_view set : {u"ControlSet001", u"ControlSet002"}) {
      DWORD type = 0;
      EXPECT_EQ(machine_->Value(u"HKLM\\SYSTEM\\" + std::u16string(set) +
                                    std::u16string(kKeyboardClass),
                                u"UpperFilters", &type),
                c.after);
      EXPECT_EQ(type, REG_MULTI_SZ);
    }
    // CurrentControlSet is a link to one of the sets on Windows: never handled twice.
    EXPECT_EQ(machine_->Value(u"HKLM\\SYSTEM\\CurrentControlSet" + std::u16string(kKeyboardClass),
                              u"UpperFilters"),
              c.before);
  }
  // The skip of CurrentControlSet is logged once at Debug level, across all cases.
  std::vector<std::u16string> log = test::LogTexts();
  EXPECT_NE(std::find(log.begin(), log.end(), u"Debug: Skipping subkey HKLM\\SYSTEM\\CurrentControlSet."),
            log.end());
}

// The list as it is when read: without its final terminator, with an odd last byte, or grown
// between the query of its size and the read.
TEST_F(DriversStep, KeyboardFilterReadsTheListAsItIs) {
  // Raw UTF-16 with no terminators added, so the cases can build lists that lack them.
  auto bytes = [](std::u16string_view text) {
    std::vector<BYTE> out;
    for (char16_t c : text) {
      out.push_back(static_cast<BYTE>(c));
      out.push_back(static_cast<BYTE>(c >> 8));
    }
    return out;
  };
  using namespace std::literals;
  // odd is a proper list followed by one extra byte, 0x41. After zorKbd is removed, that byte is
  // still at the end.
  std::vector<BYTE> odd = MultiSz({u"zorKbd", u"kbdclass"}), oddAfter = MultiSz({u"kbdclass"});
  odd.push_back(0x41);
  oddAfter.push_back(0x41);
  struct Case {
    const char* name;
    std::vector<BYTE> before;
    std::vector<BYTE> tail;  // appended right after the size query
    std::vector<BYTE> after;
  };
  // A last entry without its terminator is still found, and only kbdclass with its single
  // terminator is left. In the grown case zorKbd arrives after the size was read and is still
  // removed, leaving a proper list. Entries after the first empty one are never looked at, so
  // zorKbd stays there.
  const Case cases[] = {
      {"the last entry without its terminator", bytes(u"kbdclass\0zorKbd"s), {},
       bytes(u"kbdclass\0"s)},
      {"an odd last byte stays", odd, {}, oddAfter},
      {"grown after its size was asked", bytes(u"kbdclass\0"s), bytes(u"zorKbd\0\0"s),
       MultiSz({u"kbdclass"})},
      {"the list ends at its first empty entry", bytes(u"kbdclass\0\0zorKbd\0\0"s), {},
       bytes(u"kbdclass\0\0zorKbd\0\0"s)},
  };
  const std::u16string classKey = u"HKLM\\SYSTEM\\ControlSet001" + std::u16string(kKeyboardClass);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    Start(sim::OsFacts::WindowsXp());
    machine_->SetValue(classKey, u"UpperFilters", REG_MULTI_SZ, c.before);
    if (!c.tail.empty()) machine_->GrowValueAfterQuery(u"UpperFilters", c.tail);
    RemoveDriversAndFilters();
    EXPECT_EQ(machine_->Value(classKey, u"UpperFilters"), c.after);
  }
}

TEST_F(DriversStep, ClassFilterCleanupReportsWhatStopsIt) {
  Start(sim::OsFacts::WindowsXp());
  // Each failure is logged with 0x00000005, ERROR_ACCESS_DENIED: a failed query names the query,
  // and a denied enumeration names the open.
  machine_->FailCall("RegQueryInfoKeyW", ERROR_ACCESS_DENIED);
  RemoveDriversAndFilters();
  std::vector<std::u16string> log = test::LogTexts();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      u"Error: Unable to query HKLM\\SYSTEM key with error 0x00000005!"),
            log.end());

  ResetProcessState();
  Start(sim::OsFacts::WindowsXp());
  machine_->DenyKeyAccess(u"HKLM\\SYSTEM", KEY_ENUMERATE_SUB_KEYS);
  RemoveDriversAndFilters();
  log = test::LogTexts();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      u"Error: Unable to open HKLM\\SYSTEM key with error 0x00000005!"),
            log.end());
}

TEST_F(DriversStep, WhatEachWindowsVersionGets) {
  struct Case {
    const char* name;
    sim::OsFacts os;
    bool filterManager;
    bool selfProtectionGoes;  // actions of Windows 2000 and later
    bool antiVirusGroupLosesTheMonitor;
  };
  // NT 4 keeps the self-protection driver and its key. The Anti-Virus group loses tag 7 only when
  // fltmgr's service key exists and the version is after 2000.
  const Case cases[] = {
      {"NT 4", sim::OsFacts::WindowsNt4(), true, false, false},
      {"2000", sim::OsFacts::Windows2000(), true, true, false},
      {"Server 2003 with the filter manager", sim::OsFacts::Server2003(), true, true, true},
      {"Server 2003 without it", sim::OsFacts::Server2003(), false, true, false},
      {"7, 64-bit", sim::OsFacts::Windows7X64(), true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    Start(c.os);
    if (c.filterManager) machine_->CreateKey(std::u16string(kServices) + u"fltmgr");
    // zormonflt's Tag 7 is the tag removed from the group: {2, 5, 7} becomes {1, 5}, with the
    // count lowered by one.
    machine_->SetDword(std::u16string(kServices) + u"zormonflt", u"Tag", 7);
    machine_->SetValue(kGroupOrderList, u"FSFilter Anti-Virus", REG_BINARY, Dwords({2, 5, 7}));
    machine_->CreateKey(std::u16string(kServices) + u"zorSP");
    machine_->AddFile(Drivers() + u"zorSP.sys");
    machine_->AddFile(Drivers() + u"zorKbd.sys");
    machine_->AddFile(Drivers() + u"zorNdis.sys");
    machine_->CreateKey(std::u16string(kServices) + u"zorNdis");

    RemoveDriversAndFilters();

    EXPECT_EQ(machine_->Exists(Drivers() + u"zorSP.sys"), !c.selfProtectionGoes);
    EXPECT_EQ(machine_->KeyExists(std::u16string(kServices) + u"zorSP"), !c.selfProtectionGoes);
    EXPECT_EQ(machine_->Value(kGroupOrderList, u"FSFilter Anti-Virus"),
              c.antiVirusGroupLosesTheMonitor ? Dwords({1, 5}) : Dwords({2, 5, 7}));
    // The native system folder's drivers go on every version, on 64-bit Windows through the
    // redirection switched off.
    EXPECT_FALSE(machine_->Exists(Drivers() + u"zorKbd.sys"));
    EXPECT_FALSE(machine_->Exists(Drivers() + u"zorNdis.sys"));
    EXPECT_FALSE(machine_->KeyExists(std::u16string(kServices) + u"zorNdis"));
  }
}

TEST_F(DriversStep, DriverInUseIsDeletedAtRestart) {
  Start(sim::OsFacts::WindowsXp());
  machine_->AddFile(Drivers() + u"zorNdisR.sys");
  machine_->LockFile(Drivers() + u"zorNdisR.sys");
  RemoveDriversAndFilters();
  EXPECT_TRUE(machine_->Exists(Drivers() + u"zorNdisR.sys"));
  std::vector<std::u16string> pending = machine_->MultiString(
      u"HKLM\\System\\CurrentControlSet\\Control\\Session Manager",
      u"PendingFileRenameOperations");
  EXPECT_NE(std::find(pending.begin(), pending.end(),
                      u"\\??\\" + Drivers() + u"zorNdisR.sys"),
            pending.end());
}

TEST_F(DriversStep, TrayApplicationAndTheProductFolder) {
  constexpr const char16_t* kVdd =
      u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\VirtualDeviceDrivers";
  struct Case {
    const char* name;
    std::u16string_view productFolder;
    std::vector<std::u16string> vddAfter;
  };
  const Case cases[] = {
      {"known folder", kProduct, {u"C:\\Other\\zorMonVd.dll"}},
      // An empty folder leaves only the bare name to match: every copy of the driver goes.
      {"empty folder", u"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    Start(sim::OsFacts::WindowsXp(), c.productFolder);
    HWND tray = machine_->AddWindow(u"zor_qv_tray_icon_wndclass");
    machine_->SetString(kRun, u"ostrel5", u"C:\\Program Files\\Ostrel\\zorTray.exe");
    machine_->SetMultiString(kVdd, u"VDD",
                             {u"C:\\Program Files\\Ostrel\\zorMonVd.dll", u"C:\\Other\\zorMonVd.dll"});
    machine_->AddFile(u"C:\\WINDOWS\\system32\\config.nt",
                      "dosonly\r\ndevice=%SystemRoot%\\system32\\ZORMONDS.SYS\r\nfiles=40\r\n");

    RemoveDriversAndFilters();

    // With a known folder the tray window gets one WM_QUIT with wParam 1 and lParam 0x80000000,
    // and the Run value ostrel5 is deleted. With an empty folder nothing is posted and the Run
    // value stays.
    bool known = !c.productFolder.empty();
    ASSERT_EQ(machine_->postedMessages().size(), known ? 1u : 0u);
    if (known) {
      const sim::PostedMessage& quit = machine_->postedMessages()[0];
      EXPECT_EQ(quit.window, tray);
      EXPECT_EQ(quit.message, WM_QUIT);
      EXPECT_EQ(quit.wParam, 1u);
      EXPECT_EQ(static_cast<DWORD>(quit.lParam), 0x80000000u);
    }
    EXPECT_EQ(machine_->String(kRun, u"ostrel5").has_value(), !known);
    // With a known folder only the product folder's copy is removed from VDD, and the copy in
    // C:\Other stays.
    EXPECT_EQ(machine_->MultiString(kVdd, u"VDD"), c.vddAfter);
    // The device line goes in both cases even though the file names the driver in capitals.
    EXPECT_EQ(machine_->FileContent(u"C:\\WINDOWS\\system32\\config.nt"),
              "dosonly\r\nfiles=40\r\n");
  }
}

TEST_F(DriversStep, ScriptScannerGoesAndTheEnginesGetTheirServersBack) {
  Start(sim::OsFacts::WindowsXp());
  const std::u16string jscript =
      u"HKLM\\SOFTWARE\\Classes\\CLSID\\{f414c260-6ac0-11cf-b6d1-00aa00bbbb58}\\InprocServer32";
  const std::u16string vbscript =
      u"HKLM\\SOFTWARE\\Classes\\CLSID\\{B54F3741-5B07-11cf-A4B0-00AA004A55E8}\\InprocServer32";
  // JScript's server points into the product folder, and Default Engine records the system one.
  // The step restores that default and deletes Default Engine, while VBScript's server, already
  // the system's, stays unchanged.
  machine_->SetString(jscript, u"", u"C:\\Program Files\\Ostrel\\ZhAScr.dll");
  machine_->SetString(jscript, u"Default Engine", u"C:\\WINDOWS\\system32\\jscript.dll");
  machine_->SetString(vbscript, u"", u"C:\\WINDOWS\\system32\\vbscript.dll");
  machine_->CreateKey(u"HKCR\\QvAScr.sbScanner\\CLSID");
  machine_->CreateKey(u"HKCR\\CLSID\\{7BFC2BD7-0937-41EA-8872-CE3B27E08F84}\\InprocServer32");
  // The Ostrel sound scheme goes with its subkeys, and the Other scheme stays.
  machine_->CreateKey(u"HKCU\\AppEvents\\Schemes\\Apps\\Ostrel\\Scan");
  machine_->CreateKey(u"HKCU\\AppEvents\\Schemes\\Apps\\Other");

  RemoveDriversAndFilters();

  EXPECT_EQ(machine_->String(jscript, u""), u"C:\\WINDOWS\\system32\\jscript.dll");
  EXPECT_FALSE(machine_->String(jscript, u"Default Engine").has_value());
  EXPECT_EQ(machine_->String(vbscript, u""), u"C:\\WINDOWS\\system32\\vbscript.dll");
  EXPECT_FALSE(machine_->KeyExists(u"HKCR\\QvAScr.sbScanner"));
  EXPECT_FALSE(machine_->KeyExists(u"HKCR\\CLSID\\{7BFC2BD7-0937-41EA-8872-CE3B27E08F84}"));
  EXPECT_FALSE(machine_->KeyExists(u"HKCU\\AppEvents\\Schemes\\Apps\\Ostrel"));
  EXPECT_TRUE(machine_->KeyExists(u"HKCU\\AppEvents\\Schemes\\Apps\\Other"));
}

TEST_F(DriversStep, NetworkComponentsGoWithTheirDriverPackages) {
  Start(sim::OsFacts::WindowsXp());
  machine_->network().components.push_back({u"sw_zorndis"});
  machine_->network().components.push_back({u"ms_tcpip"});
  machine_->AddFile(u"C:\\WINDOWS\\Inf\\oem3.inf", "[Version]\r\nCatalogFile=zorndis.cat\r\n");
  machine_->AddFile(u"C:\\WINDOWS\\Inf\\oem3.pnf");
  // oem4 names zorNdisFlt.cat, whose component is not installed.
  machine_->AddFile(u"C:\\WINDOWS\\Inf\\oem4.inf", "[Version]\r\nCatalogFile=zorNdisFlt.cat\r\n");

  RemoveDriversAndFilters();

  EXPECT_EQ(machine_->network().removed, std::vector<std::u16string>{u"sw_zorndis"});
  EXPECT_FALSE(machine_->Exists(u"C:\\WINDOWS\\Inf\\oem3.inf"));
  EXPECT_FALSE(machine_->Exists(u"C:\\WINDOWS\\Inf\\oem3.pnf"));
  // The filter is not installed: its packages stay for the program files step.
  EXPECT_TRUE(machine_->Exists(u"C:\\WINDOWS\\Inf\\oem4.inf"));
  std::vector<std::u16string> log = test::LogTexts();
  EXPECT_NE(std::find(log.begin(), log.end(), u"zorNdis uninstalled successfully."), log.end());
  // Two of the step's removals end with S_FALSE, shown as 0x00000001, which the network outcomes
  // test shows is the result for a component that is not installed.
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       u"Couldn't uninstall the network component, result: 0x00000001."),
            2);
}

TEST_F(DriversStep, MailClientHooks) {
  Start(sim::OsFacts::WindowsXp());
  const std::u16string extensions = u"HKLM\\SOFTWARE\\Microsoft\\Exchange\\Client\\Extensions";
  // Both ostrel! extension values go, and the Other value stays.
  machine_->SetString(extensions, u"ostrel!", u"4.0;C:\\P\\ext.dll");
  machine_->SetString(extensions, u"ostrel! 5", u"4.0;C:\\P\\ext5.dll");
  machine_->SetString(extensions, u"Other", u"4.0;C:\\Other\\ext.dll");
  machine_->CreateKey(u"HKLM\\SOFTWARE\\Microsoft\\Office\\Outlook\\Addins\\ostrelAddin");
  machine_->SetString(kRun, u"zohMaiSv", u"C:\\P\\zohMaiSv.exe");
  machine_->SetString(u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                      u"Local AppData", u"C:\\Documents and Settings\\admin\\Local Settings\\Application Data");
  machine_->SetEnvironment(u"USERPROFILE", u"C:\\Documents and Settings\\admin");
  // EXTEND.DAT is placed under the Local AppData shell folder set above, and the step deletes it.
  const std::u16string extendDat =
      u"C:\\Documents and Settings\\admin\\Local Settings\\Application Data\\Microsoft\\Outlook\\EXTEND.DAT";
  machine_->AddFile(extendDat);

  RemoveDriversAndFilters();

  EXPECT_FALSE(machine_->String(extensions, u"ostrel!").has_value());
  EXPECT_FALSE(machine_->String(extensions, u"ostrel! 5").has_value());
  EXPECT_TRUE(machine_->String(extensions, u"Other").has_value());
  EXPECT_FALSE(machine_->KeyExists(u"HKLM\\SOFTWARE\\Microsoft\\Office\\Outlook\\Addins\\ostrelAddin"));
  EXPECT_FALSE(machine_->String(kRun, u"zohMaiSv").has_value());
  EXPECT_FALSE(machine_->Exists(extendDat));
}

}  // namespace
}  // namespace zp
