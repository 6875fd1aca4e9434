// Driver packages and network components on the simulated machine: which OEM INF copies are
// selected and how they go, with and without SetupAPI; the network removal's outcomes and their
// log lines.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/constants.h"
#include "setup/setup_globals.h"
#include "test_support.h"
#include "toolkit/driver_packages.h"
#include "toolkit/restart_list.h"

namespace zp {
namespace {

// The [Version] section carries the provider exactly as passed, for instance the token %OSTR%, and
// [Strings] defines OSTR. This lets the matching test show that the raw token is compared and not
// its resolved value.
std::string Inf(std::string_view catalog, std::string_view provider) {
  return "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=NetService\r\nProvider=" +
         std::string(provider) + "\r\nCatalogFile=" + std::string(catalog) +
         "\r\n\r\n[Strings]\r\nOSTR=\"Ostrel Software\"\r\n";
}

class DriverPackages : public test::FreshProcess {
 protected:
  void Start(sim::OsFacts os = sim::OsFacts::Windows7()) {
    machine_ = std::make_unique<sim::Machine>(std::move(os));
    machine_->Install();
    // Init's result is not checked here. The log is cleared after it, so Count and the line checks
    // see only what the operation writes.
    g_setup.Init();
    g_log.entries.clear();
  }
  std::u16string InfPath(std::u16string_view name) const {
    // For example C:\WINDOWS\Inf\oem3.inf on the default machine, as the path in the in-use error
    // line shows.
    return machine_->os().windowsFolder + u"\\Inf\\" + std::u16string(name);
  }
  // An OEM INF copy and its precompiled form.
  void AddPackage(std::u16string_view name, std::string_view catalog,
                  std::string_view provider = "%OSTR%") {
    machine_->AddFile(InfPath(name), Inf(catalog, provider));
    std::u16string pnf = InfPath(name);
    // Replaces the last three characters, so oem3.inf becomes oem3.pnf; every name given must end
    // in a three-letter extension.
    pnf.replace(pnf.size() - 3, 3, u"pnf");
    machine_->AddFile(pnf, "PNF");
  }
  bool PackageThere(std::u16string_view name, bool* pnfThere = nullptr) const {
    std::u16string pnf = InfPath(name);
    pnf.replace(pnf.size() - 3, 3, u"pnf");
    if (pnfThere) *pnfThere = machine_->Exists(pnf);
    return machine_->Exists(InfPath(name));
  }
  // Counts exact log lines, so a test can check that a message appears once per package rather
  // than just once.
  int Count(std::u16string_view text) const {
    int n = 0;
    for (const std::u16string& line : test::LogTexts()) n += line == text;
    return n;
  }
  std::unique_ptr<sim::Machine> machine_;
};

using Uninstalls = std::vector<std::pair<std::u16string, DWORD>>;

TEST_F(DriverPackages, PackagesAreChosenByCatalogAndProviderAsWritten) {
  struct Case {
    const char* name;
    const char* oem3Provider;
    const char16_t* catalogFile;
    const char16_t* provider;
    bool removed;
  };
  // Catalogs compare without case: the file says zorndis.cat, and zorNdis.cat or ZORNDIS.CAT is
  // asked for. An empty provider accepts any provider. A given provider must equal the raw
  // Provider text, ignoring case, so the resolved "Ostrel Software" never matches %OSTR%.
  const Case cases[] = {
      {"the catalog, any provider", "%OSTR%", u"zorNdis.cat", u"", true},
      {"catalog and provider token without case", "%OSTR%", u"ZORNDIS.CAT", u"%ostr%", true},
      {"a provider token that differs", "%Other%", u"zorNdis.cat", u"%OSTR%", false},
      {"the token is not resolved", "%OSTR%", u"zorNdis.cat", u"Ostrel Software", false},
      {"another catalog", "%OSTR%", u"zorNdisR.cat", u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    Start();
    AddPackage(u"oem3.inf", "zorndis.cat", c.oem3Provider);
    // oem4 has another catalog, oem5 has no [Version] section and oem6 is a folder. None of them
    // may be removed, and none may make the call fail.
    AddPackage(u"oem4.inf", "other.cat");
    machine_->AddFile(InfPath(u"oem5.inf"), "; no [Version] section\r\n");
    machine_->AddFolder(InfPath(u"oem6.inf"));  // a folder named like an INF

    // The call returns 0 whether or not a package was removed.
    EXPECT_EQ(RemoveOemInfs(InfMatch{c.catalogFile, c.provider}), 0);
    bool pnf = false;
    EXPECT_EQ(PackageThere(u"oem3.inf", &pnf), !c.removed);
    EXPECT_EQ(pnf, !c.removed);
    EXPECT_TRUE(PackageThere(u"oem4.inf", &pnf));
    EXPECT_TRUE(pnf);
    EXPECT_TRUE(machine_->Exists(InfPath(u"oem5.inf")));
    EXPECT_TRUE(machine_->Exists(InfPath(u"oem6.inf")));
    // SetupAPI is given the file name in the Inf folder, not the path.
    const Uninstalls expected =
        c.removed ? Uninstalls{{u"oem3.inf", SUOI_FORCEDELETE}} : Uninstalls{};
    EXPECT_EQ(machine_->oemInfUninstalls(), expected);
  }
}

TEST_F(DriverPackages, SetupApiIsLoadedForTheUninstallAndFreedAgain) {
  struct Case {
    const char* name;
    bool loadedElsewhere;
    bool loadFails;
    int loads;      // by the operation
    int loadedAfter;
  };
  // If another module has already loaded setupapi.dll, the operation uses that module without a
  // load of its own and leaves it loaded. Otherwise it loads the library once and frees it, so the
  // count returns to 0.
  const Case cases[] = {
      {"not loaded in the process", false, false, 1, 0},
      {"loaded by another module", true, false, 0, 1},
      {"the load fails", false, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    Start();
    AddPackage(u"oem3.inf", "zorndis.cat");
    if (c.loadedElsewhere) machine_->LoadSystemModule(u"setupapi.dll");
    if (c.loadFails) machine_->FailCall("LoadLibraryExW", ERROR_MOD_NOT_FOUND, u"setupapi");

    RemoveOemInfs(u"zorndis.cat", u"");
    EXPECT_EQ(machine_->SystemModuleLoads(u"setupapi.dll"), c.loads);
    EXPECT_EQ(machine_->SystemModuleLoadCount(u"setupapi.dll"), c.loadedAfter);
    EXPECT_EQ(machine_->oemInfUninstalls().size(), c.loadFails ? 0u : 1u);
    // 0x0000007e is ERROR_MOD_NOT_FOUND, the error given to the failing load.
    EXPECT_EQ(Count(u"Error: Unable to get the handle to the SetupAPI.dll with error 0x0000007e!"),
              c.loadFails ? 1 : 0);
    bool pnf = true;
    EXPECT_FALSE(PackageThere(u"oem3.inf", &pnf)) << "deleted also without SetupAPI";
    EXPECT_FALSE(pnf);
  }
}

TEST_F(DriverPackages, WindowsTwoThousandDeletesTheFilesWithANoticeForEach) {
  Start(sim::OsFacts::Windows2000());
  AddPackage(u"oem3.inf", "zorndis.cat");
  AddPackage(u"oem7.inf", "ZorNdis.cat");
  AddPackage(u"oem8.inf", "other.cat");

  EXPECT_EQ(RemoveOemInfs(u"zorNdis.cat", u""), 0);
  const std::u16string notice =
      u"Notice: Unable to get address of the SetupUninstallOEMInf function with error "
      u"0x0000007f. It is to be expected on Windows 2000.";
  // 0x0000007f is ERROR_PROC_NOT_FOUND. It is logged once per matching package: oem3 and oem7 both
  // match zorNdis.cat without case, giving two notices, and oem8 stays.
  EXPECT_EQ(Count(notice), 2);
  for (const LogEntry& entry : g_log.entries)
    if (entry.text == notice) {
      EXPECT_EQ(entry.level, LOG_VRB);
    }
  EXPECT_TRUE(machine_->oemInfUninstalls().empty());
  bool pnf = true;
  EXPECT_FALSE(PackageThere(u"oem3.inf", &pnf));
  EXPECT_FALSE(pnf);
  EXPECT_FALSE(PackageThere(u"oem7.inf", &pnf));
  EXPECT_FALSE(pnf);
  EXPECT_TRUE(PackageThere(u"oem8.inf"));
  // No SetupAPI module stays loaded after the run.
  EXPECT_EQ(machine_->SystemModuleLoadCount(u"setupapi.dll"), 0);
}

TEST_F(DriverPackages, AnInfInUseIsDeletedAtTheNextRestart) {
  Start();
  AddPackage(u"oem3.inf", "zorndis.cat");
  machine_->LockFile(InfPath(u"oem3.inf"));

  EXPECT_EQ(RemoveOemInfs(u"zorndis.cat", u""), 0);
  // 0x00000020 is ERROR_SHARING_VIOLATION, caused by the locked file. The INF is then queued for
  // deletion at restart and RebootPending is set, while the unlocked PNF is deleted at once.
  EXPECT_EQ(Count(u"Error: Unable to uninstall OEM inf file 'C:\\WINDOWS\\Inf\\oem3.inf' with "
                  u"error 0x00000020!"),
            1);
  bool pnf = true;
  EXPECT_TRUE(PackageThere(u"oem3.inf", &pnf));
  EXPECT_FALSE(pnf) << "the precompiled copy is not in use";
  EXPECT_TRUE(IsScheduledForRestart(InfPath(u"oem3.inf")));
  EXPECT_TRUE(g_setup.RebootPending);
}

// ---- network components

constexpr const char16_t* kComponent = u"sw_zorndis";

TEST_F(DriverPackages, NetworkComponentOutcomes) {
  struct Case {
    const char* name;
    std::function<void(sim::Machine&)> arrange;
    HRESULT result;
    std::vector<std::u16string> lines;  // the system lines, in order
    bool componentRemoved;
    bool packagesRemoved;
  };
  // Each case changes one thing on a machine where sw_zorndis and ms_tcpip are installed. S_FALSE
  // means the component was not installed. A held lock logs the holder's name and a generic line.
  // NETCFG_S_REBOOT from the final Apply still counts the component as removed, but its packages
  // stay. Packages go only on S_OK.
  const std::vector<Case> cases = {
      {"installed and removable", [](sim::Machine&) {}, S_OK,
       {u"zorNdis uninstalled successfully."}, true, true},
      {"not installed", [](sim::Machine& m) { m.network().components.clear(); }, S_FALSE,
       {u"Couldn't uninstall the network component, result: 0x00000001."}, false, false},
      {"the write lock held by another program",
       [](sim::Machine& m) { m.network().otherLockHolder = u"Network Connections"; },
       NETCFG_E_NO_WRITE_LOCK,
       {u"Network Connections application currently holds the lock, try later.",
        u"Other application currently holds the lock, try later."},
       false, false},
      {"the final Apply asks for a restart",
       [](sim::Machine& m) { m.network().applyResult = NETCFG_S_REBOOT; }, NETCFG_S_REBOOT,
       {u"Couldn't uninstall the network component, result: 0x0004A020."}, true, false},
      {"cancelled by the component's notify object",
       [](sim::Machine& m) {
         m.network().components[0].deinstallResult = HresultFromWin32(ERROR_CANCELLED);
       },
       HresultFromWin32(ERROR_CANCELLED), {u"Cancelled uninstall the network component."}, false,
       false},
      {"FindComponent not implemented (Wine)",
       [](sim::Machine& m) { m.network().findNotImplemented = true; }, E_NOTIMPL,
       {u"Couldn't uninstall the network component, result: 0x80004001."}, false, false},
      {"the network configuration cannot be created",
       [](sim::Machine& m) { m.FailCall("CoCreateInstance", REGDB_E_CLASSNOTREG); },
       REGDB_E_CLASSNOTREG,
       {u"Couldn't uninstall the network component, result: 0x80040154."}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    Start();
    // ms_tcpip must survive: net.removed is compared with exactly sw_zorndis.
    machine_->network().components.push_back({kComponent, GUID_DEVCLASS_NETSERVICE});
    machine_->network().components.push_back({u"ms_tcpip", GUID_DEVCLASS_NETTRANS});
    AddPackage(u"oem3.inf", "zorNdis.cat");
    // arrange runs after the components are added, because the cancel case edits components[0],
    // which is sw_zorndis.
    c.arrange(*machine_);
    // The simulated tick count measures waits. Only the held-lock case may advance it, by the 5000
    // ms lock timeout.
    const DWORD ticks = Sys().GetTickCount();

    EXPECT_EQ(RemoveNetworkComponent(kComponent, u"zorNdis.cat", u"unused"), c.result);
    std::vector<std::u16string> lines;
    for (const LogEntry& entry : g_log.entries) {
      // Only CAT_SYSTEM lines are collected, in order, and each must be at LOG_MIN.
      if (entry.category != CAT_SYSTEM) continue;
      lines.push_back(entry.text);
      EXPECT_EQ(entry.level, LOG_MIN);
    }
    EXPECT_EQ(lines, c.lines);
    const sim::NetworkConfiguration& net = machine_->network();
    EXPECT_EQ(net.removed, c.componentRemoved ? std::vector<std::u16string>{kComponent}
                                              : std::vector<std::u16string>{});
    EXPECT_EQ(PackageThere(u"oem3.inf"), !c.packagesRemoved);
    // Everything obtained is given back: the lock, the configuration, the references, the
    // holder's name, COM.
    EXPECT_FALSE(net.writeLockHeld);
    EXPECT_EQ(net.initialized, 0);
    EXPECT_EQ(machine_->LiveComObjects(), 0);
    EXPECT_EQ(machine_->OpenComStrings(), 0);
    EXPECT_EQ(machine_->ComInitializations(), 0);
    // Every lock request waits 5000 ms and gives an empty client name, and every OBO token passed
    // is OBO_USER.
    for (DWORD timeout : net.lockTimeouts) EXPECT_EQ(timeout, 5000u);
    for (const std::u16string& client : net.lockClients) EXPECT_EQ(client, u"");
    for (int type : net.oboTypes) EXPECT_EQ(type, OBO_USER);
    EXPECT_EQ(Sys().GetTickCount() - ticks, c.result == NETCFG_E_NO_WRITE_LOCK ? 5000u : 0u)
        << "the only wait is for the lock";
  }
}

TEST_F(DriverPackages, TheRemovalIsAppliedBeforeTheConfigurationIsReleased) {
  Start();
  machine_->network().components.push_back({u"zorNdisFlt", GUID_DEVCLASS_NETSERVICE});
  // The component was added in mixed case and is asked for in capitals; it is still found.
  EXPECT_EQ(UninstallNetComponent(u"ZORNDISFLT"), S_OK);
  // DeInstall's own Apply, then the final one; the configuration forgets what was not applied.
  EXPECT_EQ(machine_->network().applies, 2);
  EXPECT_EQ(machine_->network().removed, std::vector<std::u16string>{u"zorNdisFlt"});
  EXPECT_TRUE(machine_->network().components.empty());
  EXPECT_EQ(UninstallNetComponent(u"zorNdisFlt"), S_FALSE) << "gone for good";
}

TEST_F(DriverPackages, TheConfigurationStaysOpenFromAcquireToRelease) {
  Start();
  Sys().CoInitialize();  // the apartment of the run, opened by the system report
  UniqueComObject netCfg;
  UniqueCoTaskText holder;
  ASSERT_EQ(AcquireNetCfg(u"zorPurge", &netCfg, &holder), S_OK);
  EXPECT_TRUE(netCfg);
  // holder receives a name only when another program holds the lock, as in the outcomes test's
  // "Network Connections" case; here none does.
  EXPECT_FALSE(holder);
  EXPECT_TRUE(machine_->network().writeLockHeld);
  EXPECT_EQ(machine_->network().initialized, 1);
  EXPECT_EQ(machine_->network().lockClients, std::vector<std::u16string>{u"zorPurge"});
  // ReleaseNetCfg takes the object by move, and afterwards no COM object is left alive.
  EXPECT_EQ(ReleaseNetCfg(std::move(netCfg)), S_OK);
  EXPECT_FALSE(machine_->network().writeLockHeld);
  EXPECT_EQ(machine_->LiveComObjects(), 0);
  EXPECT_EQ(machine_->ComInitializations(), 1) << "the run's apartment stays";
  Sys().CoUninitialize();
}

}  // namespace
}  // namespace zp
