/*
 * Writes a description of the machine to the setup log before COM is initialised. The log gets an
 * operating-system line built from g_setup.osVersion and its platform flags, memory figures, the
 * computer name and the Windows user. GetCurrentUserName prefers the account behind the process
 * token on NT and otherwise keeps GetUserNameW's answer.
 */
#include "setup/system_report.h"

#include <cstdlib>

#include "platform/constants.h"
#include "platform/owners.h"
#include "platform/platform.h"
#include "setup/format.h"
#include "setup/log.h"
#include "setup/paths.h"
#include "setup/setup_globals.h"
#include "toolkit/shell_registrations.h"

namespace zp {
namespace {

std::u16string_view WindowsName(const OsVersionInfo& os) {
  const bool workstation = os.productType == VER_NT_WORKSTATION;
  if (os.platformId == VER_PLATFORM_WIN32_WINDOWS) {
    switch (os.minorVersion) {
      case 0: return u"Windows95";
      case 10: return u"Windows98";
      case 90: return u"WindowsMe";
      default: return u"";
    }
  }
  // NT versions are keyed as major*100+minor: 6.1 gives 601, named Windows 7 on a workstation and
  // Windows Server 2008 R2 otherwise. An unknown version gives an empty name.
  const DWORD version = os.majorVersion * 100 + os.minorVersion;
  if (os.majorVersion == 4) return u"Windows NT";
  switch (version) {
    case 500: return u"Windows 2000";
    case 501: return u"Windows XP";
    case 502: return u"Windows Server 2003";
    case 600: return workstation ? u"Windows Vista" : u"Windows Server 2008";
    case 601: return workstation ? u"Windows 7" : u"Windows Server 2008 R2";
    case 602: return workstation ? u"Windows 8" : u"Windows Server 2012";
    default: return u"";
  }
}

std::u16string SystemLine() {
  const OsVersionInfo& os = g_setup.osVersion;
  std::u16string line = u"Operating system: ";
  // Only the low 16 bits of buildNumber are printed as the build.
  const int build = static_cast<int>(os.buildNumber & 0xFFFF);
  if (os.platformId == VER_PLATFORM_WIN32_WINDOWS) {
    line += WindowsName(os);
    line += Format(u" ver %d.%d, build %d", os.majorVersion, os.minorVersion, build);
  } else if (os.platformId == VER_PLATFORM_WIN32_NT) {
    line += WindowsName(os);
    line += Format(u" ver %d.%d, build %d, sp %d.%d", os.majorVersion, os.minorVersion, build,
                   os.servicePackMajor, os.servicePackMinor);
  }
  if (os.csdVersion[0] != 0) line += u" [" + std::u16string(os.csdVersion) + u"]";
  if (g_setup.IsPlatform(PLAT_SERVER)) line += u" SERVER";
  if (g_setup.IsPlatform(PLAT_WIN64_IA64)) line += u" IA64";
  if (g_setup.IsPlatform(PLAT_WIN64_X64)) line += u" x64";
  return line;
}

}  // namespace

bool GetCurrentUserName(std::u16string* name, std::u16string* domain) {
  char16_t user[256] = {};
  DWORD chars = 256;
  const bool found = Sys().GetUserNameW(user, &chars) != FALSE;
  *name = user;
  // The return value reflects GetUserNameW only; on NT the token lookup may then replace name and
  // set domain, and domain is left untouched when that lookup fails.
  if (!found || !g_setup.IsPlatform(PLAT_NT)) return found;
  UniqueKernelHandle token;
  if (!Sys().OpenProcessToken(TOKEN_READ, token.put())) return found;
  // The token's user information starts with a SID pointer, so the buffer is pointer-aligned for
  // reading it in place.
  alignas(void*) BYTE information[2000] = {};
  DWORD returned = 0;
  if (Sys().GetTokenInformation(token.get(), TokenUser, information, sizeof(information),
                                &returned)) {
    const void* sid = *reinterpret_cast<void* const*>(information);
    char16_t account[256] = {}, where[32] = {};
    DWORD accountChars = 256, whereChars = 32;
    if (Sys().LookupAccountSidW(nullptr, sid, account, &accountChars, where, &whereChars)) {
      *name = account;
      *domain = where;
    }
  }
  return found;
}

int LogSystemInfo() {
  std::srand(Sys().GetTickCount());
  g_log.Add(SystemLine(), LOG_NRM, CAT_SYSTEM);

  MemoryStatus memory;
  Sys().GlobalMemoryStatus(&memory);
  // Byte counts are divided by 1024 to print kilobytes.
  g_log.Print(LOG_NRM, CAT_SYSTEM,
              u"Memory: %d%% load. Phys:%d/%dK free, Page:%d/%dK free, Virt:%d/%dK free",
              memory.memoryLoad, memory.availPhys / 1024, memory.totalPhys / 1024,
              memory.availPageFile / 1024, memory.totalPageFile / 1024,
              memory.availVirtual / 1024, memory.totalVirtual / 1024);
  g_log.Print(LOG_VRB, CAT_SYSTEM, u"Computer WinName: %s", g_setup.computerName);

  EnableRestorePrivilege();
  EnableRestorePrivilege();

  std::u16string name, domain;
  GetCurrentUserName(&name, &domain);
  // No domain, or a domain equal to NT AUTHORITY in any case, logs the bare name; otherwise
  // "domain\name" is logged, cut to 260 characters.
  std::u16string user = domain.empty() || UpperCase(domain) == u"NT AUTHORITY"
                            ? name
                            : (domain + u"\\" + name).substr(0, 260);
  g_log.Print(LOG_MIN, CAT_SYSTEM, u"Windows Net User: %s", user);

  Sys().CoInitialize();
  InitComSecurity();
  return 0;
}

}  // namespace zp
