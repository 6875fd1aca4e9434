// The browser plug-ins and the Sidebar gadget, removed by the product's base library, and the
// home-server add-in's configuration file.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "engine/steps.h"
#include "platform/constants.h"
#include "platform/platform.h"
#include "setup/log.h"
#include "setup/setup_globals.h"
#include "test_support.h"

namespace zp {
namespace {

// The product folder that Run sets in g_product and g_setup. The base library lies inside it, and
// its full path appears in the log's exception lines.
constexpr const char16_t* kProduct = u"C:\\Program Files\\Ostrel";
constexpr const char16_t* kBase = u"C:\\Program Files\\Ostrel\\zohBase.dll";

// What the stand-in base library answers, and the calls it received ("name arg...").
struct BaseScript {
  // `operator[]` on these maps answers 0 for an id not listed. In the cases below only an
  // installed answer of 2 leads to an uninstall call; 1 and 0 do not.
  std::map<DWORD, DWORD> installed;  // browser id -> installed-test answer
  std::map<DWORD, DWORD> uninstall;  // browser id -> uninstall answer
  // In the cases, 1 is followed by a start call once the folder is gone and 0 by none.
  DWORD killAnswer = 0;
  // Matched against the short name passed to Called; an empty string matches none of them.
  std::string crashIn;  // the export that raises an access violation
  std::vector<std::string> calls;
  // Recorded by StartSidebar at the moment it is called; every case expects it false.
  bool gadgetFolderAtStart = false;  // the gadget folder still there when the Sidebar started
  sim::Machine* machine = nullptr;
  std::u16string gadgetFolder;
};
BaseScript g_base;

void Called(const std::string& call, const char* name) {
  g_base.calls.push_back(call);
  // The call is recorded before the exception is raised, so a crashing export still appears in
  // `calls`. The code 0xC0000005 reappears in the expected log lines.
  if (g_base.crashIn == name) throw sim::StructuredException{0xC0000005};
}

DWORD ZP_STDCALL IsBrowserInstalled(DWORD id) {
  Called("installed " + std::to_string(id), "installed");
  return g_base.installed[id];
}
DWORD ZP_STDCALL UninstallPlugin(DWORD id) {
  Called("uninstall " + std::to_string(id), "uninstall");
  return g_base.uninstall[id];
}
// The cases expect "kill 0 3": a first argument of 0 and the session 3 set on the machine, or
// 4294967295 when the session cannot be found.
DWORD ZP_STDCALL KillSidebar(DWORD zero, DWORD session) {
  Called("kill " + std::to_string(zero) + " " + std::to_string(session), "kill");
  return g_base.killAnswer;
}
DWORD ZP_STDCALL UninstallGadget() {
  Called("gadget", "gadget");
  return 0;
}
DWORD ZP_STDCALL StartSidebar() {
  // The folder is checked before Called, so the sample is taken even when this export is set to
  // crash.
  g_base.gadgetFolderAtStart = g_base.machine->Exists(g_base.gadgetFolder);
  Called("start", "start");
  return 0;
}
HRESULT ZP_STDCALL ProxyUnregister() {
  // Recorded without Called, so this export can never be made to crash. It serves as
  // DllUnregisterServer of the 32-bit proxy.
  g_base.calls.push_back("proxy");
  return S_OK;
}

using Exports = std::map<std::string, const void*>;

Exports BrowserExports() {
  // Decorated stdcall names, where @4 means one DWORD argument. A case below shows that the
  // undecorated names are not found.
  return {{"_bas_hlp_WebRepIsBrowserInstalled@4", (const void*)&IsBrowserInstalled},
          {"_basWebRepUninstallPlugin@4", (const void*)&UninstallPlugin}};
}

Exports GadgetExports() {
  // @8 is two DWORD arguments: the 0 and the session that KillSidebar records.
  return {{"_basKillSidebar@8", (const void*)&KillSidebar},
          {"_basUninstallGadget@0", (const void*)&UninstallGadget},
          {"_basStartSidebar@0", (const void*)&StartSidebar}};
}

class BrowserGadget : public test::FreshProcess {
 protected:
  // Each case must call Start, then add its libraries, files and answers, then call Run. Start
  // replaces the machine and empties g_base, so nothing carries over from the previous case.
  void Start(sim::OsFacts os) {
    machine_ = std::make_unique<sim::Machine>(std::move(os));
    g_base = BaseScript{};
    g_base.machine = machine_.get();
  }
  void Run() {
    // The machine is installed only after the case has added to it, and before g_setup.Init runs.
    machine_->Install();
    ASSERT_TRUE(g_setup.Init());
    g_product.productFolder = kProduct;
    g_setup.roPath = kProduct;
    // A fresh log drops whatever Init wrote, so the expected lines hold only what the step under
    // test logs.
    g_log = CLog();
  }
  std::unique_ptr<sim::Machine> machine_;
};

// ---- browsers

struct BrowserCase {
  const char* name;
  bool library;
  Exports exports;
  std::map<DWORD, DWORD> installed;
  std::map<DWORD, DWORD> uninstall;
  std::string crashIn;
  std::vector<std::string> calls;
  std::vector<std::u16string> lines;
};

// Browser ids 1, 2 and 3 are tested in that order. For each id that is not installed a "not found"
// line is logged, and an uninstall call follows only for an installed id. An uninstall answer of 0
// logs nothing.
TEST_F(BrowserGadget, BrowserPlugins) {
  const std::u16string ie = u"Browser \"Internet Explorer\" not found";
  const std::u16string firefox = u"Browser \"Firefox\" not found";
  const std::u16string chrome = u"Browser \"Chrome\" not found";
  const std::u16string noExports =
      u"Couldn't find export of basWebRepUninstallPlugin or bas_hlp_WebRepIsBrowserInstalled";
  const BrowserCase cases[] = {
      {"only Firefox installed",
       true,
       BrowserExports(),
       {{2, 2}},
       {},
       "",
       {"installed 1", "installed 2", "uninstall 2", "installed 3"},
       {ie, chrome}},
      {"1 is not installed",
       true,
       BrowserExports(),
       {{1, 1}, {2, 1}, {3, 1}},
       {},
       "",
       {"installed 1", "installed 2", "installed 3"},
       {ie, firefox, chrome}},
      {"a failing removal, the next browser still done",
       true,
       BrowserExports(),
       {{1, 2}, {2, 2}, {3, 2}},
       {{1, 0x80004005}},
       "",
       {"installed 1", "uninstall 1", "installed 2", "uninstall 2", "installed 3", "uninstall 3"},
       {u"basWebRepUninstallPlugin for \"Internet Explorer\" returned 0x80004005"}},
      {"the uninstall export missing",
       true,
       {{"_bas_hlp_WebRepIsBrowserInstalled@4", (const void*)&IsBrowserInstalled}},
       {{2, 2}},
       {},
       "",
       {},
       {noExports}},
      {"undecorated names are not the product's",
       true,
       {{"bas_hlp_WebRepIsBrowserInstalled", (const void*)&IsBrowserInstalled},
        {"basWebRepUninstallPlugin", (const void*)&UninstallPlugin}},
       {{2, 2}},
       {},
       "",
       {},
       {noExports}},
      {"no library: nothing, silently", false, {}, {{2, 2}}, {}, "", {}, {}},
      {"a crash in the installed-test: that browser counts as absent",
       true,
       BrowserExports(),
       {{2, 2}},
       {},
       "installed",
       {"installed 1", "installed 2", "installed 3"},
       {u"Caught exception in: " + std::u16string(kBase) +
            u":_bas_hlp_WebRepIsBrowserInstalled@4, code 0xC0000005",
        ie,
        u"Caught exception in: " + std::u16string(kBase) +
            u":_bas_hlp_WebRepIsBrowserInstalled@4, code 0xC0000005",
        firefox,
        u"Caught exception in: " + std::u16string(kBase) +
            u":_bas_hlp_WebRepIsBrowserInstalled@4, code 0xC0000005",
        chrome}},
  };
  for (const BrowserCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Process state is reset before each case, because the cases share one process.
    ResetProcessState();
    Start(sim::OsFacts::Windows7());
    if (c.library) machine_->AddLibrary(kBase, c.exports);
    g_base.installed = c.installed;
    g_base.uninstall = c.uninstall;
    g_base.crashIn = c.crashIn;
    Run();
    RemoveBrowserPlugins();
    EXPECT_EQ(g_base.calls, c.calls);
    EXPECT_EQ(test::LogTexts(), c.lines);
    // A load count of 0 means every load of the base library was freed, even after an export
    // crashed or was missing.
    EXPECT_EQ(machine_->LibraryLoadCount(kBase), 0) << "freed";
    if (c.library) {
      // Exactly one load, made with this flag, in every case that has the library, including the
      // cases where an export is missing.
      EXPECT_EQ(machine_->LibraryLoadFlags(kBase),
                std::vector<DWORD>{LOAD_WITH_ALTERED_SEARCH_PATH});
    }
  }
}

// ---- the Sidebar gadget

struct GadgetCase {
  const char* name;
  sim::OsFacts os;
  bool library;
  Exports exports;
  DWORD killAnswer;
  std::string crashIn;
  bool sessionKnown;
  std::vector<std::string> calls;
  std::vector<std::u16string> commandLines;
  std::vector<std::u16string> generalLines;
};

TEST_F(BrowserGadget, SidebarGadget) {
  const std::u16string missing = u"Couldn't find exports for gadget uninstalling";
  // Only the start export is missing: the missing line is logged, yet stop and gadget removal are
  // still called, and no start follows even though the stop answers 1.
  Exports noStart = GadgetExports();
  noStart.erase("_basStartSidebar@0");
  // On 64-bit Windows the 64-bit proxy is unregistered through this command line and the 32-bit
  // proxy's export is not called, so "proxy" is absent from that case's calls.
  const std::u16string regsvr =
      u"\"C:\\Program Files\\Ostrel\\zorRegSvr64.exe\" /u "
      u"\"C:\\Program Files\\Ostrel\\OstrelGUIProxy64.dll\"";
  const GadgetCase cases[] = {
      {"the Sidebar was not running: not started",
       sim::OsFacts::Windows7(),
       true,
       GadgetExports(),
       0,
       "",
       true,
       {"kill 0 3", "gadget", "proxy"},
       {},
       {}},
      {"stopped: started again after the folder went",
       sim::OsFacts::Windows7(),
       true,
       GadgetExports(),
       1,
       "",
       true,
       {"kill 0 3", "gadget", "proxy", "start"},
       {},
       {}},
      {"the session unknown",
       sim::OsFacts::Windows7(),
       true,
       GadgetExports(),
       0,
       "",
       false,
       {"kill 0 4294967295", "gadget", "proxy"},
       {},
       {}},
      {"the library missing: the proxy and the folder still go",
       sim::OsFacts::Windows7(),
       false,
       {},
       1,
       "",
       true,
       {"proxy"},
       {},
       {}},
      {"the start export missing: the others still used",
       sim::OsFacts::Windows7(),
       true,
       noStart,
       1,
       "",
       true,
       {"kill 0 3", "gadget", "proxy"},
       {},
       {missing}},
      {"64-bit Windows: the 64-bit proxy through the registration program",
       sim::OsFacts::Windows7X64(),
       true,
       GadgetExports(),
       1,
       "",
       true,
       {"kill 0 3", "gadget", "start"},
       {regsvr},
       {}},
      {"a crash in the stop: counts as not stopped, the rest goes on",
       sim::OsFacts::Windows7(),
       true,
       GadgetExports(),
       1,
       "kill",
       true,
       {"kill 0 3", "gadget", "proxy"},
       {},
       {u"Caught exception in: " + std::u16string(kBase) + u":_basKillSidebar@8, code 0xC0000005"}},
  };
  for (const GadgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    Start(c.os);
    if (c.library) machine_->AddLibrary(kBase, c.exports);
    // Both proxies and the registration program are added in every case, so the case's Windows
    // alone decides which route is taken.
    machine_->AddLibrary(u"C:\\Program Files\\Ostrel\\OstrelGUIProxy.dll",
                         {{"DllUnregisterServer", (const void*)&ProxyUnregister}});
    machine_->AddLibrary64(u"C:\\Program Files\\Ostrel\\OstrelGUIProxy64.dll");
    machine_->AddProgram(u"C:\\Program Files\\Ostrel\\zorRegSvr64.exe");
    // %PRGFILES%: the native program files folder.
    g_base.gadgetFolder = u"C:\\Program Files\\Windows Sidebar\\Shared Gadgets\\zorSidebar.gadget";
    machine_->AddFile(g_base.gadgetFolder + u"\\gadget.xml");
    machine_->AddFile(g_base.gadgetFolder + u"\\en-US\\main.html");
    machine_->SetSessionId(3);
    // With the session lookup failing, the session passed to the stop is 4294967295 (-1 as a
    // DWORD).
    if (!c.sessionKnown) machine_->FailCall("ProcessIdToSessionId", ERROR_INVALID_PARAMETER);
    g_base.killAnswer = c.killAnswer;
    g_base.crashIn = c.crashIn;
    Run();
    RemoveSidebarGadget();

    EXPECT_EQ(g_base.calls, c.calls);
    std::vector<std::u16string> commandLines;
    for (const sim::StartedProcess& process : machine_->processesStarted())
      commandLines.push_back(process.commandLine);
    EXPECT_EQ(commandLines, c.commandLines);
    std::vector<std::u16string> general;
    // Only general-category entries are compared; other log lines may vary.
    for (const LogEntry& entry : g_log.entries)
      if (entry.category == CAT_GENERAL) general.push_back(entry.text);
    EXPECT_EQ(general, c.generalLines);
    // The gadget folder is gone in every case, including the one without the base library.
    EXPECT_FALSE(machine_->Exists(g_base.gadgetFolder));
    EXPECT_FALSE(g_base.gadgetFolderAtStart);
    EXPECT_EQ(machine_->LibraryLoadCount(kBase), 0) << "freed";
    EXPECT_TRUE(
        machine_->LibraryLoadFlags(u"C:\\Program Files\\Ostrel\\OstrelGUIProxy64.dll").empty())
        << "the 64-bit proxy is never loaded in-process";
  }
}

// ---- the home-server add-in

struct AddinCase {
  const char* name;
  sim::OsFacts os;
  bool present;
  std::vector<std::u16string> lines;
};

TEST_F(BrowserGadget, HomeServerAddin) {
  const std::u16string addin =
      u"C:\\Program Files\\Windows Server\\Bin\\Addins\\Primary\\OstrelWhsAddinConfig.addin";
  // Error 0x00000003 is ERROR_PATH_NOT_FOUND. On 32-bit Windows %ProgramW6432% stays unexpanded,
  // so the path cannot be found and a present file stays.
  const AddinCase cases[] = {
      {"64-bit Windows: deleted", sim::OsFacts::Server2008R2(), true, {}},
      {"64-bit Windows without the file",
       sim::OsFacts::Server2008R2(),
       false,
       {u"Unable to delete WHS 2011 addin file '" + addin + u"' with error 0x00000003!"}},
      {"32-bit Windows: the variable stays unexpanded",
       sim::OsFacts::Windows7(),
       true,
       {u"Unable to delete WHS 2011 addin file '%ProgramW6432%\\Windows Server\\Bin\\Addins\\"
        u"Primary\\OstrelWhsAddinConfig.addin' with error 0x00000003!"}},
  };
  for (const AddinCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    Start(c.os);
    if (c.present) machine_->AddFile(addin);
    Run();
    RemoveHomeServerAddin();
    EXPECT_EQ(test::LogTexts(), c.lines);
    for (const LogEntry& entry : g_log.entries) {
      // Every line the step writes, success or failure, is logged at LOG_MIN in the system
      // category.
      EXPECT_EQ(entry.level, LOG_MIN);
      EXPECT_EQ(entry.category, CAT_SYSTEM);
    }
    // `wow64` is set for the 64-bit Windows cases, so the file remains exactly when it was present
    // on 32-bit Windows.
    EXPECT_EQ(machine_->Exists(addin), c.present && !c.os.wow64);
  }
}

}  // namespace
}  // namespace zp
