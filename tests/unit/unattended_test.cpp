// Runs that nobody watches, on the simulated machine: with /suppressmsgboxes no box appears in
// a silent or very silent run (each question takes the answer that loses nothing, each warning
// goes to the log), the exit code tells a deployment tool what happened, "/prod auto" removes
// the product that is installed, and the log's last line names the outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/constants.h"
#include "setup/log.h"
#include "startup/entry.h"
#include "startup/safe_mode.h"
#include "test_support.h"
#include "toolkit/self_protection.h"

namespace zp {
namespace {

constexpr const char16_t* kCurrentKey = u"HKLM\\Software\\Ostrel Software\\Ostrel";
constexpr const char16_t* kGen5Key = u"HKLM\\Software\\Keswin Software\\Ostrel\\5.0";
constexpr const char16_t* kGen4Key = u"HKLM\\Software\\Keswin Software\\Ostrel\\4.0";
constexpr const char16_t* kDefaultFolder = u"C:\\Program Files\\Keswin Software\\Ostrel5";
constexpr const char16_t* kGen4Folder = u"C:\\Program Files\\Keswin Software\\Ostrel4";
constexpr const char16_t* kOther = u"HKLM\\Software\\Another Vendor\\Tool";
constexpr const char16_t* kSelfProtectionText =
    u"The ostrel! self protection module is enabled. For this reason, the operation cannot be "
    u"completed.\n\nTo complete the operation, either run this program from Windows Safe Mode, or "
    u"disable the ostrel! self protection (via Settings -> Troubleshooting page).";

// A current-generation consumer product of `version` in `folder`, with one program file.
void PlantConsumer(sim::Machine& machine, std::u16string_view version,
                   std::u16string_view folder = kDefaultFolder) {
  machine.SetString(kCurrentKey, u"Product", u"ois");
  machine.SetString(kCurrentKey, u"Version", version);
  machine.SetString(kCurrentKey, u"ProgramFolder", folder);
  machine.AddFile(std::u16string(folder) + u"\\ostrel.exe", "MZ");
}

// The generation-7 product with a program file that another process holds open.
void PlantConsumerHoldingAFile(sim::Machine& machine) {
  PlantConsumer(machine, u"7.0.1466");
  machine.LockFile(std::u16string(kDefaultFolder) + u"\\ostrel.exe");
}

void PlantGen4(sim::Machine& machine) {
  machine.SetString(kGen4Key, u"Product", u"qv_pro");
  machine.SetString(kGen4Key, u"Ostrel4ProgramFolder", kGen4Folder);
  machine.AddFile(std::u16string(kGen4Folder) + u"\\ostrel4.exe", "MZ");
}

void AddSelfProtection(sim::Machine& machine) {
  machine.AddDevice(u"zorSP", [](DWORD code, std::span<const BYTE>, std::vector<BYTE>* out) {
    if (code != IOCTL_ZORSP_QUERY) return false;
    const DWORD enabled = 1;
    out->assign(reinterpret_cast<const BYTE*>(&enabled),
                reinterpret_cast<const BYTE*>(&enabled) + sizeof(enabled));
    return true;
  });
}

unsigned long ZP_STDCALL SetupAsksForRestart(unsigned long, unsigned long, unsigned long,
                                             unsigned long* result) {
  *result = 0x20000000;
  return 0;
}

bool Logged(std::u16string_view text) {
  const std::vector<std::u16string> texts = test::LogTexts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::u16string LastLine() { return g_log.entries.empty() ? u"" : g_log.entries.back().text; }

int RunProgram(sim::Machine& machine, const std::u16string& commandLine) {
  ResetProcessState();
  test::AddProgramStrings(machine);
  machine.Install();
  return ProgramMain(machine.ProgramModule(), commandLine.c_str());
}

// ---- every box of the system, in a run that shows none

struct BoxCase {
  const char* name;
  void (*plant)(sim::Machine&);
  const char16_t* options;
  // The log line that stands for the box, in a silent and in a very silent run.
  std::u16string silentLine;
  std::u16string verySilentLine;
  int exitCode;
  void (*check)(const sim::Machine&, int silentLevel);
};

TEST(Unattended, NoBoxAppearsAndEachIsAnsweredOrLogged) {
  const std::u16string recommendation = std::u16string(u"Question not shown, answered No: ") +
                                        kSafeModeRecommendation;
  const std::u16string folderQuestion =
      u"Are you sure that entered path contains installed program's files?\nALL FILES will be "
      u"DELETED FOREVER from this folder!!!\nIf you are not sure, click NO and no files will be "
      u"removed.";
  const BoxCase cases[] = {
      {"the Safe Mode recommendation: No, the removal runs here",
       [](sim::Machine& m) { PlantConsumer(m, u"7.0.1466"); }, u"/prod ois", recommendation,
       recommendation, kExitSuccess,
       [](const sim::Machine& m, int) {
         EXPECT_TRUE(m.shutdowns().empty());
         EXPECT_FALSE(m.Exists(kDefaultFolder)) << "removed in the running Windows";
         EXPECT_FALSE(m.KeyExists(u"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce"
                                  u"\\*zorPurge"));
       }},
      {"the self-protection refusal",
       [](sim::Machine& m) {
         PlantConsumer(m, u"7.0.1466");
         AddSelfProtection(m);
       },
       u"/nosafemode /prod ois",
       std::u16string(u"Message not shown: ") + kSelfProtectionText,
       std::u16string(u"Message not shown: ") + kSelfProtectionText, kExitSelfProtection,
       [](const sim::Machine& m, int) { EXPECT_TRUE(m.Exists(kDefaultFolder)); }},
      {"the failure of the registry step",
       [](sim::Machine& m) {
         m.SetString(kGen5Key, u"ProgramFolder", kDefaultFolder);
         m.AddFolder(kDefaultFolder);
         m.DenyKeyAccess(kGen5Key, 0x10000);  // DELETE
       },
       u"/nosafemode /prod ois",
       u"Message not shown: Program could not be removed.\nPlease contact tech support by email "
       u"support@example.com",
       u"Message not shown: Program could not be removed.\nPlease contact tech support by email "
       u"support@example.com",
       kExitRemovalFailed, [](const sim::Machine& m, int) { EXPECT_TRUE(m.Exists(kDefaultFolder)); }},
      {"a service that cannot be deleted",
       [](sim::Machine& m) {
         PlantConsumer(m, u"7.0.1466");
         m.AddService(u"ostrel! Antivirus");
         m.DenyServiceAccess(u"ostrel! Antivirus", DELETE);
       },
       u"/nosafemode /prod ois", u"Message not shown: uninstall service error 0x00000005",
       u"Message not shown: uninstall service error 0x00000005", kExitSuccess,
       [](const sim::Machine& m, int) { EXPECT_TRUE(m.ServiceExists(u"ostrel! Antivirus")); }},
      {"the folder question: No when silent, Yes when very silent",
       [](sim::Machine& m) { PlantConsumer(m, u"7.0.1466", u"C:\\Apps\\Ostrel"); },
       u"/nosafemode /prod ois", u"Question not shown, answered No: " + folderQuestion,
       u"Question not shown, answered Yes: " + folderQuestion, kExitSuccess,
       [](const sim::Machine& m, int silentLevel) {
         EXPECT_EQ(m.Exists(u"C:\\Apps\\Ostrel\\ostrel.exe"), silentLevel == 2);
       }},
      {"a folder that is not the product's",
       [](sim::Machine& m) { PlantConsumer(m, u"7.0.1466", u"C:\\WINDOWS"); },
       u"/nosafemode /prod ois",
       u"Message not shown: Entered path contains system folders.\nInstalled program's files "
       u"will not be removed.",
       u"Message not shown: Entered path contains system folders.\nInstalled program's files "
       u"will not be removed.",
       kExitSuccess,
       [](const sim::Machine& m, int) { EXPECT_TRUE(m.Exists(u"C:\\WINDOWS\\ostrel.exe")); }},
      {"the restart question: not asked, the restart is left to the deployment",
       [](sim::Machine& m) {
         m.SetString(kGen4Key, u"Ostrel4ProgramFolder", kGen4Folder);
         m.AddLibrary(std::u16string(kGen4Folder) + u"\\Setup\\Tavlink.dll",
                      {{"tavlinkUninstallProgram",
                        reinterpret_cast<const void*>(&SetupAsksForRestart)}});
       },
       u"/forceuninstallpro",
       u"Question not shown, answered No: Product successfully removed\nRemaining items will be "
       u"removed after restart.\n\nDo you wish to restart now?",
       u"", kExitRestartNeeded,
       [](const sim::Machine& m, int) { EXPECT_TRUE(m.shutdowns().empty()); }},
      {"the help", [](sim::Machine&) {}, u"/?", u"", u"", kExitSuccess,
       [](const sim::Machine&, int) {
         bool logged = false;
         for (const LogEntry& entry : g_log.entries)
           logged = logged || (entry.level == LOG_MIN &&
                               entry.text.starts_with(u"Message not shown: zorPurge [options]"));
         EXPECT_TRUE(logged);
       }},
  };
  for (const BoxCase& c : cases) {
    for (int silentLevel : {2, 3}) {
      SCOPED_TRACE(testing::Message() << c.name << (silentLevel == 2 ? ", silent" : ", very silent"));
      sim::Machine machine(sim::OsFacts::WindowsXp());
      c.plant(machine);
      const std::u16string mode = silentLevel == 2 ? u"/silent" : u"/verysilent";
      EXPECT_EQ(RunProgram(machine, mode + u" /suppressmsgboxes " + c.options), c.exitCode);
      EXPECT_TRUE(machine.messageBoxes().empty());
      const std::u16string& line = silentLevel == 2 ? c.silentLine : c.verySilentLine;
      if (!line.empty()) {
        EXPECT_TRUE(Logged(line)) << "logged with the box's text";
        for (const LogEntry& entry : g_log.entries) {
          if (entry.text == line) {
            EXPECT_EQ(entry.level, LOG_MIN);
          }
        }
      }
      c.check(machine, silentLevel);
      EXPECT_TRUE(LastLine().starts_with(u"Finished: exit code ")) << "the last line";
    }
  }
}

TEST(Unattended, WithoutASilentOptionTheSwitchChangesNothing) {
  sim::Machine machine(sim::OsFacts::WindowsXp());
  machine.AnswerMessageBoxes({IDNO});
  EXPECT_EQ(RunProgram(machine, u"/suppressmsgboxes /?"), kExitSuccess);
  ASSERT_EQ(machine.messageBoxes().size(), 1u) << "the help is shown";
  EXPECT_TRUE(machine.messageBoxes()[0].text.starts_with(u"zorPurge [options]"));
}

// ---- the exit code of each outcome

struct OutcomeCase {
  const char* name;
  void (*plant)(sim::Machine&);
  const char16_t* options;
  int exitCode;
  std::u16string finished;  // the log's last line
  bool restarted;
};

TEST(Unattended, TheExitCodeOfEachOutcome) {
  const OutcomeCase cases[] = {
      {"completed, nothing left for the restart",
       [](sim::Machine& m) { PlantConsumer(m, u"7.0.1466"); }, u"/prod ois", kExitSuccess,
       u"Finished: exit code 0 (removed; no restart is needed)", false},
      {"completed, a file scheduled for the restart",
       PlantConsumerHoldingAFile,
       u"/prod ois", kExitRestartNeeded,
       u"Finished: exit code 3010 (removed; a restart is needed to finish)", false},
      {"completed, a service that would not stop is marked for deletion",
       [](sim::Machine& m) {
         PlantConsumer(m, u"7.0.1466");
         m.AddService(u"ostrel! Antivirus", SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, -1);
       },
       u"/prod ois", kExitRestartNeeded,
       u"Finished: exit code 3010 (removed; a restart is needed to finish)", false},
      {"a restart that is needed, and asked for, is started",
       PlantConsumerHoldingAFile,
       u"/prod ois /forcerestart", kExitRestartStarted,
       u"Finished: exit code 1641 (removed; the restart that finishes it was started)", true},
      {"a restart that is not needed is not started",
       [](sim::Machine& m) { PlantConsumer(m, u"7.0.1466"); }, u"/prod ois /forcerestart",
       kExitSuccess, u"Finished: exit code 0 (removed; no restart is needed)", false},
      {"/noreboot never restarts",
       PlantConsumerHoldingAFile,
       u"/prod ois /forcerestart /noreboot", kExitRestartNeeded,
       u"Finished: exit code 3010 (removed; a restart is needed to finish)", false},
      {"failed: 2 wins over a restart that is needed",
       [](sim::Machine& m) {
         m.SetString(kGen5Key, u"ProgramFolder", kDefaultFolder);
         m.AddFile(std::u16string(kDefaultFolder) + u"\\ostrel.exe", "MZ");
         m.DenyKeyAccess(kGen5Key, 0x10000);  // DELETE
         m.AddService(u"zorVmm", SERVICE_KERNEL_DRIVER, SERVICE_RUNNING, -1);
       },
       u"/prod ois /forcerestart", kExitRemovalFailed,
       u"Finished: exit code 2 (the removal failed: its registry cleanup did not succeed and the "
       u"program files were kept)",
       false},
      {"an unknown product", [](sim::Machine&) {}, u"/prod qv_unknown", kExitUnknownProduct,
       u"Finished: exit code 87 (no productId of the catalogue was given; nothing was removed)",
       false},
      {"auto with nothing installed", [](sim::Machine&) {}, u"/prod auto", kExitNothingInstalled,
       u"Finished: exit code 1605 (no product of the catalogue is installed; nothing was "
       u"removed)",
       false},
      {"auto with a generation-4 product", PlantGen4, u"/prod auto", kExitSuccess,
       u"Finished: exit code 0 (removed; no restart is needed)", false},
      {"auto with a generation-7 product",
       [](sim::Machine& m) { PlantConsumer(m, u"7.0.1466"); }, u"/prod AUTO", kExitSuccess,
       u"Finished: exit code 0 (removed; no restart is needed)", false},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine machine(sim::OsFacts::WindowsXp());
    c.plant(machine);
    EXPECT_EQ(RunProgram(machine, std::u16string(u"/verysilent /suppressmsgboxes ") + c.options),
              c.exitCode);
    EXPECT_TRUE(machine.messageBoxes().empty());
    EXPECT_EQ(LastLine(), c.finished);
    EXPECT_EQ(machine.shutdowns().size(), c.restarted ? 1u : 0u);
  }
}

TEST(Unattended, AnInteractiveRunEndsWithZeroWhateverIsLeftForTheRestart) {
  sim::Machine machine(sim::OsFacts::WindowsXp());
  machine.SetString(kGen4Key, u"Ostrel4ProgramFolder", kGen4Folder);
  machine.AddLibrary(std::u16string(kGen4Folder) + u"\\Setup\\Tavlink.dll",
                     {{"tavlinkUninstallProgram",
                       reinterpret_cast<const void*>(&SetupAsksForRestart)}});
  machine.AnswerMessageBoxes({IDNO});  // the restart question
  EXPECT_EQ(RunProgram(machine, u"/forceuninstallpro /suppressmsgboxes"), kExitSuccess);
  EXPECT_EQ(machine.messageBoxes().size(), 1u);
  EXPECT_EQ(LastLine(), u"Finished: exit code 0 (done)");
}

// ---- /prod auto

std::vector<std::u16string> WithoutGuid(std::vector<std::u16string> lines) {
  std::erase_if(lines, [](const std::u16string& line) {
    return line.find(u"OstrelPersistentStorage") != std::u16string::npos;
  });
  return lines;
}

TEST(Unattended, AutoWithNothingInstalledChangesNothing) {
  sim::Machine machine(sim::OsFacts::WindowsXp());
  machine.SetString(kOther, u"Path", u"C:\\Tool");
  machine.AddFile(u"C:\\Program Files\\Keswin Software\\Readme.txt", "another product's");
  const std::vector<std::u16string> before = WithoutGuid(machine.StateLines());
  EXPECT_EQ(RunProgram(machine, u"/silent /suppressmsgboxes /prod auto"), kExitNothingInstalled);
  EXPECT_EQ(WithoutGuid(machine.StateLines()), before);
  EXPECT_TRUE(Logged(u"Product chosen: none: detection finds no product of the catalogue "
                     u"installed"));
}

struct AutoCase {
  const char* name;
  void (*plant)(sim::Machine&);
  const char16_t* chosen;  // the log's line; null: none
};

TEST(Unattended, AutoChoosesTheProductDetectionFindsItself) {
  const AutoCase cases[] = {
      {"generation 4", PlantGen4,
       u"Product chosen: ostrel! 4 Home/Professional (qv_pro): its registration names the folder "
       u"C:\\Program Files\\Keswin Software\\Ostrel4"},
      {"generation 7", [](sim::Machine& m) { PlantConsumer(m, u"7.0.1466"); },
       u"Product chosen: ostrel! 7 Free/Pro/Internet Security (ois): the installed version is of "
       u"generation 7, in C:\\Program Files\\Keswin Software\\Ostrel5"},
      {"generation 5 under its own key",
       [](sim::Machine& m) {
         m.SetString(kGen5Key, u"ProgramFolder", kDefaultFolder);
         m.AddFolder(kDefaultFolder);
       },
       u"Product chosen: ostrel! 5 Free/Pro/Internet Security (ois): the installed version is of "
       u"generation 5, in C:\\Program Files\\Keswin Software\\Ostrel5"},
      {"the business edition",
       [](sim::Machine& m) {
         PlantConsumer(m, u"8.1");
         m.SetString(kCurrentKey, u"Product", u"obp");
       },
       u"Product chosen: ostrel! Business Protection (Plus) (obp): its registration names the "
       u"folder C:\\Program Files\\Keswin Software\\Ostrel5"},
      // The dialog's preselection would take it for the business edition, whose entry follows
      // with the consumer product's folder still found.
      {"a consumer product of an unknown version is not the business edition",
       [](sim::Machine& m) {
         PlantConsumer(m, u"x.0");
         m.SetString(u"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ostrel5",
                     u"InstallLocation", kDefaultFolder);
       },
       nullptr},
  };
  for (const AutoCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine machine(sim::OsFacts::WindowsXp());
    c.plant(machine);
    EXPECT_EQ(RunProgram(machine, u"/verysilent /suppressmsgboxes /prod auto /preview /log C:\\a.log"),
              c.chosen ? kExitSuccess : kExitNothingInstalled);
    if (c.chosen) {
      EXPECT_TRUE(Logged(c.chosen));
    } else {
      EXPECT_TRUE(Logged(u"Product chosen: none: detection finds no product of the catalogue "
                         u"installed"));
    }
  }
}

}  // namespace
}  // namespace zp
