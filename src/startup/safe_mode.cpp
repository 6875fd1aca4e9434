#include "startup/safe_mode.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/constants.h"
#include "platform/owners.h"
#include "platform/platform.h"
#include "setup/format.h"
#include "setup/paths.h"
#include "setup/setup_globals.h"
#include "startup/message_box.h"
#include "toolkit/processes.h"
#include "toolkit/restart.h"

namespace zp {

bool AskForSafeMode() {
  for (const char16_t* question : {kSafeModeRecommendation, kSafeModeRestartConfirmation}) {
    if (ShowMessageBox(nullptr, question, kUtilityCaption, MB_YESNO | MB_ICONQUESTION, IDNO) !=
        IDYES)
      return false;
  }
  return true;
}

namespace {

constexpr std::u16string_view kSwitch = u" /safeboot:minimal";
constexpr const char16_t* kOperatingSystems = u"operating systems";

std::u16string Terminated(const char16_t* buffer, size_t chars) {
  return std::u16string(buffer, std::find(buffer, buffer + chars, u'\0'));
}

// The disk and partition numbers of a drive, for the ARC name of its boot.ini entry.
bool DiskAndPartition(char16_t drive, unsigned* disk, unsigned* partition) {
  const std::u16string volume = std::u16string(u"\\\\.\\") + drive + u":";
  UniqueKernelHandle device(Files().CreateFileW(
      volume.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0));
  if (!device) return false;
  BYTE buffer[1024] = {};
  DWORD returned = 0;
  if (!Files().DeviceIoControl(device.get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0,
                               buffer, sizeof(buffer), &returned) ||
      returned < 32)
    return false;
  DWORD diskNumber = 0;  // VOLUME_DISK_EXTENTS: the first extent's DiskNumber at offset 8
  std::memcpy(&diskNumber, buffer + 8, 4);
  std::memset(buffer, 0, sizeof(buffer));
  if (!Files().DeviceIoControl(device.get(), IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, buffer,
                               sizeof(buffer), &returned) ||
      returned < 144)
    return false;
  DWORD partitionNumber = 0;  // PARTITION_INFORMATION_EX: PartitionNumber at offset 24
  std::memcpy(&partitionNumber, buffer + 24, 4);
  *disk = diskNumber;
  *partition = partitionNumber;
  return true;
}

std::u16string ProfileValue(const char16_t* section, const std::u16string& key,
                            const std::u16string& file) {
  char16_t value[260] = {};
  Files().GetPrivateProfileStringW(section, key.c_str(), u"", value, 260, file.c_str());
  return Terminated(value, 260);
}

// Administrators (S-1-5-32-544) and SYSTEM (S-1-5-18), written out: Windows 2000 has no
// CreateWellKnownSid.
constexpr BYTE kAdministrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
constexpr BYTE kSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};

// A new folder of the program's own: owned by Administrators, open to administrators and the
// system only, nothing inherited from the folder above (where anyone may add files). Windows 2000
// cannot mark a descriptor protected before the folder exists, so the protection follows at once.
bool CreateProtectedFolder(const std::u16string& folder) {
  const ExplicitAccess entries[] = {
      {GENERIC_ALL, SET_ACCESS, SUB_CONTAINERS_AND_OBJECTS_INHERIT, TRUSTEE_IS_GROUP,
       kAdministrators},
      {GENERIC_ALL, SET_ACCESS, SUB_CONTAINERS_AND_OBJECTS_INHERIT, TRUSTEE_IS_USER, kSystem}};
  UniqueLocalMemory acl;
  if (Sys().SetEntriesInAclW(2, entries, acl.put()) != ERROR_SUCCESS || !acl) return false;
  alignas(void*) BYTE descriptor[64] = {};
  bool made = Sys().InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) &&
              Sys().SetSecurityDescriptorOwner(descriptor, kAdministrators, FALSE) &&
              Sys().SetSecurityDescriptorDacl(descriptor, TRUE, acl.get(), FALSE) &&
              Files().CreateDirectoryWithSecurityW(folder.c_str(), descriptor);
  if (made &&
      Sys().SetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                      PROTECTED_DACL_SECURITY_INFORMATION,
                                  kAdministrators, nullptr, acl.get(), nullptr) != ERROR_SUCCESS) {
    Files().RemoveDirectoryW(folder.c_str());
    made = false;
  }
  return made;
}

}  // namespace

void RunSystemCommand(std::u16string_view command) {
  // The program by its full path in the native system folder. For this 32-bit process on 64-bit
  // Windows that is the Windows folder's "Sysnative" (Vista and later, the only versions whose
  // commands these are), reached without switching the thread's file-system redirection off,
  // which would also redirect the libraries Windows loads while it starts the program.
  char16_t folder[260] = {};
  std::u16string systemFolder;
  if (g_setup.IsWow64()) {
    UINT length = Sys().GetSystemWindowsDirectoryW(folder, 260);
    if (length == 0 || length >= 260) return;
    systemFolder = Terminated(folder, 260) + u"\\Sysnative";
  } else {
    UINT length = Sys().GetSystemDirectoryW(folder, 260);
    if (length == 0 || length >= 260) return;
    systemFolder = Terminated(folder, 260);
  }
  const size_t space = std::min(command.find(u' '), command.size());
  const std::u16string line = (u"\"" + systemFolder + u"\\" +
                               std::u16string(command.substr(0, space)) + u"\"" +
                               std::u16string(command.substr(space)))
                                  .substr(0, 259);
  ProcessInfo started;
  if (!Sys().CreateProcessW(line.c_str(), CREATE_NO_WINDOW, &started)) return;
  UniqueProcessInfo process(started);
  process.thread.reset();
  WaitForProgram(process.process.get(), line, kBootConfigurationWait);
}

void EditBootIni(bool add) {
  char16_t windows[260] = {};
  UINT length = Sys().GetSystemWindowsDirectoryW(windows, 260);
  if (length < 3 || length >= 260) return;
  const std::u16string windowsFolder = Terminated(windows, 260);
  const std::u16string file = windowsFolder.substr(0, 2) + u"\\boot.ini";

  char16_t list[1024] = {};
  DWORD listChars = Files().GetPrivateProfileStringW(kOperatingSystems, nullptr, u"", list, 1024,
                                                     file.c_str());
  std::vector<std::u16string> names;
  for (size_t i = 0; i < std::min<size_t>(listChars, 1024) && list[i] != 0;) {
    names.push_back(Terminated(list + i, 1024 - i));
    i += names.back().size() + 1;
  }

  std::u16string entry, value;
  unsigned disk = 0, partition = 0;
  if (names.size() > 1 && DiskAndPartition(windowsFolder[0], &disk, &partition)) {
    entry = Format(u"multi(0)disk(0)rdisk(%u)partition(%u)%s", disk, partition,
                   windowsFolder.substr(2));
    value = ProfileValue(kOperatingSystems, entry, file);
  }
  if (value.empty()) {
    entry = ProfileValue(u"boot loader", u"default", file);
    if (!entry.empty()) value = ProfileValue(kOperatingSystems, entry, file);
  }
  if (value.empty() && !names.empty()) {
    entry = names[0];
    value = ProfileValue(kOperatingSystems, entry, file);
  }
  if (value.empty()) return;

  if (add) {
    value = (value + std::u16string(kSwitch)).substr(0, 259);
  } else if (value.size() > kSwitch.size() &&
             UpperCase(value.substr(value.size() - kSwitch.size())) == UpperCase(kSwitch)) {
    value.resize(value.size() - kSwitch.size());
  }
  Files().WritePrivateProfileStringW(kOperatingSystems, entry.c_str(), value.c_str(), file.c_str());
}

void SetSafeBoot() {
  if (g_setup.osVersion.majorVersion > 5) RunSystemCommand(u"bcdedit.exe /set safeboot minimal");
  else EditBootIni(true);
}

void ClearSafeBoot() {
  if (g_setup.osVersion.majorVersion > 5) RunSystemCommand(u"bcdedit.exe /deletevalue safeboot");
  else EditBootIni(false);
}

bool CopySelfToTemp(std::u16string* programPath) {
  char16_t windows[260] = {};
  UINT length = Sys().GetSystemWindowsDirectoryW(windows, 260);
  if (length == 0 || length >= 260) return false;
  // Anyone may create files and folders in the temporary folder: the copy goes into a new folder
  // of an unforeseeable name that only administrators can change, as a new file.
  Guid id{};
  std::u16string text;
  if (Sys().UuidCreate(&id) != 0 || Sys().UuidToStringW(&id, &text) != 0) return false;
  const std::u16string folder = Terminated(windows, 260) + u"\\Temp\\zorPurge-" + text;
  if (folder.size() + 14 >= 260 || !CreateProtectedFolder(folder)) return false;
  const std::u16string copy = folder + u"\\zorPurge.exe";
  if (!Files().CopyFileW(programPath->c_str(), copy.c_str(), TRUE)) {
    Files().RemoveDirectoryW(folder.c_str());
    return false;
  }
  *programPath = copy;
  return true;
}

bool RegisterRunOnce(const std::u16string& programPath) {
  UniqueRegKey key;
  if (Reg().RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                          0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS)
    return false;
  return Reg().RegSetValueExW(key.get(), u"*zorPurge", REG_SZ,
                              reinterpret_cast<const BYTE*>(programPath.c_str()),
                              static_cast<DWORD>((programPath.size() + 1) * 2)) == ERROR_SUCCESS;
}

void PrepareSafeModeAndRestart(const std::u16string& programPath) {
  // The boot switch comes last: without a copy to run there, Safe Mode would strand the machine.
  std::u16string path = programPath;
  if (CopySelfToTemp(&path) && RegisterRunOnce(path)) {
    SetSafeBoot();
    RestartWindows();
  } else {
    ShowMessageBox(nullptr, kSafeModeRegistrationFailed, kUtilityCaption, MB_ICONWARNING, IDOK);
  }
}

}  // namespace zp
