// The change recorder of a preview over the simulated machine: what it records, how it answers,
// and that the machine stays as it was.
#include <gtest/gtest.h>

#include "platform/constants.h"
#include "platform/recorder/recorder.h"
#include "test_support.h"

namespace zp {
namespace {

using ChangeRecorderTest = test::FreshProcess;

// The recorder's answers: each change is recorded and answers as the real call would; reads go
// to the machine; the products' code is reached but never runs.
TEST_F(ChangeRecorderTest, RecordsChangesAndAnswersAsWindowsWould) {
  sim::Machine machine;
  machine.AddFile(u"C:\\P\\a.txt");
  machine.SetString(u"HKLM\\Software\\P", u"v", u"1");
  static bool ran = false;
  ran = false;
  HRESULT (*entry)() = [] { ran = true; return S_OK; };
  machine.AddLibrary(u"C:\\P\\part.dll", {{"Remove", reinterpret_cast<const void*>(entry)}});
  machine.Install();
  ChangeRecorder preview(InstalledPlatform());
  const Platform real = InstallPlatform(preview.Facets());

  EXPECT_TRUE(Files().DeleteFileW(u"C:\\P\\a.txt"));
  EXPECT_FALSE(Files().DeleteFileW(u"C:\\P\\b.txt"));
  EXPECT_EQ(Sys().GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(Files().RemoveDirectoryW(u"C:\\Q"));
  EXPECT_TRUE(Files().MoveFileExW(u"C:\\P\\a.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(Reg().RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\P"), ERROR_SUCCESS);
  EXPECT_EQ(Reg().RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Q"), ERROR_FILE_NOT_FOUND);
  HKEY key = nullptr;
  ASSERT_EQ(Reg().RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\P", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(Reg().RegDeleteValueW(key, u"v"), ERROR_SUCCESS);
  EXPECT_EQ(Reg().RegDeleteValueW(key, u"w"), ERROR_FILE_NOT_FOUND);
  Reg().RegCloseKey(key);
  HMODULE library = Sys().LoadLibraryExW(u"C:\\P\\part.dll", LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(library, nullptr);
  struct Call {
    HRESULT (*entry)();
    HRESULT result;
  } call{reinterpret_cast<HRESULT (*)()>(const_cast<void*>(Sys().GetProcAddress(library, "Remove"))),
         E_UNEXPECTED};
  DWORD exception = 1;
  EXPECT_TRUE(Sys().CallGuarded([](void* c) {
    auto* guarded = static_cast<Call*>(c);
    guarded->result = guarded->entry();
  }, &call, &exception));
  EXPECT_EQ(exception, 0u);
  EXPECT_EQ(call.result, E_UNEXPECTED);  // the caller's own value stays
  Sys().FreeLibrary(library);
  EXPECT_EQ(Sys().LoadLibraryExW(u"C:\\P\\missing.dll", 0), nullptr);
  InstallPlatform(real);

  EXPECT_FALSE(ran);
  EXPECT_TRUE(machine.Exists(u"C:\\P\\a.txt"));
  EXPECT_EQ(machine.String(u"HKLM\\Software\\P", u"v"), u"1");
  EXPECT_EQ(machine.LibraryLoads(u"C:\\P\\part.dll"), 0);
  using Kind = RecordedChange::Kind;
  const std::vector<RecordedChange> expected = {
      {Kind::DeleteFile, u"C:\\P\\a.txt", u""},
      {Kind::DeleteAtRestart, u"C:\\P\\a.txt", u""},
      {Kind::DeleteKey, u"HKLM\\Software\\P", u""},
      {Kind::DeleteValue, u"HKLM\\Software\\P", u"v"},
      {Kind::LoadLibrary, u"C:\\P\\part.dll", u""},
      {Kind::CallExport, u"part.dll!Remove", u""},
  };
  EXPECT_EQ(preview.Changes(), expected);
}

// A special folder is answered as it is; a folder the call would make is recorded, not made.
TEST_F(ChangeRecorderTest, ASpecialFolderIsAnsweredWithoutBeingMade) {
  sim::Machine machine;
  machine.SetSpecialFolder(CSIDL_COMMON_APPDATA, u"C:\\Data");
  machine.Install();
  ChangeRecorder recorder(InstalledPlatform());
  const Platform real = InstallPlatform(recorder.Facets());
  char16_t path[260] = {};
  EXPECT_TRUE(Files().SHGetSpecialFolderPathW(path, CSIDL_COMMON_APPDATA, TRUE));
  InstallPlatform(real);

  EXPECT_EQ(std::u16string(path), u"C:\\Data");
  EXPECT_FALSE(machine.Exists(u"C:\\Data"));
  const std::vector<RecordedChange> expected = {
      {RecordedChange::Kind::CreateFolder, u"C:\\Data", u""}};
  EXPECT_EQ(recorder.Changes(), expected);
}

}  // namespace
}  // namespace zp
