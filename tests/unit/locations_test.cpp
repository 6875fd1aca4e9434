// Locations a user without administrator rights can change: the one rule, the restart-time
// deletions it keeps from such paths (proven by a simulated restart that resolves each path
// anew, through junctions, as Windows does at boot), and the folders taken from a user's own
// settings.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/constants.h"
#include "setup/setup_globals.h"
#include "test_support.h"
#include "toolkit/files.h"
#include "toolkit/locations.h"
#include "toolkit/mail_clients.h"
#include "toolkit/restart_list.h"

namespace zp {
namespace {

bool Logged(std::u16string_view start) {
  for (const std::u16string& text : test::LogTexts())
    if (text.rfind(start, 0) == 0) return true;
  return false;
}

class Locations : public test::FreshProcess {
 protected:
  Locations() {
    machine_.AddFile(u"C:\\WINDOWS\\system32\\kernel32.dll", "the system's");
    machine_.AddFolder(u"C:\\Users\\alice\\AppData\\Local");
  }
  void Start() {
    machine_.Install();
    g_setup.Init();
  }
  sim::Machine machine_{sim::OsFacts::Windows7()};
};

TEST_F(Locations, OnlyPathsNoUserCanChangeAreTrusted) {
  machine_.AddFile(u"C:\\Program Files\\Ostrel\\aswEngine.dll");
  machine_.AddFile(u"C:\\~QVINSTL\\sub\\held.dll");          // made by an administrator
  machine_.AddFile(u"C:\\ostrel! sandbox\\held.dll");
  machine_.SetOwner(u"C:\\ostrel! sandbox", sim::UserSid());  // made by a user
  machine_.AddFile(u"C:\\ProgramData\\Ostrel\\setup.log");
  machine_.AddFile(u"C:\\WINDOWS\\Temp\\x.tmp");
  machine_.AddFile(u"C:\\Users\\alice\\AppData\\Local\\EXTEND.DAT");
  machine_.AddFile(u"C:\\Program Files\\Open\\a.dll");
  machine_.SetSecurity(u"C:\\Program Files\\Open", sim::AdministratorsSid(),
                       {{sim::UsersSid(), DELETE, 0}}, false);
  machine_.AddFile(u"C:\\Program Files\\Adders\\a.dll");
  machine_.SetSecurity(u"C:\\Program Files\\Adders", sim::AdministratorsSid(),
                       {{sim::UsersSid(), FILE_ADD_FILE, 0}}, false);
  machine_.SetOwner(u"C:\\Program Files\\Adders\\a.dll", sim::UserSid());  // a user added it
  machine_.SetOwner(u"C:\\WINDOWS\\Temp\\x.tmp", sim::UserSid());
  machine_.SetOwner(u"C:\\ProgramData\\Ostrel\\setup.log", sim::UserSid());
  machine_.AddFile(u"C:\\WINDOWS\\Temp\\admin.tmp");
  machine_.AddFile(u"C:\\Program Files\\Adders\\deeper\\a.dll");
  machine_.SetSecurity(u"C:\\Program Files\\Adders\\deeper", sim::AdministratorsSid(),
                       {{sim::AdministratorsSid(), GENERIC_ALL, 3}}, true);
  machine_.AddFile(u"C:\\Program Files\\Renamers\\inner\\a.dll");
  machine_.SetSecurity(u"C:\\Program Files\\Renamers", sim::AdministratorsSid(),
                       {{sim::UsersSid(), FILE_DELETE_CHILD, 0}}, false);
  machine_.AddFile(u"C:\\Program Files\\Deniers\\a.dll");
  machine_.SetSecurity(u"C:\\Program Files\\Deniers", sim::AdministratorsSid(),
                       {{sim::UsersSid(), DELETE, 8}}, false);  // inherit-only: not for it
  machine_.AddFolder(u"C:\\Program Files\\Linked");
  machine_.AddJunction(u"C:\\Program Files\\Linked\\to", u"C:\\Program Files\\Ostrel");
  Start();
  const struct {
    const char16_t* path;
    bool changeable;
  } cases[] = {
      {u"C:\\Program Files\\Ostrel\\aswEngine.dll", false},
      {u"C:\\WINDOWS\\system32\\kernel32.dll", false},
      {u"C:\\~QVINSTL\\sub\\held.dll", true},      // users may modify below the root
      {u"C:\\ostrel! sandbox\\held.dll", true},    // the user's own folder
      {u"C:\\ProgramData\\Ostrel\\setup.log", true},
      {u"C:\\WINDOWS\\Temp\\x.tmp", true},         // users add there
      {u"C:\\Users\\alice\\AppData\\Local\\EXTEND.DAT", true},
      {u"C:\\Program Files\\Open\\a.dll", true},
      {u"C:\\Program Files\\Adders\\a.dll", true},
      {u"C:\\Program Files\\Adders\\deeper\\a.dll", false},  // adding above it changes nothing
      {u"C:\\Program Files\\Renamers\\inner\\a.dll", true},  // delete-child renames "inner"
      {u"C:\\Program Files\\Deniers\\a.dll", false},
      {u"C:\\Program Files\\Linked\\to\\aswEngine.dll", true},
      {u"C:\\WINDOWS\\Temp\\admin.tmp", false},  // nobody else may remove it or its name
  };
  for (const auto& c : cases) {
    std::u16string reason;
    EXPECT_EQ(UserCanChangePath(c.path, &reason), c.changeable) << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)) << ": " << std::string(reason.begin(), reason.end());
  }
}

TEST_F(Locations, AFolderWithoutAccessListOrOfAnotherOwnerIsNotTrusted) {
  machine_.FailCall("GetNamedSecurityInfoW", ERROR_ACCESS_DENIED, u"Ostrel");
  machine_.AddFile(u"C:\\Program Files\\Ostrel\\a.dll");
  Start();
  std::u16string reason;
  EXPECT_TRUE(UserCanChangePath(u"C:\\Program Files\\Ostrel\\a.dll", &reason));
  EXPECT_FALSE(UserCanChangePath(u"C:\\Program Files\\Ostrel\\a.dll", &reason)) << "read again";
}

// F2: a file held open in a folder users can create in; after the run the folder above it is
// renamed and a junction to the system folder put in its place; the restart deletes nothing of
// the system's.
TEST_F(Locations, NoRestartDeletionThroughAFolderAUserCanSwap) {
  for (const char16_t* top : {u"C:\\~QVINSTL", u"C:\\ostrel! sandbox"}) {
    SCOPED_TRACE(std::string(top, top + std::char_traits<char16_t>::length(top)));
    ResetProcessState();
    sim::Machine machine{sim::OsFacts::Windows7()};
    machine.AddFile(u"C:\\WINDOWS\\system32\\kernel32.dll", "the system's");
    const std::u16string folder = std::u16string(top) + u"\\sub";
    machine.AddFile(folder + u"\\kernel32.dll", "held");
    machine.SetOwner(top, sim::UserSid());
    machine.LockFile(folder + u"\\kernel32.dll");
    machine.AddFile(u"C:\\Program Files\\Ostrel\\loaded.dll", "in use");
    machine.LockFile(u"C:\\Program Files\\Ostrel\\loaded.dll");
    machine.Install();
    g_setup.Init();

    DeleteTree(top, u"*.*", TreeDepth::Subfolders, DeleteWhen::NowOrAtRestart);
    DeleteTree(u"C:\\Program Files\\Ostrel", u"*.*", TreeDepth::Subfolders, DeleteWhen::NowOrAtRestart);
    CommitRestartOperations();
    EXPECT_TRUE(Logged(u"Left in place: " + folder + u"\\kernel32.dll"));

    // The user's preparation after the run, then the restart.
    machine.LockFile(folder + u"\\kernel32.dll", false);
    ASSERT_TRUE(Files().MoveFileExW(folder.c_str(), (folder + u"-old").c_str(), 0));
    machine.AddJunction(folder, u"C:\\WINDOWS\\system32");
    machine.LockFile(u"C:\\Program Files\\Ostrel\\loaded.dll", false);
    machine.Restart();
    EXPECT_EQ(machine.FileContent(u"C:\\WINDOWS\\system32\\kernel32.dll"), "the system's");
    EXPECT_FALSE(machine.Exists(u"C:\\Program Files\\Ostrel\\loaded.dll"))
        << "the product's own file in a folder only administrators change still goes";
  }
}

// F5: the logged-on administrator's "Local AppData" pointed at another folder: nothing there is
// deleted; inside the profile EXTEND.DAT goes as before.
TEST_F(Locations, AShellFolderOutsideTheProfileIsLeftAlone) {
  const std::u16string shellFolders =
      u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  machine_.SetEnvironment(u"USERPROFILE", u"C:\\Users\\alice");
  machine_.AddFile(u"C:\\Users\\bob\\Microsoft\\Outlook\\EXTEND.DAT", "bob's");
  machine_.SetString(shellFolders, u"Local AppData", u"C:\\Users\\bob");
  Start();
  DeleteOutlookExtendDat();
  EXPECT_TRUE(machine_.Exists(u"C:\\Users\\bob\\Microsoft\\Outlook\\EXTEND.DAT"));
  EXPECT_TRUE(Logged(u"Left in place: "));

  machine_.AddFile(u"C:\\Users\\alice\\AppData\\Local\\Microsoft\\Outlook\\EXTEND.DAT");
  machine_.SetString(shellFolders, u"Local AppData", u"C:\\Users\\alice\\AppData\\Local");
  DeleteOutlookExtendDat();
  EXPECT_FALSE(machine_.Exists(u"C:\\Users\\alice\\AppData\\Local\\Microsoft\\Outlook\\EXTEND.DAT"));
}

TEST_F(Locations, AMailClientFolderElsewhereIsNeitherReadNorWritten) {
  machine_.SetEnvironment(u"USERPROFILE", u"C:\\Users\\alice");
  machine_.AddFile(u"C:\\WINDOWS\\Temp\\tb\\TBPlugin.INI",
                   "[Plugins]\r\nCount=1\r\nPlugin #1=QvBatPlg.tbp\r\n");
  machine_.AddFile(u"C:\\WINDOWS\\Temp\\tb\\QvBatEx.bav", "x");
  machine_.SetString(u"HKCU\\Software\\RIT\\The Bat!", u"Working Directory",
                     u"C:\\WINDOWS\\Temp\\tb");
  machine_.AddFile(u"C:\\Program Files\\The Bat!\\QvBatEx.bav", "x");
  Start();
  const auto before = machine_.FileContent(u"C:\\WINDOWS\\Temp\\tb\\TBPlugin.INI");
  RemoveTheBatPlugin();
  EXPECT_EQ(machine_.FileContent(u"C:\\WINDOWS\\Temp\\tb\\TBPlugin.INI"), before);
  EXPECT_TRUE(machine_.Exists(u"C:\\WINDOWS\\Temp\\tb\\QvBatEx.bav"));
  EXPECT_FALSE(machine_.Exists(u"C:\\WINDOWS\\Temp\\tb\\temp.ini"));
  EXPECT_TRUE(Logged(u"Left in place: "));

  // Installed under Program Files, the working folder is the program's: used.
  machine_.SetString(u"HKCU\\Software\\RIT\\The Bat!", u"Working Directory",
                     u"C:\\Program Files\\The Bat!");
  RemoveTheBatPlugin();
  EXPECT_FALSE(machine_.Exists(u"C:\\Program Files\\The Bat!\\QvBatEx.bav"));
}

TEST(AccessListParsing, MalformedListsAreRefused) {
  const BYTE good[] = {2, 0, 20, 0, 1, 0, 0, 0, 0, 3, 12, 0, 0xFF, 1, 0x1F, 0,
                       1, 1, 0, 0};  // an entry whose SID is cut off
  std::vector<AceEntry> entries;
  EXPECT_FALSE(ParseAccessList(good, sizeof(good), &entries));
  const BYTE one[] = {2, 0, 28, 0, 1, 0, 0, 0, 0, 3, 20, 0, 0xFF, 1, 0x1F, 0,
                      1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  ASSERT_TRUE(ParseAccessList(one, sizeof(one), &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].mask, 0x1F01FFu);
  EXPECT_EQ(entries[0].flags, 3);
  EXPECT_EQ(entries[0].sid.size(), 12u);
  EXPECT_FALSE(ParseAccessList(one, 12, &entries)) << "the entry reaches past the buffer";
}

}  // namespace
}  // namespace zp
