// The restart-time list: short forms, duplicates in any spelling, the hand-over to Windows.
#include <gtest/gtest.h>

#include "platform/constants.h"
#include "setup/setup_globals.h"
#include "test_support.h"
#include "toolkit/files.h"
#include "toolkit/restart_list.h"

namespace zp {
namespace {

// The registry key whose PendingFileRenameOperations value holds the operations Windows carries
// out at the next restart.
constexpr const char16_t* kSessionManager =
    u"HKLM\\System\\CurrentControlSet\\Control\\Session Manager";

class RestartListTest : public test::FreshProcess {
 protected:
  // Builds a fresh simulated machine in which the product's file exists, so its short form can be
  // looked up. Setup state is initialised only after Install, and the log is emptied so that each
  // test sees only the entries its own calls write.
  void Start(sim::OsFacts os) {
    machine_ = std::make_unique<sim::Machine>(std::move(os));
    machine_->AddFile(u"C:\\Program Files\\Product\\file.dll");
    machine_->Install();
    g_setup.Init();
    g_log.entries.clear();
  }
  // Reads the multi-string value that CommitRestartOperations writes, as an ordered list of its
  // strings.
  std::vector<std::u16string> Pending() const {
    return machine_->MultiString(kSessionManager, u"PendingFileRenameOperations");
  }
  std::unique_ptr<sim::Machine> machine_;
};

TEST_F(RestartListTest, StoresTheShortFormAndKnowsEverySpelling) {
  Start(sim::OsFacts::Windows7());
  // The expected stored form is derived from the system's own short name for the folder, so the
  // test does not depend on the exact 8.3 name.
  const std::u16string shortFolder = GetShortPath(u"C:\\Program Files", 260);
  ScheduleDeleteOnRestart(u"C:\\Program Files\\Product\\file.dll");
  ASSERT_EQ(g_restart.restartDeleteList.size(), 1u);
  EXPECT_EQ(g_restart.restartDeleteList[0], shortFolder + u"\\Product\\file.dll");
  EXPECT_EQ(test::LogTexts(), std::vector<std::u16string>{u"Delete on reboot(" + shortFolder +
                                                          u"\\Product\\file.dll)"});
  // All three spellings must match the one stored entry: the long form as given, the same path in
  // other letter cases, and the short form itself.
  for (const std::u16string& spelling :
       {std::u16string(u"C:\\Program Files\\Product\\file.dll"),
        std::u16string(u"c:\\program files\\PRODUCT\\FILE.DLL"),
        shortFolder + u"\\Product\\file.dll"})
    EXPECT_TRUE(IsScheduledForRestart(spelling)) << std::string(spelling.begin(), spelling.end());
  // A different file in the same folder is not matched.
  EXPECT_FALSE(IsScheduledForRestart(u"C:\\Program Files\\Product\\other.dll"));
}

// A path without a short form is kept as it is: in quotes Windows would take them for part of
// the name at the restart.
TEST_F(RestartListTest, APathWithoutShortFormAndOneWithShortNamesOffAreKeptAsTheyAre) {
  Start(sim::OsFacts::WindowsXp());
  ScheduleDeleteOnRestart(u"C:\\Gone\\x.sys");
  // Turning off 8.3 name creation after the first call makes the second path, which exists, also
  // keep its long form.
  machine_->SetDword(u"HKLM\\System\\CurrentControlSet\\Control\\FileSystem",
                     u"NtfsDisable8dot3NameCreation", 1);
  ScheduleDeleteOnRestart(u"C:\\Program Files\\Product\\file.dll");
  EXPECT_EQ(g_restart.restartDeleteList,
            (std::vector<std::u16string>{u"C:\\Gone\\x.sys",
                                         u"C:\\Program Files\\Product\\file.dll"}));
}

// An empty list returns 0 and writes no log entry.
TEST_F(RestartListTest, CommitHandsEveryEntryToWindowsInOrder) {
  Start(sim::OsFacts::Windows7());
  EXPECT_EQ(CommitRestartOperations(), 0);
  EXPECT_TRUE(g_log.entries.empty()) << "nothing to hand over, nothing logged";

  // Short names are off so that the entries stay exactly as typed and the expected registry
  // strings can be written out literally.
  machine_->SetDword(u"HKLM\\System\\CurrentControlSet\\Control\\FileSystem",
                     u"NtfsDisable8dot3NameCreation", 1);
  for (const char16_t* path : {u"C:\\P\\a.sys", u"C:\\P\\keep.dll", u"C:\\P"})
    ScheduleDeleteOnRestart(path);
  g_log.entries.clear();
  // The keep list is matched without regard to case, so keep.dll is left out of the hand-over.
  EXPECT_EQ(CommitRestartOperations({u"c:\\p\\KEEP.dll"}), 0);
  EXPECT_EQ(Pending(), (std::vector<std::u16string>{u"\\??\\C:\\P\\a.sys", u"", u"\\??\\C:\\P",
                                                    u""}));
  EXPECT_EQ(test::LogTexts(), (std::vector<std::u16string>{u"MoveFileEx(C:\\P\\a.sys, NULL)",
                                                           u"MoveFileEx(C:\\P, NULL)"}));
  EXPECT_FALSE(IsScheduledForRestart(u"C:\\P\\keep.dll")) << "a kept path leaves the list";
}

TEST_F(RestartListTest, AFailedHandOverIsReportedAndTheRestGoesOn) {
  Start(sim::OsFacts::Windows7());
  ScheduleDeleteOnRestart(u"C:\\P\\a.sys");
  ScheduleDeleteOnRestart(u"C:\\P\\b.sys");
  // Only the MoveFileExW call whose path contains a.sys fails.
  machine_->FailCall("MoveFileExW", ERROR_ACCESS_DENIED, u"a.sys");
  // The failure's error code is returned, yet b.sys is still handed over, so the value holds
  // exactly its pair.
  EXPECT_EQ(CommitRestartOperations(), ERROR_ACCESS_DENIED);
  ASSERT_EQ(Pending().size(), 2u);
  EXPECT_NE(Pending()[0].find(u"b.sys"), std::u16string::npos);
}

TEST_F(RestartListTest, Windows9xHandsNothingOver) {
  Start(sim::OsFacts::Windows98());
  ScheduleDeleteOnRestart(u"C:\\P\\a.sys");
  // On this system the call succeeds without writing the pending value.
  EXPECT_EQ(CommitRestartOperations(), 0);
  EXPECT_TRUE(Pending().empty());
}

}  // namespace
}  // namespace zp
