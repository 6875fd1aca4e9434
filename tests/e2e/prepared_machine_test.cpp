// The real zorPurge.exe under Wine on a machine that a user without administrator rights prepared
// before the run: a key on the path of a per-user deletion made a registry link to a key of the
// machine, and the user's "Local AppData" shell folder pointed at a folder outside the profile.
// Neither leads the removal to anything but the product's own.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>

#include <string>

#include "footprint.h"
#include "robot.h"

namespace zp::e2e {
namespace {

// The per-user key the current generation's removal deletes, below the key a user links away.
constexpr const wchar_t* kLinkedKey = L"Software\\OSTREL Software";
constexpr const wchar_t* kUserKey = L"Software\\OSTREL Software\\Ostrel";
// The machine's key the link leads to, in the 64-bit view where there is one.
constexpr const wchar_t* kVictim = L"Software\\zpVictim";
constexpr const wchar_t* kVictimNtPath = L"\\Registry\\Machine\\Software\\zpVictim";
constexpr const wchar_t* kShellFolders =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const wchar_t* kElsewhere = L"C:\\zpElsewhere";

REGSAM MachineView() { return ThisWindows().is64 ? KEY_WOW64_64KEY : 0; }

using NtDeleteKeyFunction = LONG(WINAPI*)(HANDLE);

// Deletes the link itself (a deletion by name would follow it).
void DeleteLink(HKEY root, const wchar_t* path) {
  HKEY link = nullptr;
  if (RegOpenKeyExW(root, path, REG_OPTION_OPEN_LINK, DELETE | KEY_QUERY_VALUE, &link) !=
      ERROR_SUCCESS)
    return;
  auto deleteKey = reinterpret_cast<NtDeleteKeyFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
  if (deleteKey) deleteKey(link);
  RegCloseKey(link);
}

bool MakeLink(HKEY root, const wchar_t* path, const wchar_t* target) {
  HKEY link = nullptr;
  if (RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK,
                      KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &link, nullptr) != ERROR_SUCCESS)
    return false;
  // The target's NT path, without a terminator.
  const bool set = RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK,
                                  reinterpret_cast<const BYTE*>(target),
                                  static_cast<DWORD>(wcslen(target) * sizeof(wchar_t))) ==
                   ERROR_SUCCESS;
  RegCloseKey(link);
  return set;
}

// Grants everyone every right on the folder.
bool OpenToEveryone(const wchar_t* folder) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone))
    return false;
  alignas(DWORD) BYTE buffer[256] = {};
  auto* acl = reinterpret_cast<PACL>(buffer);
  bool set = InitializeAcl(acl, sizeof(buffer), ACL_REVISION) &&
             AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                   FILE_ALL_ACCESS, everyone) &&
             SetNamedSecurityInfoW(const_cast<wchar_t*>(folder), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                                   nullptr) == ERROR_SUCCESS;
  FreeSid(everyone);
  return set;
}

class PreparedMachine : public testing::Test {
 protected:
  void SetUp() override {
    ReadRegText(HKEY_CURRENT_USER, kShellFolders, L"Local AppData", &savedLocalAppData_);
  }
  void TearDown() override {
    DeleteLink(HKEY_CURRENT_USER, kLinkedKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kVictim);  // the 32-bit view's, where a test left one
    HKEY software = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | MachineView(),
                      &software) == ERROR_SUCCESS) {
      RegDeleteTreeW(software, L"zpVictim");
      RegCloseKey(software);
    }
    if (!savedLocalAppData_.empty())
      WriteRegText(HKEY_CURRENT_USER, kShellFolders, L"Local AppData", savedLocalAppData_);
    DeleteFileW((std::wstring(kElsewhere) + L"\\Microsoft\\Outlook\\EXTEND.DAT").c_str());
    RemoveDirectoryW((std::wstring(kElsewhere) + L"\\Microsoft\\Outlook").c_str());
    RemoveDirectoryW((std::wstring(kElsewhere) + L"\\Microsoft").c_str());
    RemoveDirectoryW(kElsewhere);
  }

  std::wstring savedLocalAppData_;
};

TEST_F(PreparedMachine, ALinkInTheUsersHiveAndAShellFolderElsewhereLeadToNothingOfTheMachine) {
  // The machine's key that the user's link leads to.
  const std::wstring victimKey = std::wstring(kVictim) + L"\\Ostrel";
  ASSERT_TRUE(WriteRegText(HKEY_LOCAL_MACHINE, victimKey, L"Keep", L"the machine's",
                           MachineView()));
  DeleteLink(HKEY_CURRENT_USER, kLinkedKey);
  RegDeleteTreeW(HKEY_CURRENT_USER, kLinkedKey);
  ASSERT_TRUE(MakeLink(HKEY_CURRENT_USER, kLinkedKey, kVictimNtPath));
  std::wstring keep;
  ASSERT_TRUE(ReadRegText(HKEY_CURRENT_USER, kUserKey, L"Keep", &keep));
  ASSERT_EQ(keep, L"the machine's") << "the user's path leads to the machine's key";

  // The user's shell folder, pointed at a folder outside the profile, with a file the mail
  // client step deletes from the real one.
  const std::wstring outlook = std::wstring(kElsewhere) + L"\\Microsoft\\Outlook";
  ASSERT_TRUE(CreateDirectoryW(kElsewhere, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  CreateDirectoryW((std::wstring(kElsewhere) + L"\\Microsoft").c_str(), nullptr);
  CreateDirectoryW(outlook.c_str(), nullptr);
  // Made by a user and open to everyone (Wine keeps no owner of files, but an access list it
  // keeps as the file's permissions).
  ASSERT_TRUE(OpenToEveryone(kElsewhere));
  const std::wstring extendDat = outlook + L"\\EXTEND.DAT";
  ASSERT_TRUE(WriteFileBytes(extendDat, "someone else's"));
  ASSERT_TRUE(WriteRegText(HKEY_CURRENT_USER, kShellFolders, L"Local AppData", kElsewhere));

  ProgramRun run = RunZorPurge(L"prepared", L"/verysilent /suppressmsgboxes /nosafemode /prod ois",
                               {});
  ASSERT_TRUE(run.ended) << "the run did not end";
  EXPECT_TRUE(run.seen.empty()) << "a box appeared: " << Narrow(run.seen.front().text);

  keep.clear();
  EXPECT_TRUE(ReadRegText(HKEY_LOCAL_MACHINE, victimKey, L"Keep", &keep, MachineView()));
  EXPECT_EQ(keep, L"the machine's") << "the machine's key was deleted through the user's link";
  EXPECT_NE(run.log.find(std::wstring(L"Left in place: ") + kUserKey +
                         L" (a registry link on its path)"),
            std::wstring::npos)
      << Narrow(run.log);

  EXPECT_EQ(ReadFileBytes(extendDat), "someone else's") << "the file outside the profile";
  EXPECT_NE(run.log.find(L"Left in place: Microsoft\\Outlook\\EXTEND.DAT in C:\\zpElsewhere ("),
            std::wstring::npos)
      << Narrow(run.log);
}

}  // namespace
}  // namespace zp::e2e
