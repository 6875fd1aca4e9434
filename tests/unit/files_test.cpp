// The file operations on the simulated machine.
#include <gtest/gtest.h>

#include "platform/constants.h"
#include "setup/setup_globals.h"
#include "test_support.h"
#include "toolkit/files.h"
#include "toolkit/restart_list.h"

namespace zp {
namespace {

// Registry key whose values hold a use count for each shared file path; DeleteSharedFile reads it
// and DecrementSharedDllCount changes it.
constexpr const char16_t* kSharedDlls =
    u"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
// Key whose PendingFileRenameOperations value receives the deletions scheduled for the next
// restart.
constexpr const char16_t* kPending = u"HKLM\\System\\CurrentControlSet\\Control\\Session Manager";

// Runs on a simulated Windows 7 machine unless a subclass passes other OsFacts; C:\P is made
// changeable only by administrators and SYSTEM before Install, then g_setup is reset and the log
// emptied so each test's Logged checks see only its own entries.
class FilesTest : public test::FreshProcess {
 protected:
  explicit FilesTest(sim::OsFacts os = sim::OsFacts::Windows7()) : machine_(std::move(os)) {}
  void SetUp() override {
    // A folder only administrators can change, as a product folder under Program Files is.
    machine_.SetSecurity(u"C:\\P", sim::AdministratorsSid(),
                         {{sim::AdministratorsSid(), GENERIC_ALL, 3}, {sim::SystemSid(), GENERIC_ALL, 3}});
    machine_.Install();
    g_setup.Init();
    g_log.entries.clear();
  }
  // Logged needs an entry whose whole text equals the given text; a substring does not count.
  bool Logged(std::u16string_view text) const {
    for (const LogEntry& entry : g_log.entries)
      if (entry.text == text) return true;
    return false;
  }
  // Letter(i) is the one-character string 'a' + i: 0 gives "a", 12 gives "m".
  static std::u16string Letter(int i) { return std::u16string(1, static_cast<char16_t>(u'a' + i)); }
  sim::Machine machine_;
};

// Each row sets a file's attributes, lock state and DeleteWhen mode and expects a result, whether
// the file is gone and whether it is scheduled for restart, which must also set RebootPending; a
// locked file under DeleteWhen::Now fails with a sharing violation, while AtRestartOnly schedules
// even an unlocked file.
TEST_F(FilesTest, DeleteNowOrAtTheNextRestart) {
  struct Case {
    const char* name;
    DWORD attributes;
    bool locked;
    DeleteWhen when;
    LONG result;
    bool gone, scheduled;
  };
  const Case cases[] = {
      {"plain file", FILE_ATTRIBUTE_ARCHIVE, false, DeleteWhen::NowOrAtRestart, 0, true, false},
      {"read-only, hidden, system",
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, false,
       DeleteWhen::Now, 0, true, false},
      {"locked, restart allowed", 0, true, DeleteWhen::NowOrAtRestart, 0, false, true},
      {"locked, no restart", 0, true, DeleteWhen::Now, ERROR_SHARING_VIOLATION, false, false},
      {"restart only", 0, false, DeleteWhen::AtRestartOnly, 0, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows use f0.dll, f1.dll and so on, so each row starts from a fresh file.
    const std::u16string path = u"C:\\P\\f" + std::u16string(1, u'0' + n++) + u".dll";
    machine_.AddFile(path, "x", c.attributes);
    machine_.LockFile(path, c.locked);
    // Reset so RebootPending reflects only this row's call.
    g_setup.RebootPending = false;
    EXPECT_EQ(filRenameOnReboot(path, c.when), c.result);
    EXPECT_EQ(!machine_.Exists(path), c.gone);
    EXPECT_EQ(IsScheduledForRestart(path), c.scheduled);
    EXPECT_EQ(g_setup.RebootPending, c.scheduled);
    // A file deleted at once logs "Direct delete of file: " followed by its path.
    EXPECT_EQ(Logged(u"Direct delete of file: " + path), c.gone);
  }
  // A missing path is not scheduled; it returns ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(filRenameOnReboot(u"C:\\P\\missing.dll", DeleteWhen::NowOrAtRestart),
            ERROR_FILE_NOT_FOUND);
}

// Paths on the restart list are compared without regard to case, so the second spelling adds
// nothing and the list keeps 1 entry.
TEST_F(FilesTest, ALockedFileIsScheduledOnce) {
  machine_.AddFile(u"C:\\P\\lock.sys");
  machine_.LockFile(u"C:\\P\\lock.sys");
  EXPECT_EQ(filRenameOnReboot(u"C:\\P\\lock.sys", DeleteWhen::NowOrAtRestart), 0);
  EXPECT_EQ(filRenameOnReboot(u"c:\\p\\LOCK.SYS", DeleteWhen::NowOrAtRestart), 0);
  EXPECT_EQ(g_restart.restartDeleteList.size(), 1u);
}

// A file whose shared count is 2 is kept and the skip is logged; once the count is 0 it is
// deleted, and a later call on the absent file still returns 0.
TEST_F(FilesTest, SharedFilesStayWhileCounted) {
  machine_.AddFile(u"C:\\Common\\shared.dll");
  machine_.SetDword(kSharedDlls, u"C:\\Common\\shared.dll", 2);
  EXPECT_EQ(DeleteSharedFile(u"C:\\Common\\shared.dll", DeleteWhen::NowOrAtRestart), 0);
  EXPECT_TRUE(machine_.Exists(u"C:\\Common\\shared.dll"));
  EXPECT_TRUE(Logged(u"Ignoring remove shared file:C:\\Common\\shared.dll"));

  machine_.SetDword(kSharedDlls, u"C:\\Common\\shared.dll", 0);
  EXPECT_EQ(DeleteSharedFile(u"C:\\Common\\shared.dll", DeleteWhen::NowOrAtRestart), 0);
  EXPECT_FALSE(machine_.Exists(u"C:\\Common\\shared.dll"));
  EXPECT_EQ(DeleteSharedFile(u"C:\\Common\\shared.dll", DeleteWhen::Now), 0) << "absent is done";
}

// A count of 3 becomes 2, stored as the 4-byte little-endian value {2, 0, 0, 0}; a count of 1
// removes the value; a path with no value returns 0 and gains none.
TEST_F(FilesTest, DecrementSharedDllCount) {
  machine_.SetDword(kSharedDlls, u"C:\\a.dll", 3);
  machine_.SetDword(kSharedDlls, u"C:\\b.dll", 1);
  EXPECT_EQ(DecrementSharedDllCount(u"C:\\a.dll"), 0);
  EXPECT_EQ(DecrementSharedDllCount(u"C:\\b.dll"), 0);
  EXPECT_EQ(DecrementSharedDllCount(u"C:\\c.dll"), 0);
  EXPECT_EQ(machine_.Value(kSharedDlls, u"C:\\a.dll"), (std::vector<BYTE>{2, 0, 0, 0}));
  EXPECT_FALSE(machine_.Value(kSharedDlls, u"C:\\b.dll").has_value());
  EXPECT_FALSE(machine_.Value(kSharedDlls, u"C:\\c.dll").has_value());
}

// The folder argument may hold a wildcard: X* matches X1 and X2, which go with their subfolders,
// while Y stays; nothing is locked, so nothing is scheduled.
TEST_F(FilesTest, DeleteTreeRemovesEveryMatchingFolder) {
  for (const char16_t* file : {u"C:\\Products\\X1\\a.txt", u"C:\\Products\\X1\\sub\\b.txt",
                               u"C:\\Products\\X2\\c.txt", u"C:\\Products\\Y\\d.txt"})
    machine_.AddFile(file);
  EXPECT_EQ(
      DeleteTree(u"C:\\Products\\X*", u"*.*", TreeDepth::Subfolders, DeleteWhen::NowOrAtRestart),
      0);
  EXPECT_FALSE(machine_.Exists(u"C:\\Products\\X1"));
  EXPECT_FALSE(machine_.Exists(u"C:\\Products\\X2"));
  EXPECT_TRUE(machine_.Exists(u"C:\\Products\\Y\\d.txt"));
  EXPECT_TRUE(g_restart.restartDeleteList.empty());
}

// A trailing backslash still names the folder itself: X is removed and its parent stays.
TEST_F(FilesTest, DeleteTreeOfAFolderWithAFinalBackslash) {
  machine_.AddFile(u"C:\\Program Files\\X\\a.dll");
  EXPECT_EQ(DeleteTree(u"C:\\Program Files\\X\\", u"*.*", TreeDepth::Subfolders,
                       DeleteWhen::NowOrAtRestart),
            0);
  EXPECT_FALSE(machine_.Exists(u"C:\\Program Files\\X"));
  EXPECT_TRUE(machine_.Exists(u"C:\\Program Files"));
}

// With Products\* only the folder A is removed; keep.txt in Products and C:\other.txt above it
// stay, so "." and ".." never lead the deletion to Products or its parent.
TEST_F(FilesTest, DeleteTreeNeverTouchesTheParentThroughDotEntries) {
  machine_.AddFile(u"C:\\Products\\keep.txt");
  machine_.AddFile(u"C:\\Products\\A\\a.txt");
  machine_.AddFile(u"C:\\other.txt");
  EXPECT_EQ(
      DeleteTree(u"C:\\Products\\*", u"*.*", TreeDepth::Subfolders, DeleteWhen::NowOrAtRestart), 0);
  EXPECT_FALSE(machine_.Exists(u"C:\\Products\\A"));
  EXPECT_TRUE(machine_.Exists(u"C:\\Products\\keep.txt"));
  EXPECT_TRUE(machine_.Exists(u"C:\\other.txt"));
}

// FolderOnly deletes only the files directly in C:\P; the subfolder keeps the folder from going,
// so the result is ERROR_DIR_NOT_EMPTY.
TEST_F(FilesTest, DeleteTreeWithoutRecursionLeavesSubfolders) {
  machine_.AddFile(u"C:\\P\\a.txt");
  machine_.AddFile(u"C:\\P\\sub\\b.txt");
  LONG result = DeleteTree(u"C:\\P", u"*.*", TreeDepth::FolderOnly, DeleteWhen::Now);
  EXPECT_EQ(result, ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(machine_.Exists(u"C:\\P\\a.txt"));
  EXPECT_TRUE(machine_.Exists(u"C:\\P\\sub\\b.txt"));
}

// A junction inside the tree and a junction named as the tree itself are both removed as links,
// and the folder they point to keeps its file.
TEST_F(FilesTest, DeleteTreeRemovesAJunctionButNotWhatItLeadsTo) {
  machine_.AddFile(u"D:\\Data\\precious.db");
  machine_.AddFile(u"C:\\Product\\bin\\a.dll");
  machine_.AddJunction(u"C:\\Product\\data", u"D:\\Data");
  machine_.AddJunction(u"C:\\Linked", u"D:\\Data");
  EXPECT_EQ(DeleteTree(u"C:\\Product", u"*.*", TreeDepth::Subfolders, DeleteWhen::NowOrAtRestart),
            0);
  EXPECT_FALSE(machine_.Exists(u"C:\\Product"));
  EXPECT_EQ(DeleteTree(u"C:\\Linked", u"*.*", TreeDepth::Subfolders, DeleteWhen::NowOrAtRestart), 0)
      << "the named folder a link";
  EXPECT_FALSE(machine_.Exists(u"C:\\Linked"));
  EXPECT_TRUE(machine_.Exists(u"D:\\Data\\precious.db"));
}

// A user who can create in a folder the removal deletes fills it with many files and, while the
// tree is being emptied, renames a sub-folder away and puts a junction to the system folder in
// its place. Whenever the swap happens, the system's files stay: the sub-folder was opened once,
// as itself, and emptied through its handle; a junction met in its place goes as the link.
TEST_F(FilesTest, DeleteTreeFollowsNoFolderSwappedForAJunctionDuringTheRun) {
  // Twenty files in system32 that must all survive both passes.
  const std::u16string system32 = u"C:\\WINDOWS\\system32";
  for (int i = 0; i < 20; ++i) machine_.AddFile(system32 + u"\\sys" + Letter(i) + u".dll");
  // Outside the product's folder, what the user moved aside and the restart-time list.
  auto elsewhere = [&] {
    std::vector<std::u16string> lines = machine_.StateLines();
    std::erase_if(lines, [](const std::u16string& line) {
      return line.find(u"C:\\~QVINSTL") != std::u16string::npos ||
             line.find(u"C:\\moved") != std::u16string::npos ||
             line.find(u"PendingFileRenameOperations") != std::u16string::npos;
    });
    return lines;
  };
  const std::vector<std::u16string> before = elsewhere();

  // Each file takes two calls (its attributes, its deletion) and each folder one: the 1st call
  // comes before "m" is opened, the 61st while "m" is being emptied.
  for (int nth : {1, 61}) {
    SCOPED_TRACE(nth);
    // Each pass refills a, m and z with 20 files each, since the previous pass deleted them.
    for (const char16_t* folder : {u"C:\\~QVINSTL\\a", u"C:\\~QVINSTL\\m", u"C:\\~QVINSTL\\z"})
      for (int i = 0; i < 20; ++i)
        machine_.AddFile(std::u16string(folder) + u"\\f" + Letter(i) + u".tmp");
    // Pass 1 moves m to C:\movedb and pass 61 to C:\movedj (61 % 26 = 9), so the second rename
    // does not collide with the first.
    const std::u16string aside = u"C:\\moved" + Letter(nth % 26);
    bool swapped = false;
    // On the nth NtSetInformationFile call, m is renamed aside and a junction to system32 takes
    // its path; swapped records that the rename succeeded, proving the swap happened.
    machine_.AtCall("NtSetInformationFile", nth, [&] {
      swapped = Files().MoveFileExW(u"C:\\~QVINSTL\\m", aside.c_str(), 0) != FALSE;
      machine_.AddJunction(u"C:\\~QVINSTL\\m", system32);
    });

    // The result is not checked; only what is left on the machine matters.
    DeleteTree(u"C:\\~QVINSTL", u"*.*", TreeDepth::Subfolders, DeleteWhen::NowOrAtRestart);

    EXPECT_TRUE(swapped);
    EXPECT_EQ(elsewhere(), before);
    EXPECT_FALSE(machine_.Exists(u"C:\\~QVINSTL\\a"));
    EXPECT_FALSE(machine_.Exists(u"C:\\~QVINSTL\\z"));
  }
}

// A locked file is scheduled for restart and its folder is scheduled after it, since the folder
// cannot be emptied now; the free file goes at once and RebootPending is set.
TEST_F(FilesTest, DeleteTreeSchedulesWhatIsLocked) {
  machine_.AddFile(u"C:\\P\\in use.dll");
  machine_.AddFile(u"C:\\P\\free.dll");
  machine_.LockFile(u"C:\\P\\in use.dll");
  EXPECT_EQ(DeleteTree(u"C:\\P", u"*.*", TreeDepth::Subfolders, DeleteWhen::NowOrAtRestart), 0);
  EXPECT_FALSE(machine_.Exists(u"C:\\P\\free.dll"));
  EXPECT_TRUE(IsScheduledForRestart(u"C:\\P\\in use.dll"));
  EXPECT_TRUE(IsScheduledForRestart(u"C:\\P")) << "the folder goes after its file";
  EXPECT_TRUE(g_setup.RebootPending);
}

// The same fixture on a 64-bit Windows 7 machine, where 32-bit file calls to system32 are
// redirected to SysWOW64.
class NativeFilesTest : public FilesTest {
 protected:
  NativeFilesTest() : FilesTest(sim::OsFacts::Windows7X64()) {}
};

// DeleteFileNative deletes the native system32 copy, not the SysWOW64 one, then turns redirection
// back on.
TEST_F(NativeFilesTest, DriverFilesAreDeletedBehindTheRedirection) {
  machine_.AddFile(u"C:\\WINDOWS\\system32\\drivers\\zorSP.sys");
  machine_.AddFile(u"C:\\WINDOWS\\SysWOW64\\drivers\\zorSP.sys");
  EXPECT_TRUE(DeleteFileNative(u"C:\\WINDOWS\\system32\\drivers\\zorSP.sys"));
  EXPECT_FALSE(machine_.Exists(u"C:\\WINDOWS\\system32\\drivers\\zorSP.sys"));
  EXPECT_TRUE(machine_.Exists(u"C:\\WINDOWS\\SysWOW64\\drivers\\zorSP.sys"));
  // The redirection is back on: the 32-bit view again.
  EXPECT_NE(Files().GetFileAttributesW(u"C:\\WINDOWS\\system32\\drivers\\zorSP.sys"),
            INVALID_FILE_ATTRIBUTES);
}

TEST_F(NativeFilesTest, ADriverInUseIsScheduledOnItsNativePath) {
  machine_.AddFile(u"C:\\WINDOWS\\system32\\drivers\\zorSP.sys");
  machine_.LockFile(u"C:\\WINDOWS\\system32\\drivers\\zorSP.sys");
  EXPECT_FALSE(DeleteFileNative(u"C:\\WINDOWS\\system32\\drivers\\zorSP.sys"));
  EXPECT_EQ(machine_.MultiString(kPending, u"PendingFileRenameOperations"),
            (std::vector<std::u16string>{u"\\??\\C:\\WINDOWS\\system32\\drivers\\zorSP.sys", u""}));
  EXPECT_TRUE(g_setup.RebootPending);
}

// GetShortPath shortens the folders that exist, keeps a missing final name long, quotes the whole
// path when a folder is missing without quoting twice, and returns the long path unchanged once
// NtfsDisable8dot3NameCreation is 1.
TEST_F(FilesTest, ShortForms) {
  machine_.AddFile(u"C:\\Program Files\\Product\\file.dll");
  std::u16string longFile = u"C:\\Program Files\\Product\\file.dll";
  std::u16string shortFolder = GetShortPath(u"C:\\Program Files\\Product", 260);
  EXPECT_EQ(shortFolder.find(u"C:\\PROGRA~"), 0u);
  EXPECT_EQ(GetShortPath(longFile, 260), shortFolder + u"\\file.dll");
  EXPECT_EQ(GetShortPath(u"C:\\Program Files\\Product\\missing file.dll", 260),
            shortFolder + u"\\missing file.dll") << "a missing file keeps its long name";
  EXPECT_EQ(GetShortPath(u"C:\\No Such\\x.dll", 260), u"\"C:\\No Such\\x.dll\"");
  EXPECT_EQ(GetShortPath(u"\"C:\\No Such\\x.dll\"", 260), u"\"C:\\No Such\\x.dll\"");
  machine_.SetDword(u"HKLM\\System\\CurrentControlSet\\Control\\FileSystem",
                    u"NtfsDisable8dot3NameCreation", 1);
  EXPECT_EQ(GetShortPath(longFile, 260), longFile);
}

// A file's content, or "<missing>" when it does not exist, so expectations compare plain strings
// either way.
std::string Content(const sim::Machine& machine, std::u16string_view path) {
  return machine.FileContent(path).value_or("<missing>");
}

// RemoveLinesContaining drops each line containing the text, in any case, with its line break,
// keeps the other lines byte for byte, drops a final 0x1A end-of-file mark and returns 0 even when
// nothing matches.
TEST_F(FilesTest, RemoveLinesContainingAnyCase) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"middle line", "dos=high\r\ndevice=C:\\zorMonDS.sys\r\nfiles=40\r\n",
       "dos=high\r\nfiles=40\r\n"},
      {"several, any case", "a\nZORMONDS.SYS x\nb\nzormonds.sys\n", "a\nb\n"},
      {"last line without a break", "a\r\nload zormonds.sys", "a\r\n"},
      {"end-of-file mark dropped", "a\r\n\x1A", "a\r\n"},
      {"no match", "a\r\nb", "a\r\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row writes its own before text to config.nt.
    machine_.AddFile(u"C:\\WINDOWS\\system32\\config.nt", c.before);
    EXPECT_EQ(RemoveLinesContaining(u"zormonds.sys", u"C:\\WINDOWS\\system32\\config.nt"), 0);
    EXPECT_EQ(Content(machine_, u"C:\\WINDOWS\\system32\\config.nt"), c.after);
  }
}

// This 40014-byte file is refused with ERROR_FILE_TOO_LARGE and left exactly as it was.
TEST_F(FilesTest, RemoveLinesContainingLeavesALargeFileAlone) {
  std::string large(40000, 'x');
  large += "\nzormonds.sys\n";
  machine_.AddFile(u"C:\\big.txt", large);
  EXPECT_EQ(RemoveLinesContaining(u"zormonds.sys", u"C:\\big.txt"), ERROR_FILE_TOO_LARGE);
  EXPECT_EQ(Content(machine_, u"C:\\big.txt"), large);

  EXPECT_EQ(RemoveLinesContaining(u"zormonds.sys", u"C:\\new.txt"), 0);
  EXPECT_EQ(Content(machine_, u"C:\\new.txt"), "") << "a missing file is created empty";
}

// The desktop and program group come from the Common Desktop and Common Programs values under
// Shell Folders; with no desktop value, DeleteDesktopFile returns false and leaves the same-named
// file in C:\Tools.
TEST_F(FilesTest, ShortcutsAndProgramGroups) {
  const std::u16string shell =
      u"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  machine_.AddFile(u"C:\\Tools\\ostrel.lnk");  // the current folder's namesake stays
  EXPECT_FALSE(DeleteDesktopFile(u"ostrel.lnk")) << "no desktop folder known";
  EXPECT_TRUE(machine_.Exists(u"C:\\Tools\\ostrel.lnk"));

  machine_.SetString(shell, u"Common Desktop", u"C:\\Users\\Public\\Desktop");
  machine_.SetString(shell, u"Common Programs", u"C:\\ProgramData\\Start Menu\\Programs");
  machine_.AddFile(u"C:\\Users\\Public\\Desktop\\ostrel.lnk");
  machine_.AddFile(u"C:\\ProgramData\\Start Menu\\Programs\\ostrel\\ostrel.lnk");
  machine_.AddFile(u"C:\\ProgramData\\Start Menu\\Programs\\other.lnk");
  EXPECT_TRUE(DeleteDesktopFile(u"ostrel.lnk"));
  EXPECT_FALSE(machine_.Exists(u"C:\\Users\\Public\\Desktop\\ostrel.lnk"));
  // The named group folder goes with its contents; an empty name returns ERROR_INVALID_PARAMETER
  // and deletes nothing, so other.lnk stays.
  EXPECT_EQ(DeleteProgramsFolder(u"ostrel"), 0);
  EXPECT_FALSE(machine_.Exists(u"C:\\ProgramData\\Start Menu\\Programs\\ostrel"));
  EXPECT_EQ(DeleteProgramsFolder(u""), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(machine_.Exists(u"C:\\ProgramData\\Start Menu\\Programs\\other.lnk"));
}

}  // namespace
}  // namespace zp
