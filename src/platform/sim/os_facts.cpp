// The operating systems the simulated machine can run: the version record of each supported
// Windows and of the 9x family, and the late functions its system libraries export.
#include <string>

#include "platform/sim/impl.h"

namespace zp::sim {

namespace {

// Builds an NT-family record: the service-pack text is copied into csdVersion character by
// character, and the product type is a workstation unless the caller passes VER_NT_SERVER.
OsFacts Nt(DWORD major, DWORD minor, DWORD build, std::u16string_view servicePack, WORD spMajor,
           BYTE productType = VER_NT_WORKSTATION) {
  OsFacts os;
  os.version.majorVersion = major;
  os.version.minorVersion = minor;
  os.version.buildNumber = build;
  os.version.platformId = VER_PLATFORM_WIN32_NT;
  std::copy(servicePack.begin(), servicePack.end(), os.version.csdVersion);
  os.version.servicePackMajor = spMajor;
  os.version.productType = productType;
  return os;
}

// lateExports is a set, so a name added twice is stored once; XP x64 can add RegDeleteKeyExW on
// top of the XP list without duplicates.
void AddExports(OsFacts& os, std::initializer_list<const char*> exports) {
  for (const char* name : exports) os.lateExports.insert(name);
}

// Each list is in the lower-case "module!function" form that lateExports expects.
constexpr auto kXpExports = {"kernel32.dll!getnativesysteminfo", "kernel32.dll!iswow64process",
                             "advapi32.dll!createwellknownsid",
                             "advapi32.dll!initiatesystemshutdownexw",
                             "kernel32.dll!getsystemwow64directoryw",
                             "kernel32.dll!setdlldirectoryw",
                             "setupapi.dll!setupuninstalloeminfw"};
constexpr auto kX64Exports = {"kernel32.dll!wow64disablewow64fsredirection",
                              "kernel32.dll!wow64revertwow64fsredirection",
                              "kernel32.dll!wow64enablewow64fsredirection"};
constexpr auto kVistaExports = {"advapi32.dll!regdeletekeyexw"};

// Makes the process a 32-bit one on 64-bit Windows and adds the file-system redirection functions;
// callers that need another native architecture must overwrite it afterwards.
void MakeX64(OsFacts& os) {
  os.wow64 = true;
  os.nativeArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  AddExports(os, kX64Exports);
}

}  // namespace

// The match is exact and case-sensitive, so `key` must already be lower case, such as
// "user32.dll!exitwindowsex".
bool IsBaseExport(const std::string& key) {
  static constexpr const char* kBaseExports[] = {
      "advapi32.dll!initiatesystemshutdownw", "user32.dll!exitwindowsex",
      "user32.dll!allowsetforegroundwindow",
      "shell32.dll!shgetspecialfolderpathw",
      "advapi32.dll!initializesecuritydescriptor", "advapi32.dll!setsecuritydescriptordacl",
      "advapi32.dll!setsecuritydescriptorgroup", "advapi32.dll!setsecuritydescriptorowner",
      "advapi32.dll!setentriesinaclw",
      "ntdll.dll!ntdeletekey", "ntdll.dll!rtlntstatustodoserror"};
  for (const char* name : kBaseExports)
    if (key == name) return true;
  return false;
}

// The 9x family has no service pack, keeps the default "C:\WINDOWS" folder and has no late
// exports.
OsFacts OsFacts::Windows98() {
  OsFacts os;
  os.version.majorVersion = 4;
  os.version.minorVersion = 10;
  os.version.buildNumber = 1998;
  os.version.platformId = VER_PLATFORM_WIN32_WINDOWS;
  return os;
}
// Starts from Windows 98 and changes only the minor version and the build.
OsFacts OsFacts::WindowsMe() {
  OsFacts os = Windows98();
  os.version.minorVersion = 90;
  os.version.buildNumber = 3000;
  return os;
}
// Keeps the default account and machine names but moves the Windows folder to "C:\WINNT".
OsFacts OsFacts::WindowsNt4() {
  OsFacts os = Nt(4, 0, 1381, u"Service Pack 6", 6);
  os.windowsFolder = u"C:\\WINNT";
  return os;
}
OsFacts OsFacts::Windows2000() {
  OsFacts os = Nt(5, 0, 2195, u"Service Pack 4", 4);
  os.windowsFolder = u"C:\\WINNT";
  return os;
}
OsFacts OsFacts::WindowsXp() {
  OsFacts os = Nt(5, 1, 2600, u"Service Pack 3", 3);
  AddExports(os, kXpExports);
  return os;
}
// Version 5.2, build 3790, as on Server 2003, with the XP list plus RegDeleteKeyExW and the 64-bit
// additions.
OsFacts OsFacts::WindowsXpX64() {
  OsFacts os = Nt(5, 2, 3790, u"Service Pack 2", 2);
  AddExports(os, kXpExports);
  AddExports(os, {"advapi32.dll!regdeletekeyexw"});
  MakeX64(os);
  return os;
}
OsFacts OsFacts::Server2003() {
  OsFacts os = Nt(5, 2, 3790, u"Service Pack 2", 2, VER_NT_SERVER);
  AddExports(os, kXpExports);
  return os;
}
OsFacts OsFacts::Server2003Ia64() {
  OsFacts os = Server2003();
  AddExports(os, {"advapi32.dll!regdeletekeyexw"});
  MakeX64(os);
  // This must come after MakeX64, which sets AMD64.
  os.nativeArchitecture = PROCESSOR_ARCHITECTURE_IA64;
  return os;
}
OsFacts OsFacts::Windows7() {
  OsFacts os = Nt(6, 1, 7601, u"Service Pack 1", 1);
  AddExports(os, kXpExports);
  AddExports(os, kVistaExports);
  return os;
}
OsFacts OsFacts::Windows7X64() {
  OsFacts os = Windows7();
  MakeX64(os);
  return os;
}
OsFacts OsFacts::Server2008R2() {
  OsFacts os = Windows7X64();
  // Matches Windows 7 x64 in everything but the product type.
  os.version.productType = VER_NT_SERVER;
  return os;
}
OsFacts OsFacts::Windows8X64() {
  // An empty service-pack text with service pack 0; this is the only record here that gains
  // SetDefaultDllDirectories.
  OsFacts os = Nt(6, 2, 9200, u"", 0);
  AddExports(os, kXpExports);
  AddExports(os, kVistaExports);
  AddExports(os, {"kernel32.dll!setdefaultdlldirectories"});
  MakeX64(os);
  return os;
}

}  // namespace zp::sim
