// The simulated system facet: the version and the machine's facts, the program's modules and the
// products' DLLs with their exports, system libraries loaded on demand, processes started and
// waited for, the clock, the environment, the process token's privileges, access lists and
// security descriptors, COM and OLE initialisation, and shutdown requests.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/sim/impl.h"

namespace zp::sim {

namespace {

// Returns the length without the terminator when the text fits, and otherwise the size needed
// including it, writing nothing. For example, "C:\WINDOWS" (10 chars) returns 11 for a 10-char
// buffer, while an 11-char buffer is filled and the call returns 10.
UINT CopyPath(std::u16string_view text, char16_t* buffer, UINT chars) {
  if (text.size() + 1 > chars) return static_cast<UINT>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<UINT>(text.size());
}

// Combines the two 32-bit halves into the single 64-bit count of 100-nanosecond units.
std::uint64_t Join(const FileTime& time) {
  return (static_cast<std::uint64_t>(time.highDateTime) << 32) | time.lowDateTime;
}

// Every call reads or changes the shared Machine::Impl, so the test's setters and the program's
// calls see the same state. Only the error mode is kept on this object.
class SimSystem final : public System {
 public:
  explicit SimSystem(Machine::Impl& m) : m_(m) {}
  DWORD GetLastError() override { return m_.lastError; }
  void SetLastError(DWORD code) override { m_.lastError = code; }
  BOOL GetVersionExW(OsVersionInfo* info) override {
    *info = m_.os().version;
    return TRUE;
  }
  LANGID GetUserDefaultLangID() override { return m_.os().userLanguage; }
  BOOL GetComputerNameW(char16_t* buffer, DWORD* chars) override {
    const std::u16string& name = m_.os().computerName;
    if (name.size() + 1 > *chars) {
      *chars = static_cast<DWORD>(name.size() + 1);
      m_.lastError = ERROR_MORE_DATA;  // ERROR_BUFFER_OVERFLOW on some versions
      return FALSE;
    }
    *chars = CopyPath(name, buffer, *chars);
    return TRUE;
  }
  DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD chars) override {
    // Only a null module or the program's own base value names this program; any other module
    // fails.
    if (module != nullptr && module != reinterpret_cast<HMODULE>(0x400000)) {
      m_.lastError = ERROR_INVALID_HANDLE;
      return 0;
    }
    // A path that does not fit is cut to the buffer without a terminator and the result is the
    // buffer's size, as on Windows XP (later versions terminate it).
    const std::u16string& path = m_.system.programPath;
    if (path.size() >= chars) {
      std::copy_n(path.begin(), chars, buffer);
      m_.lastError = ERROR_INSUFFICIENT_BUFFER;
      return chars;
    }
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    return static_cast<DWORD>(path.size());
  }
  int GetSystemMetrics(int index) override {
    // Only SM_CLEANBOOT is answered (1 in safe mode); every other index gives 0.
    return index == SM_CLEANBOOT ? (m_.os().safeMode ? 1 : 0) : 0;
  }
  // Returns the previous mode. The mode is stored only on this object and has no other effect.
  UINT SetErrorMode(UINT mode) override { return std::exchange(errorMode_, mode); }
  bool CallGuarded(void (*function)(void*), void* context, DWORD* exceptionCode) override {
    // Only StructuredException is caught. Any other exception thrown by the function passes
    // through to the caller.
    try {
      function(context);
      return true;
    } catch (const StructuredException& exception) {
      if (exceptionCode) *exceptionCode = exception.code;
      return false;
    }
  }
  HMODULE LoadLibraryW(const char16_t* path) override { return Load("LoadLibraryW", path, 0); }
  HMODULE LoadLibraryExW(const char16_t* path, DWORD flags) override {
    return Load("LoadLibraryExW", path, flags);
  }
  BOOL SetDllDirectoryW(const char16_t* path) override {
    if (!m_.os().lateExports.count("kernel32.dll!setdlldirectoryw")) {
      m_.lastError = ERROR_PROC_NOT_FOUND;
      return FALSE;
    }
    // Only the empty text (the current directory out of the search) is modelled.
    m_.system.currentDirectoryOutOfSearch = path != nullptr && *path == 0;
    m_.system.librarySearchCalls.push_back(u"SetDllDirectoryW(" + Text(path) + u")");
    return TRUE;
  }
  BOOL SetDefaultDllDirectories(DWORD flags) override {
    if (!m_.os().lateExports.count("kernel32.dll!setdefaultdlldirectories")) {
      m_.lastError = ERROR_PROC_NOT_FOUND;
      return FALSE;
    }
    char hex[16];
    // The call is logged before the flags are checked, so rejected calls also appear in
    // LibrarySearchCalls.
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(flags));
    m_.system.librarySearchCalls.push_back(u"SetDefaultDllDirectories(" +
                                           std::u16string(hex, hex + std::strlen(hex)) + u")");
    // Zero, or any bit outside the mask 0x1E00, is rejected and leaves the earlier setting in
    // place.
    if (flags == 0 || (flags & ~DWORD{0x1E00}) != 0) {
      m_.lastError = ERROR_INVALID_PARAMETER;
      return FALSE;
    }
    m_.system.defaultDllDirectories = flags;
    return TRUE;
  }
  BOOL FreeLibrary(HMODULE module) override {
    if (IsSystemModule(module)) {
      // A system module not listed as loaded on demand is always loaded, so freeing it always
      // succeeds. A demand-loaded one fails once its count reaches 0.
      if (std::pair<int, int>* demand = DemandModuleOf(module)) {
        if (demand->first == 0) {
          m_.lastError = ERROR_INVALID_HANDLE;
          return FALSE;
        }
        --demand->first;
      }
      return TRUE;
    }
    SystemState::Library* library = LibraryOf(module);
    if (library == nullptr || library->loadCount == 0) {
      m_.lastError = ERROR_INVALID_HANDLE;
      return FALSE;
    }
    // Only the current count drops; the total number of loads is kept for the test.
    --library->loadCount;
    return TRUE;
  }
  HMODULE GetModuleHandleW(const char16_t* name) override {
    // Null names the program itself, at the same base value that GetModuleFileNameW accepts.
    if (name == nullptr) return reinterpret_cast<HMODULE>(0x400000);
    std::u16string upper = Upper(name);
    // Names are matched in upper case with ".DLL" added when missing. For example, "kernel32"
    // becomes "KERNEL32.DLL".
    if (upper.size() < 4 || upper.substr(upper.size() - 4) != u".DLL") upper += u".DLL";
    std::pair<int, int>* demand = m_.DemandModule(upper);
    for (size_t i = 0; i < std::size(kSystemModules); ++i) {
      if (upper != kSystemModules[i]) continue;
      if (demand && demand->first == 0) break;  // not loaded in this process
      // Each system module sits in its own 0x100000 slot from 0x7C000000, in the order of
      // kSystemModules. For example, ADVAPI32.DLL is at 0x7C100000.
      return reinterpret_cast<HMODULE>(0x7C000000 + i * 0x100000);
    }
    m_.lastError = ERROR_MOD_NOT_FOUND;  // as Windows answers for a module not loaded
    return nullptr;
  }
  const void* GetProcAddress(HMODULE module, const char* name) override {
    // A product DLL answers only for names in its export map, and only while it is loaded.
    if (SystemState::Library* library = LibraryOf(module)) {
      auto it = library->exports.find(name);
      if (it != library->exports.end() && library->loadCount > 0) return it->second;
      m_.lastError = ERROR_PROC_NOT_FOUND;
      return nullptr;
    }
    auto base = reinterpret_cast<std::uintptr_t>(module);
    size_t index = (base - 0x7C000000) / 0x100000;
    if (base < 0x7C000000 || index >= std::size(kSystemModules)) {
      m_.lastError = ERROR_PROC_NOT_FOUND;
      return nullptr;
    }
    if (std::pair<int, int>* demand = DemandModuleOf(module); demand && demand->first == 0) {
      m_.lastError = ERROR_INVALID_HANDLE;  // the module was freed
      return nullptr;
    }
    std::string key;
    // The key is "module!function" in lower case, such as "kernel32.dll!iswow64process". The |0x20
    // lowers the letters of the module name and leaves its digits and dot unchanged.
    for (char16_t c : kSystemModules[index]) key += static_cast<char>(c | 0x20);
    key += '!';
    for (const char* c = name; *c; ++c) key += static_cast<char>(std::tolower(*c));
    // The functions of Windows 2000 that the system looks up are always there; later ones only
    // as the machine's facts say.
    if (!IsBaseExport(key) && !m_.os().lateExports.count(key)) {
      m_.lastError = ERROR_PROC_NOT_FOUND;
      return nullptr;
    }
    // The address is made from the key's hash, kept 16-byte aligned and inside the module's slot,
    // so the same name gives the same address within a run.
    return reinterpret_cast<const void*>(base + 0x1000 + (std::hash<std::string>{}(key) & 0xFFF0));
  }
  BOOL IsWow64Process(BOOL* wow64) override {
    if (!m_.os().lateExports.count("kernel32.dll!iswow64process")) {
      m_.lastError = ERROR_PROC_NOT_FOUND;
      return FALSE;
    }
    *wow64 = m_.os().wow64 ? TRUE : FALSE;
    return TRUE;
  }
  void GetNativeSystemInfo(SystemInfo* info) override {
    info->processorArchitecture = m_.os().nativeArchitecture;
  }
  UINT GetWindowsDirectoryW(char16_t* buffer, UINT chars) override {
    return CopyPath(m_.os().windowsFolder, buffer, chars);
  }
  UINT GetSystemDirectoryW(char16_t* buffer, UINT chars) override {
    return CopyPath(m_.os().windowsFolder + u"\\system32", buffer, chars);
  }
  UINT GetSystemWindowsDirectoryW(char16_t* buffer, UINT chars) override {
    return CopyPath(m_.os().windowsFolder, buffer, chars);
  }
  UINT GetSystemWow64DirectoryW(char16_t* buffer, UINT chars) override {
    if (!m_.os().lateExports.count("kernel32.dll!getsystemwow64directoryw")) {
      m_.lastError = ERROR_PROC_NOT_FOUND;
      return 0;
    }
    if (!m_.os().wow64) {
      m_.lastError = ERROR_CALL_NOT_IMPLEMENTED;  // 32-bit Windows has no WOW64 folder
      return 0;
    }
    return CopyPath(m_.os().windowsFolder + u"\\SysWOW64", buffer, chars);
  }
  DWORD GetTempPathW(DWORD chars, char16_t* buffer) override {
    // The temp path always ends in a backslash, and its size is counted by CopyPath.
    return CopyPath(m_.os().windowsFolder + u"\\Temp\\", buffer, chars);
  }
  DWORD ExpandEnvironmentStringsW(const char16_t* text, char16_t* buffer, DWORD chars) override {
    std::u16string in = Text(text), out;
    for (size_t i = 0; i < in.size();) {
      // A name runs from a percent sign to the next one. An unknown name keeps its percent signs,
      // and copying goes on one character later, so its closing sign can open the next name.
      size_t end = in[i] == u'%' ? in.find(u'%', i + 1) : std::u16string::npos;
      bool replaced = false;
      if (end != std::u16string::npos) {
        // Environment names are stored in upper case, so they match without regard to case.
        auto var = m_.system.environment.find(Upper(in.substr(i + 1, end - i - 1)));
        if (var != m_.system.environment.end()) {
          out += var->second;
          i = end + 1;
          replaced = true;
        }
      }
      if (!replaced) out += in[i++];
    }
    // The result counts the terminator, also when it does not fit.
    if (out.size() + 1 <= chars) {
      std::copy(out.begin(), out.end(), buffer);
      buffer[out.size()] = 0;
    }
    return static_cast<DWORD>(out.size() + 1);
  }
  DWORD GetTickCount() override { return m_.system.tick; }
  void GetSystemTimeAsFileTime(FileTime* time) override {
    // Splits the stored 64-bit time into the two halves the FileTime fields hold.
    time->lowDateTime = static_cast<DWORD>(m_.system.fileTime);
    time->highDateTime = static_cast<DWORD>(m_.system.fileTime >> 32);
  }
  BOOL FileTimeToLocalFileTime(const FileTime* utc, FileTime* local) override {
    std::uint64_t value =
        Join(*utc) + static_cast<std::int64_t>(m_.system.utcOffsetMinutes) * 600000000;
    local->lowDateTime = static_cast<DWORD>(value);
    local->highDateTime = static_cast<DWORD>(value >> 32);
    return TRUE;
  }
  BOOL FileTimeToSystemTime(const FileTime* time, SystemTime* fields) override {
    std::uint64_t value = Join(*time);
    if (value >> 63) {  // Windows refuses times with the top bit set
      m_.lastError = ERROR_INVALID_PARAMETER;
      return FALSE;
    }
    // 864000000000 is the number of 100-ns units in a day. units is the time within the day and
    // days is the whole-day count.
    std::uint64_t units = value % 864000000000ULL;
    std::int64_t days = static_cast<std::int64_t>(value / 864000000000ULL);  // since 1601-01-01
    fields->dayOfWeek = static_cast<WORD>((days + 1) % 7);                   // 1601-01-01: Monday
    // Civil date from a day count (days since 1970-03-01 in 400-year eras).
    std::int64_t z = days - 134774 + 719468;
    std::int64_t era = z / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    // Months are counted from March, so mp 10 and 11 are January and February of the following
    // year; this is why the year gains 1 for months up to 2.
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    fields->year = static_cast<WORD>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    fields->month = static_cast<WORD>(month);
    fields->day = static_cast<WORD>(doy - (153 * mp + 2) / 5 + 1);
    fields->hour = static_cast<WORD>(units / 36000000000ULL);
    fields->minute = static_cast<WORD>(units / 600000000 % 60);
    fields->second = static_cast<WORD>(units / 10000000 % 60);
    fields->milliseconds = static_cast<WORD>(units / 10000 % 1000);
    return TRUE;
  }
  // The simulated clock moves only through Sleep, waits that time out and SetTickCount, so
  // stop-pending times are measured in this tick.
  void Sleep(DWORD milliseconds) override { m_.system.tick += milliseconds; }
  LONG UuidCreate(Guid* uuid) override {
    LONG injected;
    if (m_.Injected("UuidCreate", {}, &injected)) return injected;
    // Each call gives a different, repeatable value: data1 grows by one each call and the last
    // byte holds the low 8 bits of the counter.
    std::uint32_t n = ++m_.system.uuidCounter;
    *uuid = Guid{0x1f2e3d4c + n,
                 0x5b6a,
                 0x4978,
                 {0x86, 0x95, 0xa4, 0xb3, 0xc2, 0xd1, 0xe0, static_cast<std::uint8_t>(n)}};
    return RPC_S_OK;
  }
  LONG UuidToStringW(const Guid* uuid, std::u16string* text) override {
    char buffer[40];
    // 36 lower-case hex characters with dashes plus the terminator fit in the 40-char buffer.
    std::snprintf(buffer, sizeof buffer, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  uuid->data1, uuid->data2, uuid->data3, uuid->data4[0], uuid->data4[1],
                  uuid->data4[2], uuid->data4[3], uuid->data4[4], uuid->data4[5], uuid->data4[6],
                  uuid->data4[7]);
    text->assign(buffer, buffer + std::strlen(buffer));
    return RPC_S_OK;
  }
  HRESULT CoInitialize() override {
    ++m_.system.comInitializeCalls;
    // S_FALSE when the thread's apartment was already initialised; each call needs its
    // CoUninitialize all the same.
    return m_.system.comInitialized++ > 0 ? S_FALSE : S_OK;
  }
  void CoUninitialize() override { --m_.system.comInitialized; }
  BOOL OpenProcessToken(DWORD, HANDLE* token) override {
    LONG error;
    if (m_.Injected("OpenProcessToken", {}, &error)) {
      m_.lastError = static_cast<DWORD>(error);
      return FALSE;
    }
    *token = reinterpret_cast<HANDLE>(kTokenHandle);
    return TRUE;
  }
  BOOL LookupPrivilegeValueW(const char16_t*, const char16_t* name, Luid* luid) override {
    // Privilege names match without regard to case. The LUID carries the table's value in its low
    // part only.
    std::u16string upper = Upper(Text(name));
    for (size_t i = 0; i < std::size(kPrivileges); ++i) {
      if (Upper(kPrivileges[i].first) != upper) continue;
      *luid = Luid{kPrivileges[i].second, 0};
      return TRUE;
    }
    m_.lastError = ERROR_NO_SUCH_PRIVILEGE;
    return FALSE;
  }
  BOOL AdjustTokenPrivileges(HANDLE token, const Luid& privilege, DWORD attributes) override {
    if (reinterpret_cast<std::uintptr_t>(token) != kTokenHandle) {
      m_.lastError = ERROR_INVALID_HANDLE;
      return FALSE;
    }
    for (const auto& [name, value] : kPrivileges) {
      if (value != privilege.lowPart) continue;
      // Enabled privileges are kept by upper-case name, which is the form Shutdown and
      // PrivilegeEnabled look up.
      if (attributes & SE_PRIVILEGE_ENABLED) m_.system.enabledPrivileges.insert(Upper(name));
      else m_.system.enabledPrivileges.erase(Upper(name));
      m_.lastError = ERROR_SUCCESS;
      return TRUE;
    }
    // An unknown LUID still returns TRUE, as on Windows. Callers must read the last error, which
    // this path sets to ERROR_NOT_ALL_ASSIGNED and the success path clears.
    m_.lastError = ERROR_NOT_ALL_ASSIGNED;
    return TRUE;
  }
  BOOL CreateProcessW(const char16_t* commandLine, DWORD flags, ProcessInfo* info) override {
    std::u16string line = Text(commandLine);
    LONG error;
    if (m_.Injected("CreateProcessW", line, &error)) {
      m_.lastError = static_cast<DWORD>(error);
      return FALSE;
    }
    // The program is the quoted text at the start, or else the first word.
    std::u16string program;
    if (!line.empty() && line[0] == u'"') {
      size_t end = line.find(u'"', 1);
      // Without a closing quote, substr with npos takes everything after the opening quote.
      program = line.substr(1, end == std::u16string::npos ? end : end - 1);
    } else {
      // An unquoted command line ends its program name at the first space, or takes the whole line
      // when there is none.
      program = line.substr(0, line.find(u' '));
    }
    std::u16string found = FindProgram(program);
    if (found.empty()) {
      m_.lastError = ERROR_FILE_NOT_FOUND;
      return FALSE;
    }
    // The index in processes ties both handles to this process; process IDs start at 1001 for the
    // first program started.
    const size_t index = m_.system.processes.size();
    StartedProcess started;
    started.commandLine = line;
    started.flags = flags;
    started.redirectionOff = !m_.files.redirection;
    started.program = found;
    started.currentDirectory = m_.CurrentDirectory();
    started.processId = 1000 + static_cast<DWORD>(index + 1);
    m_.system.processes.push_back(started);
    auto handle = [&](bool thread) {
      // Process and thread handles share one counter, so the thread handle is always 4 above its
      // process handle.
      std::uintptr_t value = m_.system.nextProcessHandle += 4;
      m_.system.processHandles[value] = SystemState::ProcessHandle{index, thread};
      return reinterpret_cast<HANDLE>(value);
    };
    HANDLE process = handle(false);
    *info = ProcessInfo{process, handle(true), started.processId, 1};
    return TRUE;
  }
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    // A program runs until it is waited for; then it has ended, unless it never ends.
    auto it = m_.system.processHandles.find(reinterpret_cast<std::uintptr_t>(handle));
    // Thread handles and unknown handles are signalled at once, and only a process handle is
    // looked up.
    if (it != m_.system.processHandles.end() && !it->second.thread) {
      StartedProcess& process = m_.system.processes[it->second.process];
      process.waitLimit = milliseconds;
      // Exit codes are keyed by the upper-case path given to AddProgram, so the path found by the
      // search must match it apart from case.
      auto code = m_.system.programExitCodes.find(Upper(process.program));
      if (code != m_.system.programExitCodes.end() && code->second == STILL_ACTIVE) {
        if (milliseconds == INFINITE) {
          m_.lastError = ERROR_POSSIBLE_DEADLOCK;
          return WAIT_FAILED;
        }
        // A finite wait on a program that never ends uses up its whole timeout on the simulated
        // clock and leaves the program running.
        m_.system.tick += milliseconds;
        return WAIT_TIMEOUT;
      }
      process.waitedFor = true;
    }
    return WAIT_OBJECT_0;
  }
  DWORD ResumeThread(HANDLE thread) override {
    auto it = m_.system.processHandles.find(reinterpret_cast<std::uintptr_t>(thread));
    if (it == m_.system.processHandles.end() || !it->second.thread) {
      m_.lastError = ERROR_INVALID_HANDLE;
      return static_cast<DWORD>(-1);
    }
    StartedProcess& process = m_.system.processes[it->second.process];
    // Only the first resume of a suspended process reports a previous count of 1; every other call
    // reports 0.
    DWORD previous = (process.flags & CREATE_SUSPENDED) && !process.resumed ? 1 : 0;
    process.resumed = true;
    return previous;
  }
  BOOL GetExitCodeProcess(HANDLE handle, DWORD* exitCode) override {
    auto it = m_.system.processHandles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == m_.system.processHandles.end() || it->second.thread) {
      m_.lastError = ERROR_INVALID_HANDLE;
      return FALSE;
    }
    const StartedProcess& process = m_.system.processes[it->second.process];
    auto code = m_.system.programExitCodes.find(Upper(process.program));
    *exitCode = !process.waitedFor                  ? STILL_ACTIVE
                : code == m_.system.programExitCodes.end() ? 0
                                                    : code->second;
    return TRUE;
  }
  BOOL AllowSetForegroundWindow(DWORD processId) override {
    for (StartedProcess& process : m_.system.processes) {
      if (process.processId != processId) continue;
      process.foregroundAllowed = true;
      return TRUE;
    }
    m_.lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  DWORD GetCurrentDirectoryW(DWORD chars, char16_t* buffer) override {
    // The length without the terminator when it fits; otherwise the size it needs.
    const std::u16string folder = m_.CurrentDirectory();
    if (folder.size() + 1 > chars) return static_cast<DWORD>(folder.size() + 1);
    std::copy(folder.begin(), folder.end(), buffer);
    buffer[folder.size()] = 0;
    return static_cast<DWORD>(folder.size());
  }
  BOOL SetCurrentDirectoryW(const char16_t* path) override {
    std::u16string folder = Text(path);
    LONG error = ERROR_PATH_NOT_FOUND;
    if (m_.Injected("SetCurrentDirectoryW", folder, &error)) {
      m_.lastError = static_cast<DWORD>(error);
      return FALSE;
    }
    // A path without a drive letter is taken as relative to the current directory.
    if (folder.size() < 2 || folder[1] != u':') folder = m_.CurrentDirectory() + u"\\" + folder;
    FsNode* node = folder.empty() ? nullptr : m_.FindFile(m_.Redirect(folder), &error);
    if (node == nullptr || !node->folder) {
      // An existing file gives ERROR_DIRECTORY. A missing path gives the error FindFile reported,
      // or ERROR_PATH_NOT_FOUND when it reported none.
      m_.lastError = static_cast<DWORD>(node ? ERROR_DIRECTORY : error);
      return FALSE;
    }
    while (folder.size() > 3 && folder.back() == u'\\') folder.pop_back();
    m_.system.currentDirectory = folder;
    return TRUE;
  }
  DWORD GetCurrentProcessId() override { return m_.system.processId; }
  BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId) override {
    LONG error;
    if (m_.Injected("ProcessIdToSessionId", {}, &error)) {
      m_.lastError = static_cast<DWORD>(error);
      return FALSE;
    }
    if (processId != m_.system.processId) {
      m_.lastError = ERROR_INVALID_PARAMETER;
      return FALSE;
    }
    *sessionId = m_.system.sessionId;
    return TRUE;
  }
  HRESULT OleInitialize() override { return ++m_.system.oleInitialized > 1 ? S_FALSE : S_OK; }
  void OleUninitialize() override { --m_.system.oleInitialized; }
  DWORD SetEntriesInAclW(DWORD count, const ExplicitAccess* entries, void** acl) override {
    std::vector<AccessEntry> list;
    for (DWORD i = 0; i < count; ++i) {
      const auto* sid = static_cast<const BYTE*>(entries[i].sid);
      // The length comes from the SID's count byte: 8 bytes of header plus 4 per subauthority, so
      // two subauthorities make 16 bytes.
      size_t length = 8 + 4 * static_cast<size_t>(sid[1]);  // revision, count, authority, subs
      list.push_back(AccessEntry{std::vector<BYTE>(sid, sid + length), entries[i].permissions,
                                 static_cast<BYTE>(entries[i].inheritance)});
    }
    // The ACL is only a number that keys acls. LocalFree, SetNamedSecurityInfoW,
    // SetSecurityDescriptorDacl and CoInitializeSecurity all look it up by that number.
    std::uintptr_t handle = m_.system.nextAcl += 0x10;
    m_.system.acls[handle] = std::move(list);
    *acl = reinterpret_cast<void*>(handle);
    return ERROR_SUCCESS;
  }
  DWORD SetNamedSecurityInfoW(const char16_t* name, int, DWORD information, const void* owner,
                              const void*, const void* dacl, const void*) override {
    LONG error;
    if (m_.Injected("SetNamedSecurityInfoW", Text(name), &error)) return static_cast<DWORD>(error);
    FsNode* node = m_.FindFile(m_.Redirect(Text(name)));
    if (node == nullptr) return ERROR_FILE_NOT_FOUND;
    if (information & OWNER_SECURITY_INFORMATION) {
      if (owner == nullptr) return ERROR_INVALID_PARAMETER;
      // Only the parts named by the information flags change; the other parts of the node keep
      // their values.
      node->owner = SidBytes(owner);
    }
    if (information & DACL_SECURITY_INFORMATION) {
      auto acl = m_.system.acls.find(reinterpret_cast<std::uintptr_t>(dacl));
      if (acl == m_.system.acls.end()) return ERROR_INVALID_PARAMETER;
      // An explicit list replaces any default or inherited list, and the protected flag decides
      // whether AccessListOf still adds the parent's inheritable entries.
      node->accessList = acl->second;
      node->accessListSet = true;
      node->accessListProtected = (information & PROTECTED_DACL_SECURITY_INFORMATION) != 0;
    }
    return ERROR_SUCCESS;
  }
  DWORD GetNamedSecurityInfoW(const char16_t* name, int, DWORD information, const void** owner,
                              const void** group, const void** dacl, const void** sacl,
                              void** descriptor) override {
    LONG error = 0;
    if (m_.Injected("GetNamedSecurityInfoW", Text(name), &error)) return static_cast<DWORD>(error);
    FsNode* node = m_.FindFile(m_.Redirect(Text(name)), &error);
    // Opened without asking for the reparse point itself: a junction leads to its target.
    if (node != nullptr && !node->reparseTarget.empty()) node = m_.JunctionTarget(node);
    if (node == nullptr) return static_cast<DWORD>(error ? error : ERROR_PATH_NOT_FOUND);
    // The descriptor's memory: the owner's SID, then the access list in Windows' binary form.
    std::vector<BYTE> bytes = m_.OwnerOf(node);
    const size_t ownerBytes = bytes.size();
    std::vector<BYTE> acl = {2, 0, 0, 0, 0, 0, 0, 0};  // ACL_REVISION, size, count
    std::vector<AccessEntry> list = m_.AccessListOf(node);
    for (const AccessEntry& entry : list) {
      // Each entry has a 4-byte header (type 0, flags, size) and a 4-byte mask before its SID, so
      // a 16-byte SID makes a 24-byte entry.
      const size_t aceSize = 8 + entry.sid.size();
      acl.insert(acl.end(), {0, entry.flags, static_cast<BYTE>(aceSize), static_cast<BYTE>(aceSize >> 8)});
      for (int i = 0; i < 4; ++i) acl.push_back(static_cast<BYTE>(entry.permissions >> (8 * i)));
      acl.insert(acl.end(), entry.sid.begin(), entry.sid.end());
    }
    // The header's total size and entry count can be written only after every entry has been
    // added.
    acl[2] = static_cast<BYTE>(acl.size());
    acl[3] = static_cast<BYTE>(acl.size() >> 8);
    acl[4] = static_cast<BYTE>(list.size());
    acl[5] = static_cast<BYTE>(list.size() >> 8);
    bytes.insert(bytes.end(), acl.begin(), acl.end());
    auto memory = std::make_unique<std::vector<BYTE>>(std::move(bytes));
    BYTE* base = memory->data();
    if (owner) *owner = (information & OWNER_SECURITY_INFORMATION) ? base : nullptr;
    if (group) *group = nullptr;
    if (dacl) *dacl = (information & DACL_SECURITY_INFORMATION) ? base + ownerBytes : nullptr;
    if (sacl) *sacl = nullptr;
    *descriptor = base;
    // The block stays alive in securityMemory, under its own base address, until LocalFree is
    // called with that address.
    m_.system.securityMemory[base] = std::move(memory);
    return ERROR_SUCCESS;
  }
  void LocalFree(void* memory) override {
    // One free works for both kinds of memory this class hands out: ACLs from SetEntriesInAclW and
    // descriptors from GetNamedSecurityInfoW.
    m_.system.acls.erase(reinterpret_cast<std::uintptr_t>(memory));
    m_.system.securityMemory.erase(memory);
  }
  BOOL CreateWellKnownSid(int type, void* sid, DWORD* size) override {
    if (!m_.os().lateExports.count("advapi32.dll!createwellknownsid")) {
      m_.lastError = ERROR_PROC_NOT_FOUND;
      return FALSE;
    }
    std::vector<BYTE> bytes;
    switch (type) {
      case WinBuiltinAdministratorsSid: bytes = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0}; break;
      case WinLocalServiceSid: bytes = {1, 1, 0, 0, 0, 0, 0, 5, 19, 0, 0, 0}; break;
      case WinNetworkServiceSid: bytes = {1, 1, 0, 0, 0, 0, 0, 5, 20, 0, 0, 0}; break;
      case WinSelfSid: bytes = {1, 1, 0, 0, 0, 0, 0, 5, 10, 0, 0, 0}; break;
      case WinLocalSystemSid: bytes = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}; break;
      default: m_.lastError = ERROR_INVALID_PARAMETER; return FALSE;
    }
    // A buffer that is too small gets the needed size back, so the caller can retry.
    if (*size < bytes.size()) {
      *size = static_cast<DWORD>(bytes.size());
      m_.lastError = ERROR_INSUFFICIENT_BUFFER;
      return FALSE;
    }
    std::memcpy(sid, bytes.data(), bytes.size());
    *size = static_cast<DWORD>(bytes.size());
    return TRUE;
  }
  BOOL InitializeSecurityDescriptor(void* descriptor, DWORD revision) override {
    if (revision != SECURITY_DESCRIPTOR_REVISION) return FALSE;
    // Only descriptors registered here are accepted by the setters below and by
    // CoInitializeSecurity.
    m_.system.descriptors[descriptor] = SystemState::Descriptor{};
    return TRUE;
  }
  BOOL SetSecurityDescriptorOwner(void* descriptor, const void* owner, BOOL) override {
    auto it = m_.system.descriptors.find(descriptor);
    if (it == m_.system.descriptors.end()) return FALSE;
    it->second.owner = SidBytes(owner);
    return TRUE;
  }
  BOOL SetSecurityDescriptorGroup(void* descriptor, const void* group, BOOL) override {
    auto it = m_.system.descriptors.find(descriptor);
    if (it == m_.system.descriptors.end()) return FALSE;
    it->second.group = SidBytes(group);
    return TRUE;
  }
  BOOL SetSecurityDescriptorDacl(void* descriptor, BOOL, const void* acl, BOOL) override {
    auto it = m_.system.descriptors.find(descriptor);
    if (it == m_.system.descriptors.end() ||
        !m_.system.acls.count(reinterpret_cast<std::uintptr_t>(acl)))
      return FALSE;
    it->second.dacl = reinterpret_cast<std::uintptr_t>(acl);
    return TRUE;
  }
  HRESULT CoInitializeSecurity(const void* descriptor, DWORD authenticationLevel,
                               DWORD impersonationLevel, DWORD capabilities) override {
    // Succeeds once only; any later call gets RPC_E_TOO_LATE.
    if (m_.system.comSecurity) return RPC_E_TOO_LATE;
    auto it = m_.system.descriptors.find(descriptor);
    if (it == m_.system.descriptors.end()) return static_cast<HRESULT>(0x80070057);  // E_INVALIDARG
    ComSecurity security{it->second.owner, it->second.group, {}, authenticationLevel,
                         impersonationLevel, capabilities};
    auto acl = m_.system.acls.find(it->second.dacl);
    // A descriptor without a known ACL gives COM security an empty access list.
    if (acl != m_.system.acls.end()) security.dacl = acl->second;
    m_.system.comSecurity = security;
    return 0;
  }
  BOOL GetUserNameW(char16_t* buffer, DWORD* chars) override {
    const std::u16string& name = m_.os().userName;
    if (name.size() + 1 > *chars) {
      *chars = static_cast<DWORD>(name.size() + 1);
      m_.lastError = ERROR_INSUFFICIENT_BUFFER;
      return FALSE;
    }
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = 0;
    *chars = static_cast<DWORD>(name.size() + 1);
    return TRUE;
  }
  BOOL GetTokenInformation(HANDLE token, int infoClass, void* buffer, DWORD size,
                           DWORD* returned) override {
    // TOKEN_USER: the SID pointer, its attributes, then the SID (here: a marker).
    const DWORD needed = sizeof(void*) + sizeof(DWORD) + 4;
    if (reinterpret_cast<std::uintptr_t>(token) != kTokenHandle || infoClass != TokenUser) {
      m_.lastError = ERROR_INVALID_PARAMETER;
      return FALSE;
    }
    // The needed size is written before the size check, so a first call with a small buffer tells
    // the caller how much to allocate.
    if (returned) *returned = needed;
    if (size < needed) {
      m_.lastError = ERROR_INSUFFICIENT_BUFFER;
      return FALSE;
    }
    auto* bytes = static_cast<BYTE*>(buffer);
    BYTE* sid = bytes + sizeof(void*) + sizeof(DWORD);
    std::memcpy(sid, "SID1", 4);
    // The leading pointer points into the caller's own buffer at the marker, which
    // LookupAccountSidW later recognises.
    std::memcpy(bytes, &sid, sizeof(void*));
    return TRUE;
  }
  BOOL LookupAccountSidW(const char16_t*, const void* sid, char16_t* name, DWORD* nameChars,
                         char16_t* domain, DWORD* domainChars) override {
    const std::u16string& account = m_.os().accountName;
    const std::u16string& where = m_.os().accountDomain;
    // Only the marker from GetTokenInformation is accepted. An empty account name also makes the
    // SID unmapped.
    if (sid == nullptr || std::memcmp(sid, "SID1", 4) != 0 || account.empty()) {
      m_.lastError = 1332;  // ERROR_NONE_MAPPED
      return FALSE;
    }
    if (account.size() + 1 > *nameChars || where.size() + 1 > *domainChars) {
      *nameChars = static_cast<DWORD>(account.size() + 1);
      *domainChars = static_cast<DWORD>(where.size() + 1);
      m_.lastError = ERROR_INSUFFICIENT_BUFFER;
      return FALSE;
    }
    std::copy(account.begin(), account.end(), name);
    name[account.size()] = 0;
    std::copy(where.begin(), where.end(), domain);
    domain[where.size()] = 0;
    *nameChars = static_cast<DWORD>(account.size());
    *domainChars = static_cast<DWORD>(where.size());
    return TRUE;
  }
  void GlobalMemoryStatus(MemoryStatus* status) override { *status = m_.os().memory; }
  BOOL ExitWindowsEx(UINT flags, DWORD reason) override {
    // ExitWindowsEx has no message, timeout or force flag, so it is recorded with fixed values and
    // its own flags.
    ShutdownCall call = Shutdown("ExitWindowsEx", nullptr, 0, FALSE, TRUE, reason);
    call.flags = flags;
    m_.system.shutdowns.push_back(call);
    // The call is recorded before the injected refusal is checked, so refused requests still
    // appear in shutdowns.
    return Refused("ExitWindowsEx") ? FALSE : TRUE;
  }
  BOOL InitiateSystemShutdownW(const char16_t*, const char16_t* message, DWORD timeout,
                               BOOL forceClose, BOOL reboot) override {
    m_.system.shutdowns.push_back(
        Shutdown("InitiateSystemShutdownW", message, timeout, forceClose, reboot, 0));
    return Refused("InitiateSystemShutdownW") ? FALSE : TRUE;
  }
  BOOL InitiateSystemShutdownExW(const char16_t*, const char16_t* message, DWORD timeout,
                                 BOOL forceClose, BOOL reboot, DWORD reason) override {
    // Without the export, the call fails before anything is recorded.
    if (!m_.os().lateExports.count("advapi32.dll!initiatesystemshutdownexw")) {
      m_.lastError = ERROR_PROC_NOT_FOUND;
      return FALSE;
    }
    m_.system.shutdowns.push_back(
        Shutdown("InitiateSystemShutdownExW", message, timeout, forceClose, reboot, reason));
    return Refused("InitiateSystemShutdownExW") ? FALSE : TRUE;
  }

 private:
  // Product DLL handles are this base plus 0x10000 times their index in libraries, and LibraryOf
  // reverses that.
  static constexpr std::uintptr_t kLibraryBase = 0x10000000;

  // The places a name without a folder is looked for: this program's folder, the system folder,
  // the Windows folder and the current directory for a DLL (the safe search order); this
  // program's folder, the current directory, the system and the Windows folder for a program.
  // SetDefaultDllDirectories with the system folder alone leaves only that folder for a library;
  // SetDllDirectoryW("") takes the current directory out.
  std::vector<std::u16string> SearchPath(const std::u16string& name, bool program) const {
    // A name with a drive letter, or a UNC name, is used as it is, with no search.
    if ((name.size() >= 2 && name[1] == u':') || name.rfind(u"\\\\", 0) == 0) return {name};
    const std::u16string own =
        m_.system.programPath.substr(0, m_.system.programPath.find_last_of(u'\\'));
    const std::u16string system = m_.os().windowsFolder + u"\\system32";
    const std::u16string current = m_.CurrentDirectory();
    std::vector<std::u16string> folders =
        program ? std::vector<std::u16string>{own, current, system, m_.os().windowsFolder}
                : std::vector<std::u16string>{own, system, m_.os().windowsFolder, current};
    // Only the system-folder-only setting narrows the DLL search; any other accepted setting keeps
    // the full list.
    if (!program && m_.system.defaultDllDirectories == LOAD_LIBRARY_SEARCH_SYSTEM32)
      folders = {system};
    if (!program && m_.system.currentDirectoryOutOfSearch) std::erase(folders, current);
    std::vector<std::u16string> paths;
    for (const std::u16string& folder : folders)
      paths.push_back(folder.back() == u'\\' ? folder + name : folder + u"\\" + name);
    return paths;
  }

  // The file a command line's program names (".exe" added when it has no extension), or empty.
  std::u16string FindProgram(const std::u16string& name) const {
    if (name.empty()) return {};
    const size_t slash = name.find_last_of(u'\\');
    // Only the last component is checked for a dot, so a dot in a folder name does not count as an
    // extension.
    const bool extension = name.find(u'.', slash == std::u16string::npos ? 0 : slash) !=
                           std::u16string::npos;
    for (std::u16string path : SearchPath(name, true)) {
      if (!extension) path += u".exe";
      FsNode* node = m_.FindFile(m_.Redirect(path));
      if (node != nullptr && !node->folder) return path;
    }
    return {};
  }

  HMODULE Load(const char* call, const char16_t* path, DWORD flags) {
    std::u16string name = Text(path);
    std::u16string upper = Upper(name);
    LONG error;
    if (m_.Injected(call, upper, &error)) {
      m_.lastError = static_cast<DWORD>(error);
      return nullptr;
    }
    // The LOAD_LIBRARY_SEARCH_ flags came with SetDefaultDllDirectories.
    if ((flags & 0x1F00) != 0 &&
        !m_.os().lateExports.count("kernel32.dll!setdefaultdlldirectories")) {
      m_.lastError = ERROR_INVALID_PARAMETER;
      return nullptr;
    }
    const std::u16string systemFolder = Upper(m_.os().windowsFolder + u"\\system32\\");
    for (const std::u16string& candidate : SearchPath(name, false)) {
      // A system library is found in the system folder, after a planted one of its name in a
      // folder searched before.
      const std::u16string upperCandidate = Upper(candidate);
      HMODULE system = SystemModule(upper);
      // The system copy is used only when the candidate lies directly in the system folder. A
      // product DLL of the same name in a folder searched earlier is found first.
      if (system != nullptr && upperCandidate.rfind(systemFolder, 0) == 0 &&
          upperCandidate.find(u'\\', systemFolder.size()) == std::u16string::npos) {
        if (std::pair<int, int>* demand = m_.DemandModule(upper)) {
          // first is the current load count and second the number of loads ever made.
          ++demand->first;
          ++demand->second;
        }
        return system;
      }
      for (size_t i = 0; i < m_.system.libraries.size(); ++i) {
        SystemState::Library& library = m_.system.libraries[i];
        // A registered library whose file has since been deleted is no longer found.
        if (Upper(library.path) != Upper(candidate) || m_.FindFile(library.path) == nullptr)
          continue;
        // The flags are recorded before the image check, so a failed 64-bit load still appears in
        // LibraryLoadFlags.
        library.loadFlags.push_back(flags);
        if (library.x64) {
          m_.lastError = ERROR_BAD_EXE_FORMAT;  // a 64-bit image in a 32-bit process
          return nullptr;
        }
        ++library.loadCount;
        ++library.loads;
        // The handle encodes the library's index, so the test's registration order decides each
        // handle.
        return reinterpret_cast<HMODULE>(kLibraryBase + i * 0x10000);
      }
    }
    m_.lastError = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }

  // The system library of that file name, if it is one (wherever the path lies).
  HMODULE SystemModule(std::u16string upper) {
    // Both separators are accepted, and ".DLL" is added the same way as in GetModuleHandleW.
    size_t slash = upper.find_last_of(u"\\/");
    if (slash != std::u16string::npos) upper = upper.substr(slash + 1);
    if (upper.size() < 4 || upper.substr(upper.size() - 4) != u".DLL") upper += u".DLL";
    for (size_t i = 0; i < std::size(kSystemModules); ++i)
      if (upper == kSystemModules[i]) return reinterpret_cast<HMODULE>(0x7C000000 + i * 0x100000);
    return nullptr;
  }
  std::pair<int, int>* DemandModuleOf(HMODULE module) {
    auto base = reinterpret_cast<std::uintptr_t>(module);
    // Callers must first check that the handle lies in the system module range, because the index
    // computed here is not range-checked.
    return m_.DemandModule(kSystemModules[(base - 0x7C000000) / 0x100000]);
  }
  static bool IsSystemModule(HMODULE module) {
    auto base = reinterpret_cast<std::uintptr_t>(module);
    return base >= 0x7C000000 && (base - 0x7C000000) / 0x100000 < std::size(kSystemModules);
  }
  static constexpr std::pair<std::u16string_view, DWORD> kPrivileges[] = {
      {u"SeBackupPrivilege", 17},
      {u"SeRestorePrivilege", 18},
      {u"SeShutdownPrivilege", 19},
      {u"SeDebugPrivilege", 20}};

  static std::vector<BYTE> SidBytes(const void* sid) {
    const auto* bytes = static_cast<const BYTE*>(sid);
    // The length is read from the SID's own count byte; a null SID gives empty bytes.
    return bytes ? std::vector<BYTE>(bytes, bytes + 8 + 4 * static_cast<size_t>(bytes[1]))
                 : std::vector<BYTE>();
  }

  SystemState::Library* LibraryOf(HMODULE module) {
    auto value = reinterpret_cast<std::uintptr_t>(module);
    // Handles that are not on a 0x10000 step from the base, or that lie past the last library, are
    // not product DLLs.
    if (value < kLibraryBase || (value - kLibraryBase) % 0x10000) return nullptr;
    size_t index = (value - kLibraryBase) / 0x10000;
    return index < m_.system.libraries.size() ? &m_.system.libraries[index] : nullptr;
  }
  ShutdownCall Shutdown(const char* call, const char16_t* message, DWORD timeout,
                        BOOL forceClose, BOOL reboot, DWORD reason) {
    // The call records whether SeShutdownPrivilege was enabled at the moment of the request.
    return ShutdownCall{call, Text(message), timeout, forceClose, reboot, reason, 0,
                        m_.system.enabledPrivileges.count(u"SESHUTDOWNPRIVILEGE") > 0};
  }
  // An injected failure refuses the request (e.g. ERROR_SHUTDOWN_IN_PROGRESS).
  bool Refused(const char* call) {
    LONG error;
    if (!m_.Injected(call, {}, &error)) return false;
    m_.lastError = static_cast<DWORD>(error);
    return true;
  }

  static constexpr std::u16string_view kSystemModules[] = {
      u"KERNEL32.DLL", u"ADVAPI32.DLL", u"USER32.DLL", u"SHELL32.DLL", u"SETUPAPI.DLL",
      u"OLE32.DLL",    u"RPCRT4.DLL",   u"NTDLL.DLL"};
  Machine::Impl& m_;
  UINT errorMode_ = 0;
};

}  // namespace

std::unique_ptr<System> MakeSystem(Machine::Impl& impl) {
  return std::make_unique<SimSystem>(impl);
}

// Only modules listed in demandModules are loaded on demand; for any other name the result is null
// and the module counts as always loaded. Names are cut to the file name and given ".DLL", so
// "SYSTEM32\SETUPAPI" finds "SETUPAPI.DLL".
std::pair<int, int>* Machine::Impl::DemandModule(std::u16string_view upperName) {
  std::u16string name(upperName);
  size_t slash = name.find_last_of(u"\\/");
  if (slash != std::u16string::npos) name = name.substr(slash + 1);
  if (name.size() < 4 || name.substr(name.size() - 4) != u".DLL") name += u".DLL";
  auto it = system.demandModules.find(name);
  return it == system.demandModules.end() ? nullptr : &it->second;
}

std::u16string Machine::Impl::CurrentDirectory() const {
  if (!system.currentDirectory.empty()) return system.currentDirectory;
  std::u16string folder = system.programPath.substr(0, system.programPath.find_last_of(u'\\'));
  // The program's folder is the default. A program at a drive root such as "C:\setup.exe" gives
  // "C:", which becomes "C:\".
  return folder.size() == 2 ? folder + u"\\" : folder;
}

// ---- the test's view

const std::vector<ShutdownCall>& Machine::shutdowns() const { return impl_->system.shutdowns; }

// The current nesting depth, which CoUninitialize lowers; ComInitializeCalls counts every call
// instead.
int Machine::ComInitializations() const { return impl_->system.comInitialized; }

const std::vector<StartedProcess>& Machine::processesStarted() const {
  return impl_->system.processes;
}
const std::vector<std::u16string>& Machine::LibrarySearchCalls() const {
  return impl_->system.librarySearchCalls;
}
const std::optional<ComSecurity>& Machine::comSecurity() const { return impl_->system.comSecurity; }

// Returns only a list set explicitly on the node, without defaults or inherited entries, which
// makes it unlike what GetNamedSecurityInfoW reports.
std::vector<AccessEntry> Machine::FileAccessList(std::u16string_view path,
                                                 bool* protectedList) const {
  FsNode* node = impl_->FindFile(path);
  if (protectedList) *protectedList = node && node->accessListProtected;
  return node ? node->accessList : std::vector<AccessEntry>();
}
int Machine::ComInitializeCalls() const { return impl_->system.comInitializeCalls; }

bool Machine::PrivilegeEnabled(std::u16string_view name) const {
  return impl_->system.enabledPrivileges.count(Upper(name)) > 0;
}

void Machine::AddLibrary(std::u16string_view path, std::map<std::string, const void*> exports) {
  // The file exists so that Load's FindFile check passes; the library's exports come only from the
  // map.
  AddFile(path, "MZ");
  SystemState::Library library;
  library.path = path;
  library.exports = std::move(exports);
  impl_->system.libraries.push_back(std::move(library));
}

void Machine::AddLibrary64(std::u16string_view path) {
  AddFile(path, "MZ");
  SystemState::Library library;
  library.path = path;
  library.x64 = true;
  impl_->system.libraries.push_back(std::move(library));
}

std::vector<DWORD> Machine::LibraryLoadFlags(std::u16string_view path) const {
  for (const SystemState::Library& library : impl_->system.libraries)
    if (Upper(library.path) == Upper(path)) return library.loadFlags;
  return {};
}

int Machine::OleInitializations() const { return impl_->system.oleInitialized; }

void Machine::AddProgram(std::u16string_view path, DWORD exitCode) {
  AddFile(path, "MZ");
  // Keyed by the upper-case path; CreateProcessW's search must reach this same path for the code
  // to apply.
  impl_->system.programExitCodes[Upper(path)] = exitCode;
}

int Machine::OpenProcessHandles() const {
  return static_cast<int>(impl_->system.processHandles.size());
}

std::u16string Machine::CurrentDirectory() const { return impl_->CurrentDirectory(); }

void Machine::SetSessionId(DWORD session) { impl_->system.sessionId = session; }

int Machine::LibraryLoadCount(std::u16string_view path) const {
  for (const SystemState::Library& library : impl_->system.libraries)
    if (Upper(library.path) == Upper(path)) return library.loadCount;
  return 0;
}

int Machine::LibraryLoads(std::u16string_view path) const {
  for (const SystemState::Library& library : impl_->system.libraries)
    if (Upper(library.path) == Upper(path)) return library.loads;
  return 0;
}

void Machine::LoadSystemModule(std::u16string_view name) {
  // Raises only the current load count, not the total loads that SystemModuleLoads reports.
  if (std::pair<int, int>* demand = impl_->DemandModule(Upper(name))) ++demand->first;
}

int Machine::SystemModuleLoadCount(std::u16string_view name) const {
  std::pair<int, int>* demand = impl_->DemandModule(Upper(name));
  // A module not loaded on demand counts as loaded once.
  return demand ? demand->first : 1;
}

int Machine::SystemModuleLoads(std::u16string_view name) const {
  std::pair<int, int>* demand = impl_->DemandModule(Upper(name));
  return demand ? demand->second : 0;
}

void Machine::SetEnvironment(std::u16string_view name, std::u16string_view value) {
  // An empty value removes the variable, so it is no longer expanded.
  if (value.empty()) impl_->system.environment.erase(Upper(name));
  else impl_->system.environment[Upper(name)] = std::u16string(value);
}

void Machine::SetClock(std::int64_t unixSeconds, int utcOffsetMinutes) {
  // The seconds are scaled to 100-ns units and shifted by a fixed offset into the FileTime count
  // that GetSystemTimeAsFileTime returns.
  impl_->system.fileTime =
      static_cast<std::uint64_t>(unixSeconds * 10000000 + 116444736000000000LL);
  impl_->system.utcOffsetMinutes = utcOffsetMinutes;
}

void Machine::SetTickCount(DWORD ticks) { impl_->system.tick = ticks; }

HMODULE Machine::ProgramModule() const { return reinterpret_cast<HMODULE>(0x400000); }

void Machine::SetProgramPath(std::u16string_view path) { impl_->system.programPath = path; }

}  // namespace zp::sim
