// The real backend. Each method forwards to the Windows call of its name in a line or two; what
// to call, with which flags, and what to make of the result is decided above the seam.
#include "platform/win32/backend.h"

#include <windows.h>
#include <rpc.h>
#include <objbase.h>
#include <ole2.h>
#include <shlobj.h>
#include <aclapi.h>
#include <oleauto.h>
#include <netcfgx.h>  // interfaces only: the GUIDs come from above the seam
#include <wbemcli.h>
#include <winternl.h>

#include <string>
#include <vector>

#include <errno.h>
#include <stdio.h>
#include <wchar.h>
#include <setjmp.h>
#include <fcntl.h>
#include <io.h>

namespace zp::win32 {
namespace {

// Both character types are 16-bit UTF-16 units on Windows, so a char16_t string passes to the wide
// calls unchanged.
const wchar_t* W(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* W(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }

// A function that Windows 2000 lacks, looked up at the moment of the call.
template <typename Fn>
Fn Late(const wchar_t* module, const char* name) {
  // GetModuleHandleW only finds a module already loaded in the process; nothing is loaded here, so
  // a function in a module that is not loaded counts as missing.
  HMODULE handle = ::GetModuleHandleW(module);
  // A missing module and a missing export both give nullptr; the cast through void* turns the
  // FARPROC into the wanted function type.
  return handle ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(handle, name)))
                : nullptr;
}

// Calls a late function that reports failure through the last error. Where the function is
// missing, the call fails with ERROR_PROC_NOT_FOUND and answers `failed`.
template <typename Fn, typename Result, typename... Args>
Result CallLate(const wchar_t* module, const char* name, Result failed, Args... args) {
  // Result is deduced from `failed`, which is why callers pass a typed value such as BOOL{FALSE}
  // or UINT{0}.
  auto fn = Late<Fn>(module, name);
  if (!fn) {
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return failed;
  }
  // The function's own result is converted to Result, so a BOOLEAN answer comes back widened to
  // BOOL.
  return static_cast<Result>(fn(args...));
}

// The static_asserts make both arrays the same size, 260 and 14 wide characters, so each is copied
// whole, terminator included. The times in WIN32_FIND_DATAW are dropped.
void CopyFindData(const WIN32_FIND_DATAW& from, FindData* to) {
  to->attributes = from.dwFileAttributes;
  to->sizeHigh = from.nFileSizeHigh;
  to->sizeLow = from.nFileSizeLow;
  static_assert(sizeof(to->fileName) == sizeof(from.cFileName));
  static_assert(sizeof(to->alternateFileName) == sizeof(from.cAlternateFileName));
  memcpy(to->fileName, from.cFileName, sizeof(to->fileName));
  memcpy(to->alternateFileName, from.cAlternateFileName, sizeof(to->alternateFileName));
}

// Each method returns the Windows error code directly, as the registry calls do, rather than
// setting the last error.
class RealRegistry final : public Registry {
 public:
  LONG RegOpenKeyExW(HKEY root, const char16_t* subKey, DWORD options, REGSAM sam,
                     HKEY* result) override {
    return ::RegOpenKeyExW(root, W(subKey), options, sam, result);
  }
  LONG RegCreateKeyExW(HKEY root, const char16_t* subKey, const char16_t* keyClass, DWORD options,
                       REGSAM sam, HKEY* result, DWORD* disposition) override {
    // The reserved argument is 0 and no security attributes are given, so a new key gets default
    // security; the class is const-cast because the call takes a non-const pointer.
    return ::RegCreateKeyExW(root, W(subKey), 0, const_cast<wchar_t*>(W(keyClass)), options, sam,
                             nullptr, result, disposition);
  }
  LONG RegCloseKey(HKEY key) override { return ::RegCloseKey(key); }
  LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD* type, BYTE* data,
                        DWORD* size) override {
    return ::RegQueryValueExW(key, W(name), nullptr, type, data, size);
  }
  LONG RegSetValueExW(HKEY key, const char16_t* name, DWORD type, const BYTE* data,
                      DWORD size) override {
    return ::RegSetValueExW(key, W(name), 0, type, data, size);
  }
  LONG RegDeleteKeyW(HKEY root, const char16_t* subKey) override {
    return ::RegDeleteKeyW(root, W(subKey));
  }
  LONG RegDeleteKeyExW(HKEY root, const char16_t* subKey, REGSAM view) override {
    using Fn = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);
    // Unlike CallLate, the missing function is reported through the returned code, the way every
    // registry call reports errors.
    auto fn = Late<Fn>(L"advapi32.dll", "RegDeleteKeyExW");
    return fn ? fn(root, W(subKey), view, 0) : ERROR_PROC_NOT_FOUND;
  }
  LONG RegDeleteValueW(HKEY key, const char16_t* name) override {
    return ::RegDeleteValueW(key, W(name));
  }
  LONG RegEnumKeyW(HKEY key, DWORD index, char16_t* name, DWORD nameChars) override {
    return ::RegEnumKeyW(key, index, W(name), nameChars);
  }
  LONG RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameChars, DWORD* type,
                     BYTE* data, DWORD* size) override {
    return ::RegEnumValueW(key, index, W(name), nameChars, nullptr, type, data, size);
  }
  NTSTATUS NtDeleteKey(HKEY key) override {
    using Fn = LONG(WINAPI*)(HANDLE);
    auto fn = Late<Fn>(L"ntdll.dll", "NtDeleteKey");
    // NtDeleteKey answers an NTSTATUS, so its absence is reported as a status too;
    // RtlNtStatusToDosError turns such a status into a Win32 code.
    return fn ? fn(key) : static_cast<LONG>(0xC0000002);  // STATUS_NOT_IMPLEMENTED
  }
  DWORD RtlNtStatusToDosError(NTSTATUS status) override {
    using Fn = ULONG(WINAPI*)(LONG);
    auto fn = Late<Fn>(L"ntdll.dll", "RtlNtStatusToDosError");
    // Without RtlNtStatusToDosError no status can be translated, and every one becomes
    // ERROR_CALL_NOT_IMPLEMENTED.
    return fn ? fn(status) : ERROR_CALL_NOT_IMPLEMENTED;
  }
  LONG RegQueryInfoKeyW(HKEY key, DWORD* subKeys, DWORD* maxSubKeyChars) override {
    // Only the number of subkeys and the length of the longest subkey name are asked for; every
    // other out-argument is null.
    return ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, subKeys, maxSubKeyChars, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameChars) override {
    // The reserved, class and last-write-time arguments are null; nameChars is in and out, the
    // buffer size on entry and the name length on return.
    return ::RegEnumKeyExW(key, index, W(name), nameChars, nullptr, nullptr, nullptr, nullptr);
  }
  LONG RegLoadKeyW(HKEY root, const char16_t* subKey, const char16_t* file) override {
    return ::RegLoadKeyW(root, W(subKey), W(file));
  }
  LONG RegUnLoadKeyW(HKEY root, const char16_t* subKey) override {
    return ::RegUnLoadKeyW(root, W(subKey));
  }
  LONG RegSaveKeyW(HKEY key, const char16_t* file) override {
    return ::RegSaveKeyW(key, W(file), nullptr);
  }
};

// The file calls report failure through the last error, the run-time library calls through errno,
// and the Nt calls through the status they return.
class RealFileSystem final : public FileSystem {
 public:
  DWORD GetFileAttributesW(const char16_t* path) override { return ::GetFileAttributesW(W(path)); }
  BOOL SetFileAttributesW(const char16_t* path, DWORD attributes) override {
    return ::SetFileAttributesW(W(path), attributes);
  }
  BOOL DeleteFileW(const char16_t* path) override { return ::DeleteFileW(W(path)); }
  BOOL CreateDirectoryW(const char16_t* path) override {
    return ::CreateDirectoryW(W(path), nullptr);
  }
  BOOL CreateDirectoryWithSecurityW(const char16_t* path, const void* descriptor) override {
    // The handle is not inheritable; the descriptor is const-cast because SECURITY_ATTRIBUTES
    // holds a non-const pointer.
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), const_cast<void*>(descriptor), FALSE};
    return ::CreateDirectoryW(W(path), &attributes);
  }
  BOOL RemoveDirectoryW(const char16_t* path) override { return ::RemoveDirectoryW(W(path)); }
  BOOL MoveFileExW(const char16_t* from, const char16_t* to, DWORD flags) override {
    return ::MoveFileExW(W(from), W(to), flags);
  }
  BOOL CopyFileW(const char16_t* from, const char16_t* to, BOOL failIfExists) override {
    return ::CopyFileW(W(from), W(to), failIfExists);
  }
  HANDLE FindFirstFileW(const char16_t* pattern, FindData* data) override {
    WIN32_FIND_DATAW found{};
    HANDLE find = ::FindFirstFileW(W(pattern), &found);
    // On failure data is left untouched, so it holds nothing to read unless the handle is valid;
    // FindNextFileW below follows the same rule.
    if (find != INVALID_HANDLE_VALUE) CopyFindData(found, data);
    return find;
  }
  BOOL FindNextFileW(HANDLE find, FindData* data) override {
    WIN32_FIND_DATAW found{};
    BOOL ok = ::FindNextFileW(find, &found);
    if (ok) CopyFindData(found, data);
    return ok;
  }
  BOOL FindClose(HANDLE find) override { return ::FindClose(find); }
  DWORD GetShortPathNameW(const char16_t* path, char16_t* buffer, DWORD bufferChars) override {
    return ::GetShortPathNameW(W(path), W(buffer), bufferChars);
  }
  UINT GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int fallback,
                             const char16_t* file) override {
    return ::GetPrivateProfileIntW(W(section), W(key), fallback, W(file));
  }
  DWORD GetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                 const char16_t* fallback, char16_t* buffer, DWORD bufferChars,
                                 const char16_t* file) override {
    return ::GetPrivateProfileStringW(W(section), W(key), W(fallback), W(buffer), bufferChars,
                                      W(file));
  }
  BOOL WritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                  const char16_t* value, const char16_t* file) override {
    return ::WritePrivateProfileStringW(W(section), W(key), W(value), W(file));
  }
  HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD share, DWORD creation,
                     DWORD flags) override {
    // No security attributes and no template file are given.
    return ::CreateFileW(W(path), access, share, nullptr, creation, flags, nullptr);
  }
  BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inBytes, void* out,
                       DWORD outBytes, DWORD* returned) override {
    // No OVERLAPPED structure is passed; the input buffer is const-cast because the call takes a
    // non-const pointer.
    return ::DeviceIoControl(device, code, const_cast<void*>(in), inBytes, out, outBytes,
                             returned, nullptr);
  }
  BOOL CloseHandle(HANDLE handle) override { return ::CloseHandle(handle); }
  BOOL SHGetSpecialFolderPathW(char16_t* path, int csidl, BOOL create) override {
    // No owner window is given; the buffer must hold MAX_PATH characters, as the shell call
    // requires.
    return ::SHGetSpecialFolderPathW(nullptr, W(path), csidl, create);
  }
  NTSTATUS NtOpenFile(HANDLE* file, DWORD access, HANDLE root, const char16_t* name, DWORD share,
                      DWORD openOptions) override {
    using Fn = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG,
                            ULONG);
    auto fn = Late<Fn>(L"ntdll.dll", "NtOpenFile");
    // The name is taken relative to root when root is given.
    if (!fn) return static_cast<LONG>(0xC0000002);  // STATUS_NOT_IMPLEMENTED
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(W(name));
    // Lengths count bytes without the terminator: u"abc" gives 6.
    text.Length = text.MaximumLength = static_cast<USHORT>(wcslen(text.Buffer) * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    // The name is looked up without regard to case, and no security descriptor is given.
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK io{};
    // The I/O status block is discarded; only the returned NTSTATUS reports the outcome.
    return fn(file, access, &attributes, &io, share, openOptions);
  }
  NTSTATUS NtQueryDirectoryFile(HANDLE folder, std::vector<DirectoryEntry>* entries,
                                const char16_t* pattern) override {
    using Fn = LONG(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                            FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);
    auto fn = Late<Fn>(L"ntdll.dll", "NtQueryDirectoryFile");
    // Cleared before anything else, so a missing function and a failed query both leave the list
    // empty.
    entries->clear();
    if (!fn) return static_cast<LONG>(0xC0000002);
    // Zeroed; with no pattern null is passed instead and every name in the folder is listed.
    UNICODE_STRING text{};
    if (pattern) {
      text.Buffer = const_cast<PWSTR>(W(pattern));
      text.Length = text.MaximumLength =
          static_cast<USHORT>(wcslen(text.Buffer) * sizeof(wchar_t));
    }
    std::vector<LONGLONG> buffer(8192);  // 64 KB, aligned for the entries
    IO_STATUS_BLOCK io{};
    // No event, APC routine or APC context is given, so the query completes before it returns.
    // ReturnSingleEntry is FALSE, so as many entries as fit are written, and RestartScan is FALSE,
    // so a later call on the same handle continues where this one stopped.
    LONG status = fn(folder, nullptr, nullptr, nullptr, &io, buffer.data(),
                     static_cast<ULONG>(buffer.size() * sizeof(LONGLONG)),
                     static_cast<FILE_INFORMATION_CLASS>(1),  // FileDirectoryInformation
                     FALSE, pattern ? &text : nullptr, FALSE);
    // An error status, or the status 0x80000006, returns before the buffer is read, so the list
    // stays empty.
    if (status < 0 || status == static_cast<LONG>(0x80000006)) return status;
    // FILE_DIRECTORY_INFORMATION
    struct Entry {
      // The fields must match FILE_DIRECTORY_INFORMATION exactly; next is the byte offset from
      // this entry to the following one, 0 on the last.
      ULONG next, index;
      LARGE_INTEGER created, accessed, written, changed, endOfFile, allocation;
      // nameBytes counts bytes, and the name carries no terminator.
      ULONG attributes, nameBytes;
      // Declared with one element, the name runs on past the end of the struct into the buffer.
      WCHAR name[1];
    };
    const BYTE* at = reinterpret_cast<const BYTE*>(buffer.data());
    while (true) {
      const Entry* entry = reinterpret_cast<const Entry*>(at);
      // The character count is the byte count halved: a 10-byte name gives five characters. "."
      // and ".." are kept like any other name.
      entries->push_back({std::u16string(reinterpret_cast<const char16_t*>(entry->name),
                                         entry->nameBytes / sizeof(WCHAR)),
                          entry->attributes});
      if (entry->next == 0) break;
      at += entry->next;
    }
    return status;
  }
  NTSTATUS NtQueryInformationFile(HANDLE file, void* info, DWORD bytes,
                                  DWORD infoClass) override {
    using Fn = LONG(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
    auto fn = Late<Fn>(L"ntdll.dll", "NtQueryInformationFile");
    if (!fn) return static_cast<LONG>(0xC0000002);
    IO_STATUS_BLOCK io{};
    // info must be sized and laid out for infoClass; the I/O status block is discarded.
    return fn(file, &io, info, bytes, static_cast<FILE_INFORMATION_CLASS>(infoClass));
  }
  NTSTATUS NtSetInformationFile(HANDLE file, const void* info, DWORD bytes,
                                DWORD infoClass) override {
    using Fn = LONG(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
    auto fn = Late<Fn>(L"ntdll.dll", "NtSetInformationFile");
    if (!fn) return static_cast<LONG>(0xC0000002);
    IO_STATUS_BLOCK io{};
    // The buffer is const-cast because the call takes a non-const pointer; with
    // FileDispositionInfo and deleteFile set, the file goes when its last handle is closed.
    return fn(file, &io, const_cast<void*>(info), bytes,
              static_cast<FILE_INFORMATION_CLASS>(infoClass));
  }
  BOOL Wow64EnableWow64FsRedirection(BOOL enable) override {
    using Fn = BOOLEAN(WINAPI*)(BOOLEAN);
    // The BOOL is narrowed to an exact TRUE or FALSE; where the function is missing the call
    // answers FALSE with ERROR_PROC_NOT_FOUND.
    return CallLate<Fn>(L"kernel32.dll", "Wow64EnableWow64FsRedirection", BOOL{FALSE},
                        static_cast<BOOLEAN>(enable ? TRUE : FALSE));
  }
  int _wopen(const char16_t* path, int flags, int mode) override {
    // These low-level run-time calls report failure through errno, which Errno reads.
    return ::_wopen(W(path), flags, mode);
  }
  int _read(int fd, void* buffer, unsigned count) override { return ::_read(fd, buffer, count); }
  int _write(int fd, const void* buffer, unsigned count) override {
    return ::_write(fd, buffer, count);
  }
  long _lseek(int fd, long offset, int origin) override { return ::_lseek(fd, offset, origin); }
  int _commit(int fd) override { return ::_commit(fd); }
  int _close(int fd) override { return ::_close(fd); }
  // The errno of the same run-time library as the calls above; it must be read before another
  // library call can change it.
  int Errno() override { return errno; }
  BOOL SetupUninstallOEMInfW(const char16_t* infFileName, DWORD flags) override {
    using Fn = BOOL(WINAPI*)(PCWSTR, DWORD, PVOID);
    // The third argument is reserved and passed as null.
    return CallLate<Fn>(L"setupapi.dll", "SetupUninstallOEMInfW", BOOL{FALSE}, W(infFileName),
                        flags, static_cast<PVOID>(nullptr));
  }


  CrtStream* _wfopen(const char16_t* path, const char16_t* mode) override {
    // The FILE pointer is handed out as an opaque CrtStream and turned back by F; a failed open
    // gives null either way.
    return reinterpret_cast<CrtStream*>(::_wfopen(W(path), W(mode)));
  }
  char16_t* fgetws(char16_t* buffer, int count, CrtStream* stream) override {
    // Answers the buffer, or null at the end of the stream or on an error; ferror tells the two
    // apart.
    return reinterpret_cast<char16_t*>(::fgetws(W(buffer), count, F(stream)));
  }
  int fputws(const char16_t* text, CrtStream* stream) override {
    return ::fputws(W(text), F(stream));
  }
  int ferror(CrtStream* stream) override { return ::ferror(F(stream)); }
  int fclose(CrtStream* stream) override { return ::fclose(F(stream)); }

 private:
  static FILE* F(CrtStream* stream) { return reinterpret_cast<FILE*>(stream); }
};

// An exception registration on the FS:[0] chain whose handler returns to a setjmp point.
struct GuardFrame {
  // next and handler come first, in the order of an exception registration record, so the system
  // can walk the chain through this frame; the fields after them are for GuardHandler alone.
  GuardFrame* next;
  void* handler;
  jmp_buf resume;
  // Written by GuardHandler just before it jumps back.
  DWORD code;
};

// The system calls this with frame pointing at the GuardFrame that CallGuarded registered, which
// is what lets it be cast back. It declines unwinding passes; on a raised exception it records the
// code and jumps back into CallGuarded, never returning to the system.
extern "C" EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD* record, void* frame,
                                                     CONTEXT*, void*) {
  // Returning ContinueSearch lets an unwind pass through this frame untouched.
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
    return ExceptionContinueSearch;
  auto* guard = static_cast<GuardFrame*>(frame);
  guard->code = record->ExceptionCode;
  longjmp(guard->resume, 1);
}

// FS:[0] holds the head of the current thread's exception registration chain on 32-bit x86.
GuardFrame* ChainHead() {
  GuardFrame* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

// The memory clobber keeps the compiler from moving stores across this write, so the guard's
// fields are in memory before the frame is published.
void SetChainHead(GuardFrame* head) { asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }

class RealSystem final : public System {
 public:
  // Returns true when function runs to its end, and false, with the exception code when
  // exceptionCode is given, when a structured exception is raised inside it. The frame lives on
  // this stack, so it is unlinked on both paths before returning.
  bool CallGuarded(void (*function)(void*), void* context, DWORD* exceptionCode) override {
    GuardFrame guard{};
    guard.handler = reinterpret_cast<void*>(&GuardHandler);
    // volatile so the saved head is read back from memory after longjmp returns to setjmp, where a
    // register copy could be lost.
    GuardFrame* volatile before = ChainHead();
    guard.next = before;
    // setjmp answers 0 on the first pass and nonzero when GuardHandler jumps back.
    if (setjmp(guard.resume) == 0) {
      // Linked only after setjmp, so the jump target exists before any exception can reach the
      // handler.
      SetChainHead(&guard);
      function(context);
      SetChainHead(before);
      return true;
    }
    // No unwinding ran, so the head may still point at guard or at frames the interrupted function
    // registered above it; resetting to the saved head drops them all.
    SetChainHead(before);
    if (exceptionCode) *exceptionCode = guard.code;
    return false;
  }
  DWORD GetLastError() override { return ::GetLastError(); }
  void SetLastError(DWORD code) override { ::SetLastError(code); }
  // Giving the size of OSVERSIONINFOEXW makes the call fill the extended fields too; on failure
  // info is left untouched.
  BOOL GetVersionExW(OsVersionInfo* info) override {
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) return FALSE;
    info->majorVersion = version.dwMajorVersion;
    info->minorVersion = version.dwMinorVersion;
    info->buildNumber = version.dwBuildNumber;
    info->platformId = version.dwPlatformId;
    // The whole 128-character array is copied, terminator included.
    static_assert(sizeof(info->csdVersion) == sizeof(version.szCSDVersion));
    memcpy(info->csdVersion, version.szCSDVersion, sizeof(info->csdVersion));
    info->servicePackMajor = version.wServicePackMajor;
    info->servicePackMinor = version.wServicePackMinor;
    info->suiteMask = version.wSuiteMask;
    info->productType = version.wProductType;
    return TRUE;
  }
  LANGID GetUserDefaultLangID() override { return ::GetUserDefaultLangID(); }
  BOOL GetComputerNameW(char16_t* buffer, DWORD* chars) override {
    return ::GetComputerNameW(W(buffer), chars);
  }
  DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD bufferChars) override {
    return ::GetModuleFileNameW(module, W(buffer), bufferChars);
  }
  int GetSystemMetrics(int index) override { return ::GetSystemMetrics(index); }
  UINT SetErrorMode(UINT mode) override { return ::SetErrorMode(mode); }
  HMODULE GetModuleHandleW(const char16_t* name) override { return ::GetModuleHandleW(W(name)); }
  HMODULE LoadLibraryW(const char16_t* path) override { return ::LoadLibraryW(W(path)); }
  BOOL FreeLibrary(HMODULE module) override { return ::FreeLibrary(module); }
  const void* GetProcAddress(HMODULE module, const char* name) override {
    return reinterpret_cast<const void*>(::GetProcAddress(module, name));
  }
  BOOL IsWow64Process(BOOL* wow64) override {
    using Fn = BOOL(WINAPI*)(HANDLE, PBOOL);
    // Asks about the current process only; where the function is missing the answer is FALSE with
    // ERROR_PROC_NOT_FOUND and wow64 is not written.
    return CallLate<Fn>(L"kernel32.dll", "IsWow64Process", BOOL{FALSE}, ::GetCurrentProcess(),
                        wow64);
  }
  void GetNativeSystemInfo(SystemInfo* info) override {
    using Fn = void(WINAPI*)(LPSYSTEM_INFO);
    SYSTEM_INFO native{};
    // Where GetNativeSystemInfo is missing, GetSystemInfo answers instead; only the processor
    // architecture is passed on.
    if (auto fn = Late<Fn>(L"kernel32.dll", "GetNativeSystemInfo")) fn(&native);
    else ::GetSystemInfo(&native);
    info->processorArchitecture = native.wProcessorArchitecture;
  }
  UINT GetWindowsDirectoryW(char16_t* buffer, UINT bufferChars) override {
    return ::GetWindowsDirectoryW(W(buffer), bufferChars);
  }
  UINT GetSystemDirectoryW(char16_t* buffer, UINT bufferChars) override {
    return ::GetSystemDirectoryW(W(buffer), bufferChars);
  }
  UINT GetSystemWindowsDirectoryW(char16_t* buffer, UINT bufferChars) override {
    return ::GetSystemWindowsDirectoryW(W(buffer), bufferChars);
  }
  UINT GetSystemWow64DirectoryW(char16_t* buffer, UINT bufferChars) override {
    using Fn = UINT(WINAPI*)(LPWSTR, UINT);
    // 0 is the call's own failure value; a missing function also gives 0, with
    // ERROR_PROC_NOT_FOUND.
    return CallLate<Fn>(L"kernel32.dll", "GetSystemWow64DirectoryW", UINT{0}, W(buffer),
                        bufferChars);
  }
  DWORD GetTempPathW(DWORD bufferChars, char16_t* buffer) override {
    return ::GetTempPathW(bufferChars, W(buffer));
  }
  DWORD ExpandEnvironmentStringsW(const char16_t* text, char16_t* buffer,
                                  DWORD bufferChars) override {
    return ::ExpandEnvironmentStringsW(W(text), W(buffer), bufferChars);
  }
  DWORD GetTickCount() override { return ::GetTickCount(); }
  void GetSystemTimeAsFileTime(FileTime* time) override {
    // The cast relies on FileTime having FILETIME's size and its low-then-high order.
    static_assert(sizeof(FileTime) == sizeof(FILETIME));
    ::GetSystemTimeAsFileTime(reinterpret_cast<FILETIME*>(time));
  }
  BOOL FileTimeToLocalFileTime(const FileTime* utc, FileTime* local) override {
    return ::FileTimeToLocalFileTime(reinterpret_cast<const FILETIME*>(utc),
                                     reinterpret_cast<FILETIME*>(local));
  }
  BOOL FileTimeToSystemTime(const FileTime* time, SystemTime* fields) override {
    // SystemTime holds the eight WORDs of SYSTEMTIME in the same order.
    static_assert(sizeof(SystemTime) == sizeof(SYSTEMTIME));
    return ::FileTimeToSystemTime(reinterpret_cast<const FILETIME*>(time),
                                  reinterpret_cast<SYSTEMTIME*>(fields));
  }
  void Sleep(DWORD milliseconds) override { ::Sleep(milliseconds); }
  LONG UuidCreate(Guid* uuid) override {
    // Guid has UUID's size and field order, so the call writes straight into it.
    static_assert(sizeof(Guid) == sizeof(UUID));
    return ::UuidCreate(reinterpret_cast<UUID*>(uuid));
  }
  LONG UuidToStringW(const Guid* uuid, std::u16string* text) override {
    // The RPC run time allocates the string; it is copied into text and then freed, and on failure
    // text is untouched and nothing needs freeing.
    RPC_WSTR raw = nullptr;
    RPC_STATUS status =
        ::UuidToStringW(const_cast<UUID*>(reinterpret_cast<const UUID*>(uuid)), &raw);
    if (status != RPC_S_OK) return status;
    *text = reinterpret_cast<const char16_t*>(raw);
    ::RpcStringFreeW(&raw);
    return RPC_S_OK;
  }
  // Each successful call must be balanced by CoUninitialize on the same thread.
  HRESULT CoInitialize() override { return ::CoInitialize(nullptr); }
  void CoUninitialize() override { ::CoUninitialize(); }
  BOOL OpenProcessToken(DWORD access, HANDLE* token) override {
    // The token of the current process; the pseudo handle from GetCurrentProcess needs no closing,
    // but the token must be closed with CloseHandle.
    return ::OpenProcessToken(::GetCurrentProcess(), access, token);
  }
  BOOL LookupPrivilegeValueW(const char16_t* system, const char16_t* name, Luid* luid) override {
    static_assert(sizeof(Luid) == sizeof(LUID));
    return ::LookupPrivilegeValueW(W(system), W(name), reinterpret_cast<LUID*>(luid));
  }
  BOOL AdjustTokenPrivileges(HANDLE token, const Luid& privilege, DWORD attributes) override {
    // Exactly one privilege, with the given attributes; privileges are not all disabled and the
    // previous state is not asked for.
    TOKEN_PRIVILEGES state{};
    state.PrivilegeCount = 1;
    state.Privileges[0].Luid.LowPart = privilege.lowPart;
    state.Privileges[0].Luid.HighPart = privilege.highPart;
    state.Privileges[0].Attributes = attributes;
    // The call also answers TRUE when the privilege is not held; the last error is then
    // ERROR_NOT_ALL_ASSIGNED.
    return ::AdjustTokenPrivileges(token, FALSE, &state, sizeof(state), nullptr, nullptr);
  }
  BOOL CreateProcessW(const char16_t* commandLine, DWORD flags, ProcessInfo* info) override {
    // Copied into a writable string because CreateProcessW may write into its command-line buffer.
    std::wstring line(reinterpret_cast<const wchar_t*>(commandLine));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // With no application name the first token of the line names the program; handles are not
    // inherited and the caller's environment and directory are used. On success the caller owns
    // the process and thread handles in info and must close them; on failure info is untouched.
    if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                          &startup, &process))
      return FALSE;
    *info = ProcessInfo{process.hProcess, process.hThread, process.dwProcessId, process.dwThreadId};
    return TRUE;
  }
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    return ::WaitForSingleObject(handle, milliseconds);
  }
  DWORD ResumeThread(HANDLE thread) override { return ::ResumeThread(thread); }
  BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) override {
    return ::GetExitCodeProcess(process, exitCode);
  }
  BOOL AllowSetForegroundWindow(DWORD processId) override {
    using Fn = BOOL(WINAPI*)(DWORD);
    // Missing, it answers FALSE with ERROR_PROC_NOT_FOUND.
    return CallLate<Fn>(L"user32.dll", "AllowSetForegroundWindow", BOOL{FALSE}, processId);
  }
  DWORD GetCurrentDirectoryW(DWORD bufferChars, char16_t* buffer) override {
    return ::GetCurrentDirectoryW(bufferChars, W(buffer));
  }
  BOOL SetCurrentDirectoryW(const char16_t* path) override {
    return ::SetCurrentDirectoryW(W(path));
  }
  DWORD GetCurrentProcessId() override { return ::GetCurrentProcessId(); }
  BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId) override {
    return ::ProcessIdToSessionId(processId, sessionId);
  }
  HMODULE LoadLibraryExW(const char16_t* path, DWORD flags) override {
    return ::LoadLibraryExW(W(path), nullptr, flags);
  }
  // A null path restores the default search order; a missing function fails with
  // ERROR_PROC_NOT_FOUND, as in CallLate.
  BOOL SetDllDirectoryW(const char16_t* path) override {
    using Fn = BOOL(WINAPI*)(LPCWSTR);
    auto fn = Late<Fn>(L"kernel32.dll", "SetDllDirectoryW");
    if (!fn) {
      ::SetLastError(ERROR_PROC_NOT_FOUND);
      return FALSE;
    }
    return fn(W(path));
  }
  // Fails the same way as SetDllDirectoryW where the function is missing.
  BOOL SetDefaultDllDirectories(DWORD flags) override {
    using Fn = BOOL(WINAPI*)(DWORD);
    auto fn = Late<Fn>(L"kernel32.dll", "SetDefaultDllDirectories");
    if (!fn) {
      ::SetLastError(ERROR_PROC_NOT_FOUND);
      return FALSE;
    }
    return fn(flags);
  }
  // Each successful call must be balanced by OleUninitialize.
  HRESULT OleInitialize() override { return ::OleInitialize(nullptr); }
  void OleUninitialize() override { ::OleUninitialize(); }
  // Each entry's trustee is given as a SID, so ptstrName carries the SID pointer, cast to the
  // string type the TRUSTEE field declares.
  DWORD SetEntriesInAclW(DWORD count, const ExplicitAccess* entries, void** acl) override {
    std::vector<EXPLICIT_ACCESSW> access(count);
    for (DWORD i = 0; i < count; ++i) {
      access[i].grfAccessPermissions = entries[i].permissions;
      access[i].grfAccessMode = static_cast<ACCESS_MODE>(entries[i].mode);
      access[i].grfInheritance = entries[i].inheritance;
      access[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
      access[i].Trustee.TrusteeType = static_cast<TRUSTEE_TYPE>(entries[i].trusteeType);
      access[i].Trustee.ptstrName = static_cast<LPWSTR>(const_cast<void*>(entries[i].sid));
    }
    PACL result = nullptr;
    // No old ACL is given, so the new ACL holds only these entries; *acl is written whatever the
    // outcome, and an ACL that comes back is freed with LocalFree.
    DWORD error = ::SetEntriesInAclW(count, access.data(), nullptr, &result);
    *acl = result;
    return error;
  }
  DWORD SetNamedSecurityInfoW(const char16_t* name, int objectType, DWORD information,
                              const void* owner, const void* group, const void* dacl,
                              const void* sacl) override {
    // The const-casts are needed because the call takes non-const pointers; only the parts
    // selected by information are applied.
    return ::SetNamedSecurityInfoW(const_cast<wchar_t*>(W(name)),
                                   static_cast<SE_OBJECT_TYPE>(objectType), information,
                                   const_cast<PSID>(owner), const_cast<PSID>(group),
                                   static_cast<PACL>(const_cast<void*>(dacl)),
                                   static_cast<PACL>(const_cast<void*>(sacl)));
  }
  DWORD GetNamedSecurityInfoW(const char16_t* name, int objectType, DWORD information,
                              const void** owner, const void** group, const void** dacl,
                              const void** sacl, void** descriptor) override {
    PSID ownerSid = nullptr, groupSid = nullptr;
    PACL daclList = nullptr, saclList = nullptr;
    PSECURITY_DESCRIPTOR result = nullptr;
    // An out-pointer is passed only for each part the caller asked for. The SIDs and ACLs returned
    // point into *descriptor, so they are valid only until it is freed with LocalFree; descriptor
    // itself must not be null.
    DWORD error = ::GetNamedSecurityInfoW(
        const_cast<wchar_t*>(W(name)), static_cast<SE_OBJECT_TYPE>(objectType), information,
        owner ? &ownerSid : nullptr, group ? &groupSid : nullptr, dacl ? &daclList : nullptr,
        sacl ? &saclList : nullptr, &result);
    if (owner) *owner = ownerSid;
    if (group) *group = groupSid;
    if (dacl) *dacl = daclList;
    if (sacl) *sacl = saclList;
    *descriptor = result;
    return error;
  }
  void LocalFree(void* memory) override { ::LocalFree(memory); }
  BOOL CreateWellKnownSid(int type, void* sid, DWORD* size) override {
    using Fn = BOOL(WINAPI*)(WELL_KNOWN_SID_TYPE, PSID, PSID, DWORD*);
    // No domain SID is given; *size holds the buffer's bytes on entry and the bytes needed or used
    // on return.
    return CallLate<Fn>(L"advapi32.dll", "CreateWellKnownSid", BOOL{FALSE},
                        static_cast<WELL_KNOWN_SID_TYPE>(type), static_cast<PSID>(nullptr), sid,
                        size);
  }
  BOOL InitializeSecurityDescriptor(void* descriptor, DWORD revision) override {
    return ::InitializeSecurityDescriptor(descriptor, revision);
  }
  BOOL SetSecurityDescriptorOwner(void* descriptor, const void* owner, BOOL defaulted) override {
    return ::SetSecurityDescriptorOwner(descriptor, const_cast<PSID>(owner), defaulted);
  }
  BOOL SetSecurityDescriptorGroup(void* descriptor, const void* group, BOOL defaulted) override {
    return ::SetSecurityDescriptorGroup(descriptor, const_cast<PSID>(group), defaulted);
  }
  BOOL SetSecurityDescriptorDacl(void* descriptor, BOOL present, const void* acl,
                                 BOOL defaulted) override {
    return ::SetSecurityDescriptorDacl(descriptor, present,
                                       static_cast<PACL>(const_cast<void*>(acl)), defaulted);
  }
  HRESULT CoInitializeSecurity(const void* descriptor, DWORD authenticationLevel,
                               DWORD impersonationLevel, DWORD capabilities) override {
    // -1 lets COM choose the authentication services; no service list, reserved argument or
    // authentication list is given.
    return ::CoInitializeSecurity(const_cast<void*>(descriptor), -1, nullptr, nullptr,
                                  authenticationLevel, impersonationLevel, nullptr, capabilities,
                                  nullptr);
  }
  BOOL GetUserNameW(char16_t* buffer, DWORD* chars) override {
    return ::GetUserNameW(W(buffer), chars);
  }
  BOOL GetTokenInformation(HANDLE token, int infoClass, void* buffer, DWORD size,
                           DWORD* returned) override {
    return ::GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(infoClass), buffer,
                                 size, returned);
  }
  BOOL LookupAccountSidW(const char16_t* system, const void* sid, char16_t* name,
                         DWORD* nameChars, char16_t* domain, DWORD* domainChars) override {
    // The account type is asked for because the call requires it, then discarded.
    SID_NAME_USE use;
    return ::LookupAccountSidW(W(system), const_cast<PSID>(sid), W(name), nameChars, W(domain),
                               domainChars, &use);
  }
  void GlobalMemoryStatus(MemoryStatus* status) override {
    // dwLength must be set before the call.
    MEMORYSTATUS memory{};
    memory.dwLength = sizeof(memory);
    ::GlobalMemoryStatus(&memory);
    status->memoryLoad = memory.dwMemoryLoad;
    // Each size is narrowed to 32 bits, the width of every size in a 32-bit process.
    status->totalPhys = static_cast<std::uint32_t>(memory.dwTotalPhys);
    status->availPhys = static_cast<std::uint32_t>(memory.dwAvailPhys);
    status->totalPageFile = static_cast<std::uint32_t>(memory.dwTotalPageFile);
    status->availPageFile = static_cast<std::uint32_t>(memory.dwAvailPageFile);
    status->totalVirtual = static_cast<std::uint32_t>(memory.dwTotalVirtual);
    status->availVirtual = static_cast<std::uint32_t>(memory.dwAvailVirtual);
  }
  BOOL ExitWindowsEx(UINT flags, DWORD reason) override { return ::ExitWindowsEx(flags, reason); }
  BOOL InitiateSystemShutdownW(const char16_t* machine, const char16_t* message, DWORD timeout,
                               BOOL forceClose, BOOL reboot) override {
    // The strings are const-cast because the call takes non-const pointers.
    return ::InitiateSystemShutdownW(const_cast<wchar_t*>(W(machine)),
                                     const_cast<wchar_t*>(W(message)), timeout, forceClose,
                                     reboot);
  }
  BOOL InitiateSystemShutdownExW(const char16_t* machine, const char16_t* message, DWORD timeout,
                                 BOOL forceClose, BOOL reboot, DWORD reason) override {
    using Fn = BOOL(WINAPI*)(LPWSTR, LPWSTR, DWORD, BOOL, BOOL, DWORD);
    // Adds a shutdown reason; where the function is missing the call answers FALSE with
    // ERROR_PROC_NOT_FOUND.
    return CallLate<Fn>(L"advapi32.dll", "InitiateSystemShutdownExW", BOOL{FALSE},
                        const_cast<wchar_t*>(W(machine)), const_cast<wchar_t*>(W(message)), timeout,
                        forceClose, reboot, reason);
  }
};

class RealWindows final : public Windows {
 public:
  int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type) override {
    return ::MessageBoxW(owner, W(text), W(caption), type);
  }
  HWND GetDlgItem(HWND dialog, int id) override { return ::GetDlgItem(dialog, id); }
  int GetWindowTextW(HWND window, char16_t* buffer, int bufferChars) override {
    return ::GetWindowTextW(window, W(buffer), bufferChars);
  }
  BOOL SetWindowTextW(HWND window, const char16_t* text) override {
    return ::SetWindowTextW(window, W(text));
  }
  LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    return ::SendMessageW(window, message, wParam, lParam);
  }
  INT_PTR DialogBoxParamW(HMODULE instance, const char16_t* templateName, HWND owner,
                          DialogProc procedure, LPARAM parameter) override {
    // The cast relies on DialogProc having the calling convention of DLGPROC, ZP_STDCALL on 32-bit
    // x86.
    return ::DialogBoxParamW(instance, W(templateName), owner,
                             reinterpret_cast<DLGPROC>(procedure), parameter);
  }
  BOOL EndDialog(HWND dialog, INT_PTR result) override { return ::EndDialog(dialog, result); }
  BOOL EnableWindow(HWND window, BOOL enable) override { return ::EnableWindow(window, enable); }
  HICON LoadIconW(HMODULE instance, const char16_t* name) override {
    return ::LoadIconW(instance, W(name));
  }
  HCURSOR LoadCursorW(HMODULE instance, const char16_t* name) override {
    return ::LoadCursorW(instance, W(name));
  }
  HCURSOR SetCursor(HCURSOR cursor) override { return ::SetCursor(cursor); }
  void* SHBrowseForFolderW(HWND owner, const char16_t* title, UINT flags,
                           BrowseCallback callback, LPARAM data, char16_t* displayName) override {
    // No root is given, so browsing starts at the desktop. displayName must hold MAX_PATH
    // characters; the ID list returned is freed with CoTaskMemFree, and null means the user
    // cancelled.
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.pszDisplayName = W(displayName);
    info.lpszTitle = W(title);
    info.ulFlags = flags;
    info.lpfn = reinterpret_cast<BFFCALLBACK>(callback);
    info.lParam = data;
    return ::SHBrowseForFolderW(&info);
  }
  BOOL SHGetPathFromIDListW(const void* item, char16_t* path) override {
    // path must hold MAX_PATH characters.
    return ::SHGetPathFromIDListW(static_cast<PCIDLIST_ABSOLUTE>(item), W(path));
  }
  void CoTaskMemFree(void* memory) override { ::CoTaskMemFree(memory); }
  HWND FindWindowW(const char16_t* className, const char16_t* windowName) override {
    return ::FindWindowW(W(className), W(windowName));
  }
  BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    return ::PostMessageW(window, message, wParam, lParam);
  }
};

class RealResources final : public Resources {
 public:
  HRSRC FindResourceExW(HMODULE module, const char16_t* type, const char16_t* name,
                        LANGID language) override {
    return ::FindResourceExW(module, W(type), W(name), language);
  }
  HGLOBAL LoadResource(HMODULE module, HRSRC resource) override {
    return ::LoadResource(module, resource);
  }
  // The pointer leads into the module's loaded image, so it stays valid while the module is
  // loaded.
  const void* LockResource(HGLOBAL data) override { return ::LockResource(data); }
  DWORD SizeofResource(HMODULE module, HRSRC resource) override {
    return ::SizeofResource(module, resource);
  }
};

class RealServices final : public Services {
 public:
  SC_HANDLE OpenSCManagerW(const char16_t* machine, const char16_t* database,
                           DWORD access) override {
    return ::OpenSCManagerW(W(machine), W(database), access);
  }
  SC_HANDLE OpenServiceW(SC_HANDLE manager, const char16_t* name, DWORD access) override {
    return ::OpenServiceW(manager, W(name), access);
  }
  SC_HANDLE CreateServiceW(SC_HANDLE manager, const char16_t* name, const char16_t* displayName,
                           DWORD access, DWORD serviceType, DWORD startType, DWORD errorControl,
                           const char16_t* binaryPath) override {
    // No load-order group, tag, dependencies, account or password are given; a null account runs
    // the service as LocalSystem.
    return ::CreateServiceW(manager, W(name), W(displayName), access, serviceType, startType,
                            errorControl, W(binaryPath), nullptr, nullptr, nullptr, nullptr,
                            nullptr);
  }
  // The service is started without arguments.
  BOOL StartServiceW(SC_HANDLE service) override { return ::StartServiceW(service, 0, nullptr); }
  BOOL ControlService(SC_HANDLE service, DWORD control, ServiceStatus* status) override {
    // The assert also covers QueryServiceStatus below, which casts the same way.
    static_assert(sizeof(ServiceStatus) == sizeof(SERVICE_STATUS));
    return ::ControlService(service, control, reinterpret_cast<SERVICE_STATUS*>(status));
  }
  BOOL QueryServiceStatus(SC_HANDLE service, ServiceStatus* status) override {
    return ::QueryServiceStatus(service, reinterpret_cast<SERVICE_STATUS*>(status));
  }
  BOOL DeleteService(SC_HANDLE service) override { return ::DeleteService(service); }
  BOOL CloseServiceHandle(SC_HANDLE handle) override { return ::CloseServiceHandle(handle); }
};

// Only the sizes are checked; the cast relies on both having the same four fields in the same
// order.
const GUID& G(const Guid& guid) {
  static_assert(sizeof(Guid) == sizeof(GUID));
  return reinterpret_cast<const GUID&>(guid);
}
template <typename Interface>
Interface* As(ComObject object) {
  return reinterpret_cast<Interface*>(object);
}
// Lets a ComObject slot receive a COM out-parameter.
void** Out(ComObject* object) { return reinterpret_cast<void**>(object); }
// For interfaces whose string parameters are declared non-const.
wchar_t* Mutable(const char16_t* text) { return const_cast<wchar_t*>(W(text)); }

// Each method casts the opaque pointer to the interface it names and calls its method, so the
// object passed must actually implement that interface.
class RealCom final : public ComObjects {
 public:
  HRESULT CoCreateInstance(const Guid& clsid, DWORD context, const Guid& iid,
                           ComObject* object) override {
    // No outer object is given, so the instance is not aggregated.
    return ::CoCreateInstance(G(clsid), nullptr, context, G(iid), Out(object));
  }
  HRESULT QueryInterface(ComObject object, const Guid& iid, ComObject* result) override {
    // On success result holds a new reference, to be given back through Release.
    return As<IUnknown>(object)->QueryInterface(G(iid), Out(result));
  }
  // Answers the reference count left after the release.
  DWORD Release(ComObject object) override { return As<IUnknown>(object)->Release(); }
  HRESULT NetCfgInitialize(ComObject netCfg) override {
    // The reserved argument is null.
    return As<INetCfg>(netCfg)->Initialize(nullptr);
  }
  HRESULT NetCfgUninitialize(ComObject netCfg) override {
    return As<INetCfg>(netCfg)->Uninitialize();
  }
  HRESULT NetCfgApply(ComObject netCfg) override { return As<INetCfg>(netCfg)->Apply(); }
  HRESULT NetCfgFindComponent(ComObject netCfg, const char16_t* componentId,
                              ComObject* component) override {
    return As<INetCfg>(netCfg)->FindComponent(
        W(componentId), reinterpret_cast<INetCfgComponent**>(component));
  }
  HRESULT NetCfgQueryNetCfgClass(ComObject netCfg, const Guid& classGuid, const Guid& iid,
                                 ComObject* netCfgClass) override {
    return As<INetCfg>(netCfg)->QueryNetCfgClass(&G(classGuid), G(iid), Out(netCfgClass));
  }
  HRESULT NetCfgLockAcquireWriteLock(ComObject lock, DWORD timeoutMs,
                                     const char16_t* clientDescription,
                                     char16_t** holder) override {
    // When another client holds the lock, holder can receive that client's description, which is
    // freed with CoTaskMemFree.
    return As<INetCfgLock>(lock)->AcquireWriteLock(timeoutMs, W(clientDescription),
                                                   reinterpret_cast<LPWSTR*>(holder));
  }
  HRESULT NetCfgLockReleaseWriteLock(ComObject lock) override {
    return As<INetCfgLock>(lock)->ReleaseWriteLock();
  }
  HRESULT NetCfgComponentGetClassGuid(ComObject component, Guid* classGuid) override {
    return As<INetCfgComponent>(component)->GetClassGuid(reinterpret_cast<GUID*>(classGuid));
  }
  HRESULT NetCfgClassSetupDeInstall(ComObject classSetup, ComObject component,
                                    const OboToken* obo, char16_t** references) override {
    // Zeroed, and filled only when obo is given; otherwise null is passed.
    OBO_TOKEN token{};
    if (obo) {
      token.Type = static_cast<OBO_TOKEN_TYPE>(obo->type);
      token.pncc = As<INetCfgComponent>(obo->component);
      token.pszwManufacturer = Mutable(obo->manufacturer);
      token.pszwProduct = Mutable(obo->product);
      token.pszwDisplayName = Mutable(obo->displayName);
      token.fRegistered = obo->registered;
    }
    return As<INetCfgClassSetup>(classSetup)->DeInstall(
        As<INetCfgComponent>(component), obo ? &token : nullptr,
        reinterpret_cast<LPWSTR*>(references));
  }
  HRESULT WbemLocatorConnectServer(ComObject locator, BSTR networkResource, BSTR user,
                                   BSTR password, BSTR locale, LONG securityFlags,
                                   BSTR authority, ComObject context,
                                   ComObject* services) override {
    // BSTR is a char16_t pointer, so W passes each string through unchanged.
    return As<IWbemLocator>(locator)->ConnectServer(
        W(networkResource), W(user), W(password), W(locale), securityFlags, W(authority),
        As<IWbemContext>(context), reinterpret_cast<IWbemServices**>(services));
  }
  HRESULT WbemServicesDeleteInstance(ComObject services, BSTR objectPath, LONG flags,
                                     ComObject context, ComObject* callResult) override {
    return As<IWbemServices>(services)->DeleteInstance(
        W(objectPath), flags, As<IWbemContext>(context),
        reinterpret_cast<IWbemCallResult**>(callResult));
  }
  BSTR SysAllocString(const char16_t* text) override {
    // Null when the string cannot be allocated.
    return reinterpret_cast<BSTR>(::SysAllocString(W(text)));
  }
  void SysFreeString(BSTR text) override { ::SysFreeString(W(text)); }
  // Answers the characters written, terminator included, or 0 when the buffer is too small.
  int StringFromGUID2(const Guid& guid, char16_t* buffer, int bufferChars) override {
    return ::StringFromGUID2(G(guid), W(buffer), bufferChars);
  }
};

}  // namespace

namespace {
// Namespace-scope objects rather than function statics: a guarded static would bring in the
// threads library, and with it functions that Windows 2000 lacks.
RealRegistry g_registry;
RealFileSystem g_files;
RealSystem g_system;
RealWindows g_windows;
RealResources g_resources;
RealServices g_services;
RealCom g_com;
}  // namespace

// Every call returns pointers to the same namespace-scope objects, which live for the whole
// program and must not be deleted.
Platform RealPlatform() {
  return Platform{&g_registry, &g_files, &g_system, &g_windows, &g_resources, &g_services,
                  &g_com};
}

}  // namespace zp::win32
