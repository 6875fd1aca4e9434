// Forwarding bases for the decorators of the seam (a recorder that records changes instead of
// making them, a backup that saves what a change destroys before making it). Each base wraps the
// facet of another backend: it forwards every call that changes nothing on the machine (reads,
// opens, closes, the process's own state) and leaves every call that changes the machine pure, so
// that a decorator decides for each change. A call added to the seam is pure here too until it is
// placed: a decorator cannot be built while a call of its facet is undecided.
#pragma once

#include "platform/platform.h"

namespace zp {

// Reads, opens and closes; the hives mounted for the run and unmounted by the system.
// Left to the decorator: RegCreateKeyExW, RegSetValueExW, RegDeleteKeyW, RegDeleteKeyExW,
// RegDeleteValueW, NtDeleteKey, RegSaveKeyW.
class ForwardingRegistry : public Registry {
 public:
  // Holds a reference to the next backend, not a copy, so that backend must outlive this one; each
  // call below reaches it unchanged.
  explicit ForwardingRegistry(Registry& next) : next_(next) {}

  // Forwarded whatever access is asked for: opening a key, even for writing, changes nothing until
  // one of the write calls that the decorator rules on.
  LONG RegOpenKeyExW(HKEY root, const char16_t* subKey, DWORD options, REGSAM sam,
                     HKEY* result) override {
    return next_.RegOpenKeyExW(root, subKey, options, sam, result);
  }
  // Closes handles that the next backend opened, so an open and its close reach the same backend.
  LONG RegCloseKey(HKEY key) override { return next_.RegCloseKey(key); }
  // The query passes its buffers through, and the next backend fills in the type, data and size.
  LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD* type, BYTE* data,
                        DWORD* size) override {
    return next_.RegQueryValueExW(key, name, type, data, size);
  }
  // Enumeration by index reads the live key, so a decorator that only records deletions still
  // lists the subkeys as they stand.
  LONG RegEnumKeyW(HKEY key, DWORD index, char16_t* name, DWORD nameChars) override {
    return next_.RegEnumKeyW(key, index, name, nameChars);
  }
  LONG RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameChars, DWORD* type,
                     BYTE* data, DWORD* size) override {
    return next_.RegEnumValueW(key, index, name, nameChars, type, data, size);
  }
  // A pure translation of a status code that touches neither the registry nor the machine.
  DWORD RtlNtStatusToDosError(NTSTATUS status) override {
    return next_.RtlNtStatusToDosError(status);
  }
  // The counts it returns let a caller size its name buffers before enumerating.
  LONG RegQueryInfoKeyW(HKEY key, DWORD* subKeys, DWORD* maxSubKeyChars) override {
    return next_.RegQueryInfoKeyW(key, subKeys, maxSubKeyChars);
  }
  LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameChars) override {
    return next_.RegEnumKeyExW(key, index, name, nameChars);
  }
  // Forwarded so that reads beneath the mounted subkey find the hive file's contents.
  LONG RegLoadKeyW(HKEY root, const char16_t* subKey, const char16_t* file) override {
    return next_.RegLoadKeyW(root, subKey, file);
  }
  // The unload goes to the same backend as the load, which keeps the pair together.
  LONG RegUnLoadKeyW(HKEY root, const char16_t* subKey) override {
    return next_.RegUnLoadKeyW(root, subKey);
  }

 protected:
  // Protected, so that a decorator can reach the next backend for the calls it decides to make.
  Registry& next_;
};

// Reads, searches, short names, closes; the process's own redirection; descriptors and
// streams read, flushed and closed; native opens, listings and queries. Left to the decorator:
// SetFileAttributesW, DeleteFileW, CreateDirectoryW, CreateDirectoryWithSecurityW,
// RemoveDirectoryW, MoveFileExW, CopyFileW, WritePrivateProfileStringW, CreateFileW (it may
// create or truncate), DeviceIoControl (it hands a driver data), SHGetSpecialFolderPathW (it may
// create the folder), NtSetInformationFile (it deletes through a handle), _wopen, _write,
// _wfopen, fputws, SetupUninstallOEMInfW.
class ForwardingFileSystem : public FileSystem {
 public:
  // As with the registry, this is a reference, so the wrapped file system must live as long as
  // this one.
  explicit ForwardingFileSystem(FileSystem& next) : next_(next) {}

  // Attributes are read from the disk as it stands, even after a decorator has recorded a deletion
  // of the file.
  DWORD GetFileAttributesW(const char16_t* path) override { return next_.GetFileAttributesW(path); }
  // The search handle comes from the next backend and is closed by the forwarded FindClose, so a
  // search begins and ends in one backend.
  HANDLE FindFirstFileW(const char16_t* pattern, FindData* data) override {
    return next_.FindFirstFileW(pattern, data);
  }
  BOOL FindNextFileW(HANDLE find, FindData* data) override {
    return next_.FindNextFileW(find, data);
  }
  BOOL FindClose(HANDLE find) override { return next_.FindClose(find); }
  // Converts a path to its short form; nothing on disk changes.
  DWORD GetShortPathNameW(const char16_t* path, char16_t* buffer, DWORD bufferChars) override {
    return next_.GetShortPathNameW(path, buffer, bufferChars);
  }
  // Settings files are read as they are on disk; writing them is WritePrivateProfileStringW, which
  // is the decorator's call.
  UINT GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int fallback,
                             const char16_t* file) override {
    return next_.GetPrivateProfileIntW(section, key, fallback, file);
  }
  DWORD GetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                 const char16_t* fallback, char16_t* buffer, DWORD bufferChars,
                                 const char16_t* file) override {
    return next_.GetPrivateProfileStringW(section, key, fallback, buffer, bufferChars, file);
  }
  // Closes handles of the next backend, such as those that NtOpenFile returns below.
  BOOL CloseHandle(HANDLE handle) override { return next_.CloseHandle(handle); }
  // Opening deletes nothing by itself; a deletion through the handle goes by NtSetInformationFile,
  // which the decorator decides.
  NTSTATUS NtOpenFile(HANDLE* file, DWORD access, HANDLE root, const char16_t* name, DWORD share,
                      DWORD openOptions) override {
    return next_.NtOpenFile(file, access, root, name, share, openOptions);
  }
  // Lists the entries that match the pattern into the caller's vector.
  NTSTATUS NtQueryDirectoryFile(HANDLE folder, std::vector<DirectoryEntry>* entries,
                                const char16_t* pattern) override {
    return next_.NtQueryDirectoryFile(folder, entries, pattern);
  }
  NTSTATUS NtQueryInformationFile(HANDLE file, void* info, DWORD bytes,
                                  DWORD infoClass) override {
    return next_.NtQueryInformationFile(file, info, bytes, infoClass);
  }
  // Redirection belongs to the calling thread, so switching it changes only how this process's
  // paths resolve.
  BOOL Wow64EnableWow64FsRedirection(BOOL enable) override {
    return next_.Wow64EnableWow64FsRedirection(enable);
  }
  // Reading and seeking leave a file's contents untouched.
  int _read(int fd, void* buffer, unsigned count) override {
    return next_._read(fd, buffer, count);
  }
  long _lseek(int fd, long offset, int origin) override { return next_._lseek(fd, offset, origin); }
  // Flushes data already written through a descriptor; whether to write it was decided in _write,
  // which is the decorator's.
  int _commit(int fd) override { return next_._commit(fd); }
  int _close(int fd) override { return next_._close(fd); }
  // The error number of the backend whose call just failed, which for these calls is the next one.
  int Errno() override { return next_.Errno(); }
  // Streams are read, checked and closed here; only opening and writing them is left to the
  // decorator.
  char16_t* fgetws(char16_t* buffer, int count, CrtStream* stream) override {
    return next_.fgetws(buffer, count, stream);
  }
  int ferror(CrtStream* stream) override { return next_.ferror(stream); }
  int fclose(CrtStream* stream) override { return next_.fclose(stream); }

 protected:
  FileSystem& next_;
};

// The machine's facts, the process's own state (last error, error mode, current directory,
// token privileges, COM, OLE and COM security), memory of its own (access lists, security
// descriptors), the clock, modules looked up and freed, processes waited for. Left to the
// decorator: what runs code of others or changes the machine: CallGuarded, LoadLibraryW,
// LoadLibraryExW, CreateProcessW, ResumeThread, SetNamedSecurityInfoW, ExitWindowsEx,
// InitiateSystemShutdownW, InitiateSystemShutdownExW.
class ForwardingSystem : public System {
 public:
  // A reference to the wrapped system, which must outlive the forwarder.
  explicit ForwardingSystem(System& next) : next_(next) {}

  // The last error is read and set in the same backend that made the failing call, so a forwarded
  // call's error is still there to read.
  DWORD GetLastError() override { return next_.GetLastError(); }
  void SetLastError(DWORD code) override { next_.SetLastError(code); }
  // Version facts exactly as the next backend reports them.
  BOOL GetVersionExW(OsVersionInfo* info) override { return next_.GetVersionExW(info); }
  LANGID GetUserDefaultLangID() override { return next_.GetUserDefaultLangID(); }
  BOOL GetComputerNameW(char16_t* buffer, DWORD* chars) override {
    return next_.GetComputerNameW(buffer, chars);
  }
  DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD bufferChars) override {
    return next_.GetModuleFileNameW(module, buffer, bufferChars);
  }
  int GetSystemMetrics(int index) override { return next_.GetSystemMetrics(index); }
  // Changes only how this process answers errors.
  UINT SetErrorMode(UINT mode) override { return next_.SetErrorMode(mode); }
  // Looks up a module that is already loaded without loading one; loading is left to the decorator
  // because it runs the module's code.
  HMODULE GetModuleHandleW(const char16_t* name) override { return next_.GetModuleHandleW(name); }
  // They change only this process's own library search.
  BOOL SetDllDirectoryW(const char16_t* path) override { return next_.SetDllDirectoryW(path); }
  BOOL SetDefaultDllDirectories(DWORD flags) override {
    return next_.SetDefaultDllDirectories(flags);
  }
  // Frees a module handle of this process; the load that produced it was the decorator's to allow.
  BOOL FreeLibrary(HMODULE module) override { return next_.FreeLibrary(module); }
  // Looks up an export in a module that is already loaded.
  const void* GetProcAddress(HMODULE module, const char* name) override {
    return next_.GetProcAddress(module, name);
  }
  // Whether this is a 32-bit process on 64-bit Windows, and which processor the machine has: facts
  // read, not changed.
  BOOL IsWow64Process(BOOL* wow64) override { return next_.IsWow64Process(wow64); }
  void GetNativeSystemInfo(SystemInfo* info) override { next_.GetNativeSystemInfo(info); }
  UINT GetWindowsDirectoryW(char16_t* buffer, UINT bufferChars) override {
    return next_.GetWindowsDirectoryW(buffer, bufferChars);
  }
  UINT GetSystemDirectoryW(char16_t* buffer, UINT bufferChars) override {
    return next_.GetSystemDirectoryW(buffer, bufferChars);
  }
  // Read here even in a decorated run, so a folder compared with it is compared with the real
  // Windows folder.
  UINT GetSystemWindowsDirectoryW(char16_t* buffer, UINT bufferChars) override {
    return next_.GetSystemWindowsDirectoryW(buffer, bufferChars);
  }
  UINT GetSystemWow64DirectoryW(char16_t* buffer, UINT bufferChars) override {
    return next_.GetSystemWow64DirectoryW(buffer, bufferChars);
  }
  // Path queries and expansion only return strings; they create nothing.
  DWORD GetTempPathW(DWORD bufferChars, char16_t* buffer) override {
    return next_.GetTempPathW(bufferChars, buffer);
  }
  DWORD ExpandEnvironmentStringsW(const char16_t* text, char16_t* buffer,
                                  DWORD bufferChars) override {
    return next_.ExpandEnvironmentStringsW(text, buffer, bufferChars);
  }
  // Clock reads and time conversions; Sleep only pauses this thread.
  DWORD GetTickCount() override { return next_.GetTickCount(); }
  void GetSystemTimeAsFileTime(FileTime* time) override { next_.GetSystemTimeAsFileTime(time); }
  BOOL FileTimeToLocalFileTime(const FileTime* utc, FileTime* local) override {
    return next_.FileTimeToLocalFileTime(utc, local);
  }
  BOOL FileTimeToSystemTime(const FileTime* time, SystemTime* fields) override {
    return next_.FileTimeToSystemTime(time, fields);
  }
  void Sleep(DWORD milliseconds) override { next_.Sleep(milliseconds); }
  // A new identifier made in memory; its text form goes into the caller's string.
  LONG UuidCreate(Guid* uuid) override { return next_.UuidCreate(uuid); }
  LONG UuidToStringW(const Guid* uuid, std::u16string* text) override {
    return next_.UuidToStringW(uuid, text);
  }
  // COM start and stop, forwarded as a pair to the same backend.
  HRESULT CoInitialize() override { return next_.CoInitialize(); }
  void CoUninitialize() override { next_.CoUninitialize(); }
  // The token opened here, and the privileges adjusted in it, belong to this process alone.
  BOOL OpenProcessToken(DWORD access, HANDLE* token) override {
    return next_.OpenProcessToken(access, token);
  }
  BOOL LookupPrivilegeValueW(const char16_t* system, const char16_t* name, Luid* luid) override {
    return next_.LookupPrivilegeValueW(system, name, luid);
  }
  BOOL AdjustTokenPrivileges(HANDLE token, const Luid& privilege, DWORD attributes) override {
    return next_.AdjustTokenPrivileges(token, privilege, attributes);
  }
  // Account names are read; nothing is written.
  BOOL GetUserNameW(char16_t* buffer, DWORD* chars) override {
    return next_.GetUserNameW(buffer, chars);
  }
  BOOL GetTokenInformation(HANDLE token, int infoClass, void* buffer, DWORD size,
                           DWORD* returned) override {
    return next_.GetTokenInformation(token, infoClass, buffer, size, returned);
  }
  BOOL LookupAccountSidW(const char16_t* system, const void* sid, char16_t* name, DWORD* nameChars,
                         char16_t* domain, DWORD* domainChars) override {
    return next_.LookupAccountSidW(system, sid, name, nameChars, domain, domainChars);
  }
  // Memory figures, read only.
  void GlobalMemoryStatus(MemoryStatus* status) override { next_.GlobalMemoryStatus(status); }
  // Waits on a handle and reads a process's exit code; starting the process was CreateProcessW,
  // which the decorator decides.
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    return next_.WaitForSingleObject(handle, milliseconds);
  }
  BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) override {
    return next_.GetExitCodeProcess(process, exitCode);
  }
  BOOL AllowSetForegroundWindow(DWORD processId) override {
    return next_.AllowSetForegroundWindow(processId);
  }
  // The current directory belongs to this process.
  DWORD GetCurrentDirectoryW(DWORD bufferChars, char16_t* buffer) override {
    return next_.GetCurrentDirectoryW(bufferChars, buffer);
  }
  BOOL SetCurrentDirectoryW(const char16_t* path) override {
    return next_.SetCurrentDirectoryW(path);
  }
  // Reads which session a process runs in.
  DWORD GetCurrentProcessId() override { return next_.GetCurrentProcessId(); }
  BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId) override {
    return next_.ProcessIdToSessionId(processId, sessionId);
  }
  // OLE start and stop, paired like COM.
  HRESULT OleInitialize() override { return next_.OleInitialize(); }
  void OleUninitialize() override { next_.OleUninitialize(); }
  // Builds an access list in memory this process owns, which LocalFree below releases.
  DWORD SetEntriesInAclW(DWORD count, const ExplicitAccess* entries, void** acl) override {
    return next_.SetEntriesInAclW(count, entries, acl);
  }
  // Reads an object's security; the descriptor it allocates is released with LocalFree, so both
  // calls reach the same backend.
  DWORD GetNamedSecurityInfoW(const char16_t* name, int objectType, DWORD information,
                              const void** owner, const void** group, const void** dacl,
                              const void** sacl, void** descriptor) override {
    return next_.GetNamedSecurityInfoW(name, objectType, information, owner, group, dacl, sacl,
                                       descriptor);
  }
  void LocalFree(void* memory) override { next_.LocalFree(memory); }
  // Well-known SIDs and security descriptors are built in the caller's buffers; applying them to a
  // named object is SetNamedSecurityInfoW, which is left to the decorator.
  BOOL CreateWellKnownSid(int type, void* sid, DWORD* size) override {
    return next_.CreateWellKnownSid(type, sid, size);
  }
  BOOL InitializeSecurityDescriptor(void* descriptor, DWORD revision) override {
    return next_.InitializeSecurityDescriptor(descriptor, revision);
  }
  BOOL SetSecurityDescriptorOwner(void* descriptor, const void* owner, BOOL defaulted) override {
    return next_.SetSecurityDescriptorOwner(descriptor, owner, defaulted);
  }
  BOOL SetSecurityDescriptorGroup(void* descriptor, const void* group, BOOL defaulted) override {
    return next_.SetSecurityDescriptorGroup(descriptor, group, defaulted);
  }
  BOOL SetSecurityDescriptorDacl(void* descriptor, BOOL present, const void* acl,
                                 BOOL defaulted) override {
    return next_.SetSecurityDescriptorDacl(descriptor, present, acl, defaulted);
  }
  // Sets COM security for this process only.
  HRESULT CoInitializeSecurity(const void* descriptor, DWORD authenticationLevel,
                               DWORD impersonationLevel, DWORD capabilities) override {
    return next_.CoInitializeSecurity(descriptor, authenticationLevel, impersonationLevel,
                                      capabilities);
  }

 protected:
  // Protected, for the decorator's own calls on the wrapped system.
  System& next_;
};

// The manager and services opened, queried and closed. Left to the decorator: CreateServiceW,
// StartServiceW, ControlService, DeleteService.
class ForwardingServices : public Services {
 public:
  // A reference to the wrapped service manager, which must outlive this one.
  explicit ForwardingServices(Services& next) : next_(next) {}

  // Opening the manager or a service is forwarded with whatever access is asked for; only control
  // and deletion change a service.
  SC_HANDLE OpenSCManagerW(const char16_t* machine, const char16_t* database,
                           DWORD access) override {
    return next_.OpenSCManagerW(machine, database, access);
  }
  SC_HANDLE OpenServiceW(SC_HANDLE manager, const char16_t* name, DWORD access) override {
    return next_.OpenServiceW(manager, name, access);
  }
  // Reads the service's current state from the live service manager.
  BOOL QueryServiceStatus(SC_HANDLE service, ServiceStatus* status) override {
    return next_.QueryServiceStatus(service, status);
  }
  // Closes handles of the next backend, which opened them.
  BOOL CloseServiceHandle(SC_HANDLE handle) override { return next_.CloseServiceHandle(handle); }

 protected:
  // Protected, so that the decorator can forward the changing calls it allows.
  Services& next_;
};

// The program's own windows, boxes, dialog and folder picker; other programs' windows found.
// Left to the decorator: PostMessageW (a message to another program's window).
class ForwardingWindows : public Windows {
 public:
  // A reference to the wrapped windows backend, which must outlive this one.
  explicit ForwardingWindows(Windows& next) : next_(next) {}

  // Boxes are really shown, so a question still reaches the user under a decorator.
  int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type) override {
    return next_.MessageBoxW(owner, text, caption, type);
  }
  HWND GetDlgItem(HWND dialog, int id) override { return next_.GetDlgItem(dialog, id); }
  int GetWindowTextW(HWND window, char16_t* buffer, int bufferChars) override {
    return next_.GetWindowTextW(window, buffer, bufferChars);
  }
  BOOL SetWindowTextW(HWND window, const char16_t* text) override {
    return next_.SetWindowTextW(window, text);
  }
  LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    return next_.SendMessageW(window, message, wParam, lParam);
  }
  // A modal dialog of the program's own, ended by the forwarded EndDialog.
  INT_PTR DialogBoxParamW(HMODULE instance, const char16_t* templateName, HWND owner,
                          DialogProc procedure, LPARAM parameter) override {
    return next_.DialogBoxParamW(instance, templateName, owner, procedure, parameter);
  }
  BOOL EndDialog(HWND dialog, INT_PTR result) override { return next_.EndDialog(dialog, result); }
  BOOL EnableWindow(HWND window, BOOL enable) override {
    return next_.EnableWindow(window, enable);
  }
  HICON LoadIconW(HMODULE instance, const char16_t* name) override {
    return next_.LoadIconW(instance, name);
  }
  HCURSOR LoadCursorW(HMODULE instance, const char16_t* name) override {
    return next_.LoadCursorW(instance, name);
  }
  HCURSOR SetCursor(HCURSOR cursor) override { return next_.SetCursor(cursor); }
  // The item list it returns is turned into a path below and freed with CoTaskMemFree, all in the
  // same backend.
  void* SHBrowseForFolderW(HWND owner, const char16_t* title, UINT flags, BrowseCallback callback,
                           LPARAM data, char16_t* displayName) override {
    return next_.SHBrowseForFolderW(owner, title, flags, callback, data, displayName);
  }
  BOOL SHGetPathFromIDListW(const void* item, char16_t* path) override {
    return next_.SHGetPathFromIDListW(item, path);
  }
  void CoTaskMemFree(void* memory) override { next_.CoTaskMemFree(memory); }
  // Only finds a window by class or title; posting to it is a separate call.
  HWND FindWindowW(const char16_t* className, const char16_t* windowName) override {
    return next_.FindWindowW(className, windowName);
  }

 protected:
  // Protected, for the decorator's PostMessageW.
  Windows& next_;
};

// Objects created, queried and released; the network configuration read and its write lock
// taken for the run; WMI connected; automation strings. Left to the decorator: NetCfgApply,
// NetCfgClassSetupDeInstall, WbemServicesDeleteInstance.
class ForwardingComObjects : public ComObjects {
 public:
  // A reference to the wrapped object backend, which must outlive this one.
  explicit ForwardingComObjects(ComObjects& next) : next_(next) {}

  // Objects created here are queried and released through the same backend, so one object's
  // reference count is never split between two backends.
  HRESULT CoCreateInstance(const Guid& clsid, DWORD context, const Guid& iid,
                           ComObject* object) override {
    return next_.CoCreateInstance(clsid, context, iid, object);
  }
  HRESULT QueryInterface(ComObject object, const Guid& iid, ComObject* result) override {
    return next_.QueryInterface(object, iid, result);
  }
  DWORD Release(ComObject object) override { return next_.Release(object); }
  // Initialization and uninitialization of the network configuration, forwarded as a pair.
  HRESULT NetCfgInitialize(ComObject netCfg) override { return next_.NetCfgInitialize(netCfg); }
  HRESULT NetCfgUninitialize(ComObject netCfg) override { return next_.NetCfgUninitialize(netCfg); }
  HRESULT NetCfgFindComponent(ComObject netCfg, const char16_t* componentId,
                              ComObject* component) override {
    return next_.NetCfgFindComponent(netCfg, componentId, component);
  }
  HRESULT NetCfgQueryNetCfgClass(ComObject netCfg, const Guid& classGuid, const Guid& iid,
                                 ComObject* netCfgClass) override {
    return next_.NetCfgQueryNetCfgClass(netCfg, classGuid, iid, netCfgClass);
  }
  // Takes the write lock, waiting at most timeoutMs; when the lock can't be had, holder receives
  // the description of whoever holds it.
  HRESULT NetCfgLockAcquireWriteLock(ComObject lock, DWORD timeoutMs,
                                     const char16_t* clientDescription,
                                     char16_t** holder) override {
    return next_.NetCfgLockAcquireWriteLock(lock, timeoutMs, clientDescription, holder);
  }
  HRESULT NetCfgLockReleaseWriteLock(ComObject lock) override {
    return next_.NetCfgLockReleaseWriteLock(lock);
  }
  // Reads a component's class.
  HRESULT NetCfgComponentGetClassGuid(ComObject component, Guid* classGuid) override {
    return next_.NetCfgComponentGetClassGuid(component, classGuid);
  }
  // Connects to a WMI namespace; deleting an instance through it is left to the decorator.
  HRESULT WbemLocatorConnectServer(ComObject locator, BSTR networkResource, BSTR user,
                                   BSTR password, BSTR locale, LONG securityFlags, BSTR authority,
                                   ComObject context, ComObject* services) override {
    return next_.WbemLocatorConnectServer(locator, networkResource, user, password, locale,
                                          securityFlags, authority, context, services);
  }
  // Automation strings are allocated and freed as a pair in one backend.
  BSTR SysAllocString(const char16_t* text) override { return next_.SysAllocString(text); }
  void SysFreeString(BSTR text) override { next_.SysFreeString(text); }
  // Formats a GUID into the caller's buffer.
  int StringFromGUID2(const Guid& guid, char16_t* buffer, int bufferChars) override {
    return next_.StringFromGUID2(guid, buffer, bufferChars);
  }

 protected:
  // Protected, for the decorator's apply, deinstall and delete calls.
  ComObjects& next_;
};

}  // namespace zp
