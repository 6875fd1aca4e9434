// The Safe Mode boot switch (boot.ini and bcdedit), the protected self-copy, the RunOnce entry,
// and both directions of the start-up.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/constants.h"
#include "setup/setup_globals.h"
#include "startup/entry.h"
#include "startup/safe_mode.h"
#include "toolkit/locations.h"
#include "test_support.h"

namespace zp {
namespace {

// The boot configuration file that EditBootIni changes on systems that use boot.ini.
constexpr const char16_t* kBootIni = u"C:\\boot.ini";
constexpr const char16_t* kRunOnce = u"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
// The ARC names of the entries on partitions 1 and 2, as keys in the operating systems section.
constexpr const char16_t* kArc1 = u"multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS";
constexpr const char16_t* kArc2 = u"multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS";

// Reads one entry of the operating systems section, giving an empty string when it is missing; the
// 260-character buffer limits how long a returned value can be.
std::u16string BootEntry(const char16_t* name) {
  char16_t value[260] = {};
  Files().GetPrivateProfileStringW(u"operating systems", name, u"", value, 260, kBootIni);
  return value;
}

// The volume of drive C: answering the two layout queries: disk `disk`, partition `partition`.
sim::DeviceHandler Volume(DWORD disk, DWORD partition) {
  // Answers only the two layout queries and fails any other control code. The disk-extents reply
  // is a 32-byte buffer with an extent count of 1 at offset 0 and the disk number at offset 8,
  // where VOLUME_DISK_EXTENTS keeps them. The partition reply is a 144-byte
  // PARTITION_INFORMATION_EX with the partition number at offset 24.
  return [disk, partition](DWORD code, std::span<const BYTE>, std::vector<BYTE>* out) {
    if (code == IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS) {
      out->assign(32, 0);
      out->at(0) = 1;
      std::memcpy(out->data() + 8, &disk, 4);
      return true;
    }
    if (code == IOCTL_DISK_GET_PARTITION_INFO_EX) {
      out->assign(144, 0);
      std::memcpy(out->data() + 24, &partition, 4);
      return true;
    }
    return false;
  };
}

TEST(BootIni, TheRunningSystemsEntryGetsOrLosesTheSwitch) {
  struct Case {
    const char* name;
    std::string ini;
    bool volume;  // the disk layout can be read (partition 2)
    bool add;
    const char16_t* entry;  // the entry that changes
    std::u16string after;
  };
  const std::string twoSystems =
      "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
      "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)\\WINDOWS=Old /fastdetect\r\n"
      "multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS=XP /fastdetect\r\n";
  // With a single entry, that entry is used. With several, the disk layout chooses the one for
  // partition 2, and without a layout the default is used. The switch is appended even when it is
  // already present. Removal ignores letter case but takes the switch only when it ends the entry,
  // so an entry with /noguiboot after the switch stays unchanged.
  const Case cases[] = {
      {"one entry, through the default", "[boot loader]\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
       "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)\\WINDOWS=XP /fastdetect\r\n",
       true, true, kArc1, u"XP /fastdetect /safeboot:minimal"},
      {"several entries: the ARC name of the Windows drive", twoSystems, true, true, kArc2,
       u"XP /fastdetect /safeboot:minimal"},
      {"several entries, no disk layout: the default", twoSystems, false, true, kArc1,
       u"Old /fastdetect /safeboot:minimal"},
      {"already there: added again", "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)"
       "\\WINDOWS=XP /safeboot:minimal\r\n", true, true, kArc1, u"XP /safeboot:minimal /safeboot:minimal"},
      {"removed in another case", "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)"
       "\\WINDOWS=XP /SafeBoot:MINIMAL\r\n", true, false, kArc1, u"XP"},
      {"removed only at the end", "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)"
       "\\WINDOWS=XP /safeboot:minimal /noguiboot\r\n", true, false, kArc1,
       u"XP /safeboot:minimal /noguiboot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new process state and machine, so no case inherits setup globals
    // from an earlier one.
    ResetProcessState();
    sim::Machine machine(sim::OsFacts::WindowsXp());
    machine.AddFile(kBootIni, c.ini);
    // The device reports partition 2, which is what makes kArc2 the chosen entry in the
    // several-entries case.
    if (c.volume) machine.AddDevice(u"C:", Volume(0, 2));
    machine.Install();
    g_setup.Init();
    EditBootIni(c.add);
    EXPECT_EQ(BootEntry(c.entry), c.after);
  }
}

// The file has no operating systems section, so no entry can be chosen, and its bytes must be
// unchanged afterwards.
TEST(BootIni, NoUsableEntryWritesNothing) {
  ResetProcessState();
  sim::Machine machine(sim::OsFacts::WindowsXp());
  machine.AddFile(kBootIni, "[boot loader]\r\ntimeout=30\r\n");
  machine.Install();
  g_setup.Init();
  EditBootIni(true);
  EXPECT_EQ(machine.FileContent(kBootIni), "[boot loader]\r\ntimeout=30\r\n");
}

// Both the 32-bit and the 64-bit system are covered. Only system32 has the real program; the two
// added programs sit in this program's folder and in the current directory.
TEST(Bcdedit, StartedByFullPathFromTheNativeSystemFolder) {
  for (bool x64 : {false, true}) {
    SCOPED_TRACE(x64 ? "64-bit" : "32-bit");
    ResetProcessState();
    sim::Machine machine(x64 ? sim::OsFacts::Windows7X64() : sim::OsFacts::Windows7());
    // Only the native system folder has the program; a planted one in this program's folder and
    // the current directory would be found first by its bare name.
    machine.AddFile(u"C:\\WINDOWS\\system32\\bcdedit.exe", "MZ");
    machine.AddProgram(u"C:\\Tools\\bcdedit.exe");
    machine.AddProgram(u"C:\\Work\\bcdedit.exe");
    machine.Install();
    // The current directory is the planted copy's folder, so a lookup by bare name would reach it.
    ASSERT_TRUE(Sys().SetCurrentDirectoryW(u"C:\\Work"));
    g_setup.Init();
    SetSafeBoot();
    ClearSafeBoot();
    // A 32-bit process reaches the 64-bit system folder through Sysnative, without switching
    // the file-system redirection off.
    const std::u16string program =
        x64 ? u"\"C:\\WINDOWS\\Sysnative\\bcdedit.exe\"" : u"\"C:\\WINDOWS\\system32\\bcdedit.exe\"";
    // SetSafeBoot and ClearSafeBoot each start exactly one process, in call order, with the
    // program's path in quotes.
    ASSERT_EQ(machine.processesStarted().size(), 2u);
    EXPECT_EQ(machine.processesStarted()[0].commandLine, program + u" /set safeboot minimal");
    EXPECT_EQ(machine.processesStarted()[1].commandLine, program + u" /deletevalue safeboot");
    for (const sim::StartedProcess& started : machine.processesStarted()) {
      // The started program is the quoted path without its quotes. It is started with no window,
      // and redirection is never turned off.
      EXPECT_EQ(started.program, program.substr(1, program.size() - 2));
      EXPECT_EQ(started.flags, CREATE_NO_WINDOW);
      EXPECT_FALSE(started.redirectionOff);
    }
  }
}

class SafeModeStart : public test::FreshProcess {
 protected:
  SafeModeStart() {
    test::AddProgramStrings(machine_);
    machine_.SetProgramPath(u"C:\\Tools\\zorPurge.exe");
    machine_.AddFile(u"C:\\Tools\\zorPurge.exe", "the program");
    machine_.AddFile(kBootIni, "[boot loader]\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
                               "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)\\WINDOWS=XP\r\n");
  }
  sim::Machine machine_{sim::OsFacts::WindowsXp()};
};

// Both questions are answered yes. The locked file owned by a user at the fixed Temp name must not
// stop the preparation, and it must be left untouched.
TEST_F(SafeModeStart, TwoYesAnswersPrepareSafeModeAndRestart) {
  // A file of another user's at the old copy's name, held open: it does not matter any more.
  machine_.AddFile(u"C:\\WINDOWS\\Temp\\zorPurge.exe", "planted by someone else");
  machine_.SetOwner(u"C:\\WINDOWS\\Temp\\zorPurge.exe", sim::UserSid());
  machine_.LockFile(u"C:\\WINDOWS\\Temp\\zorPurge.exe");
  machine_.AnswerMessageBoxes({IDYES, IDYES});
  machine_.Install();
  EXPECT_EQ(ProgramMain(machine_.ProgramModule(), u"/verysilent /prod ois"), kExitSuccess);
  EXPECT_EQ(BootEntry(kArc1), u"XP /safeboot:minimal");
  // The asterisk in the RunOnce value name makes Windows run the entry in Safe Mode as well.
  // value_or turns a missing value into an empty string, so the checks below fail instead of
  // throwing.
  const std::u16string copy = machine_.String(kRunOnce, u"*zorPurge").value_or(u"");
  const std::u16string folder = copy.substr(0, copy.rfind(u'\\'));
  // rfind with position 0 is a starts-with test: the copy's folder is a new one whose name begins
  // with zorPurge- inside Temp.
  EXPECT_EQ(folder.rfind(u"C:\\WINDOWS\\Temp\\zorPurge-", 0), 0u) << std::string(folder.begin(), folder.end());
  EXPECT_EQ(copy.substr(folder.size()), u"\\zorPurge.exe");
  EXPECT_EQ(machine_.FileContent(copy), "the program");
  EXPECT_EQ(machine_.FileContent(u"C:\\WINDOWS\\Temp\\zorPurge.exe"), "planted by someone else");
  // The folder is the program's own: owned by Administrators, for administrators and the system
  // only, nothing inherited from the temporary folder; the copy in it inherits that.
  bool protectedList = false;
  // protectedList reports that inheritance is blocked. The two entries must be Administrators and
  // then SYSTEM, in that order.
  std::vector<sim::AccessEntry> acl = machine_.FileAccessList(folder, &protectedList);
  EXPECT_TRUE(protectedList);
  ASSERT_EQ(acl.size(), 2u);
  EXPECT_EQ(acl[0].sid, sim::AdministratorsSid());
  EXPECT_EQ(acl[1].sid, sim::SystemSid());
  std::u16string reason;
  EXPECT_TRUE(FolderIsAdminOnly(folder, true, &reason)) << std::string(reason.begin(), reason.end());
  EXPECT_FALSE(UserCanChangePath(copy, &reason)) << std::string(reason.begin(), reason.end());
  // After two questions and no further dialog, the system is restarted exactly once.
  EXPECT_EQ(machine_.shutdowns().size(), 1u);
  EXPECT_EQ(machine_.messageBoxes().size(), 2u);
}

// Whatever fails before the restart, the boot configuration stays as it was, the warning is
// shown and nothing restarts; RunOnce names no file that a user could have replaced.
TEST_F(SafeModeStart, AFailedPreparationLeavesTheBootConfigurationAndDoesNotRestart) {
  // Each case makes one step of the preparation fail; pathPart limits the failure to calls whose
  // path contains that fragment. Creating the folder, protecting it, copying into it and opening
  // RunOnce are each covered.
  const struct {
    const char* call;
    LONG error;
    const char16_t* pathPart;
  } cases[] = {
      {"CreateDirectoryW", ERROR_ALREADY_EXISTS, u"zorPurge-"},  // a folder of that name exists
      {"SetNamedSecurityInfoW", ERROR_ACCESS_DENIED, u"zorPurge-"},
      {"CopyFileW", ERROR_FILE_EXISTS, u"zorPurge-"},
      {"RegOpenKeyExW", ERROR_ACCESS_DENIED, u"RunOnce"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    ResetProcessState();
    sim::Machine machine{sim::OsFacts::WindowsXp()};
    test::AddProgramStrings(machine);
    machine.SetProgramPath(u"C:\\Tools\\zorPurge.exe");
    machine.AddFile(u"C:\\Tools\\zorPurge.exe", "the program");
    machine.AddFile(kBootIni, "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)\\WINDOWS=XP\r\n");
    machine.FailCall(c.call, c.error, c.pathPart);
    // Two yes answers reach the preparation, and the third answer dismisses the warning.
    machine.AnswerMessageBoxes({IDYES, IDYES, IDOK});
    machine.Install();
    EXPECT_EQ(ProgramMain(machine.ProgramModule(), u"/verysilent"), kExitSuccess);
    ASSERT_EQ(machine.messageBoxes().size(), 3u);
    EXPECT_EQ(machine.messageBoxes()[2].text, kSafeModeRegistrationFailed);
    EXPECT_EQ(machine.messageBoxes()[2].type, MB_ICONWARNING);
    EXPECT_TRUE(machine.shutdowns().empty());
    // The boot entry shows no switch, and no RunOnce value names a copy.
    EXPECT_EQ(BootEntry(kArc1), u"XP");
    EXPECT_FALSE(machine.String(kRunOnce, u"*zorPurge").has_value());
  }
}

TEST_F(SafeModeStart, InSafeModeTheSwitchGoesAndTheCopyIsScheduled) {
  machine_.os().safeMode = true;
  machine_.AddFile(kBootIni, "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)\\WINDOWS=XP "
                             "/safeboot:minimal\r\n");
  machine_.Install();
  EXPECT_EQ(ProgramMain(machine_.ProgramModule(), u"/verysilent /prod ois"), kExitSuccess);
  EXPECT_EQ(BootEntry(kArc1), u"XP");
  EXPECT_EQ(machine_.MultiString(u"HKLM\\System\\CurrentControlSet\\Control\\Session Manager",
                                 u"PendingFileRenameOperations"),
            (std::vector<std::u16string>{u"\\??\\C:\\Tools\\zorPurge.exe", u""}));
  EXPECT_TRUE(machine_.messageBoxes().empty());
}

}  // namespace
}  // namespace zp
