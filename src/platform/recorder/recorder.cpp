// The change recorder of a preview: each facet forwards what changes nothing (its forwarding
// base) and records each change instead of making it.
#include "platform/recorder/recorder.h"

#include <array>
#include <csetjmp>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "platform/constants.h"
#include "platform/forwarding.h"
#include "setup/paths.h"

namespace zp {

using Kind = RecordedChange::Kind;

// What the wrappers share: the backend they wrap, the record, and the stand-in handles they hand
// out for what a change would have created (addresses of `slots`, which no backend hands out).
struct ChangeRecorder::State {
  // The copy of the wrapped platform is the way through to the real backends; the recording facets
  // below pass their calls on to these and never to each other.
  explicit State(const Platform& wrapped) : real(wrapped) {}
  Platform real;
  std::vector<RecordedChange> changes;
  std::array<char, 256> slots{};
  size_t nextSlot = 0;
  std::unique_ptr<Registry> registry;
  std::unique_ptr<FileSystem> files;
  std::unique_ptr<System> system;
  std::unique_ptr<Windows> windows;
  std::unique_ptr<Services> services;
  std::unique_ptr<ComObjects> com;

  // Appends in call order, so the record lists the changes in the order the previewed code would
  // have made them.
  void Record(Kind kind, std::u16string target, std::u16string detail = {}) {
    changes.push_back({kind, std::move(target), std::move(detail)});
  }
  template <typename Handle>
  Handle NewStandIn() {
    // Running out would take hundreds of created keys, stand-in libraries and processes in one
    // run; the last slot is then shared, which only merges their names.
    void* slot = &slots[nextSlot < slots.size() - 1 ? nextSlot++ : nextSlot];
    return reinterpret_cast<Handle>(slot);
  }
  // GetFileAttributesW leaves the not-found error (2 or 3) a change of the path would report.
  bool Exists(const char16_t* path) {
    return real.files->GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
  }
  // Only a change to something that exists is recorded. A missing path returns FALSE and keeps the
  // not-found error, as the real call would.
  BOOL RecordIfPresent(Kind kind, const char16_t* path, std::u16string detail = {}) {
    if (!Exists(path)) return FALSE;
    Record(kind, Text(path), std::move(detail));
    return TRUE;
  }
  // A null text is recorded as an empty string instead of being dereferenced.
  static std::u16string Text(const char16_t* text) { return text ? text : u""; }
  // Eight uppercase digits, high nibble first; for example 0x80 becomes "0x00000080".
  static std::u16string Hex(DWORD value) {
    std::u16string text = u"0x";
    for (int shift = 28; shift >= 0; shift -= 4) text += u"0123456789ABCDEF"[(value >> shift) & 0xF];
    return text;
  }
};

namespace {

using State = ChangeRecorder::State;

// ---- registry
class RecordingRegistry final : public ForwardingRegistry {
 public:
  // Keys that exist are opened for real so the previewed code reads true data. Only writes and
  // deletions are recorded.
  explicit RecordingRegistry(State& state) : ForwardingRegistry(*state.real.registry), s_(state) {}

  LONG RegOpenKeyExW(HKEY root, const char16_t* subKey, DWORD options, REGSAM sam,
                     HKEY* result) override {
    if (created_.count(root)) return ERROR_FILE_NOT_FOUND;
    LONG opened = next_.RegOpenKeyExW(root, subKey, options, sam, result);
    if (opened == ERROR_SUCCESS) names_[*result] = PathOf(root, subKey);
    return opened;
  }
  LONG RegCreateKeyExW(HKEY root, const char16_t* subKey, const char16_t*, DWORD options,
                       REGSAM sam, HKEY* result, DWORD* disposition) override {
    LONG opened = RegOpenKeyExW(root, subKey, options & REG_OPTION_OPEN_LINK, sam, result);
    if (disposition) *disposition = opened == ERROR_SUCCESS ? REG_OPENED_EXISTING_KEY
                                                            : REG_CREATED_NEW_KEY;
    if (opened == ERROR_SUCCESS) return opened;
    s_.Record(Kind::CreateKey, PathOf(root, subKey), ViewOf(sam));
    *result = s_.NewStandIn<HKEY>();
    created_.insert(*result);
    names_[*result] = PathOf(root, subKey);
    return ERROR_SUCCESS;
  }
  LONG RegCloseKey(HKEY key) override {
    names_.erase(key);
    return created_.erase(key) ? ERROR_SUCCESS : next_.RegCloseKey(key);
  }
  LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD* type, BYTE* data,
                        DWORD* size) override {
    if (created_.count(key)) return ERROR_FILE_NOT_FOUND;
    return next_.RegQueryValueExW(key, name, type, data, size);
  }
  LONG RegSetValueExW(HKEY key, const char16_t* name, DWORD, const BYTE*, DWORD) override {
    s_.Record(Kind::SetValue, PathOf(key, nullptr), State::Text(name));
    return ERROR_SUCCESS;
  }
  LONG RegDeleteKeyW(HKEY root, const char16_t* subKey) override {
    return DeleteKey(root, subKey, 0);
  }
  LONG RegDeleteKeyExW(HKEY root, const char16_t* subKey, REGSAM view) override {
    return DeleteKey(root, subKey, view);
  }
  LONG RegDeleteValueW(HKEY key, const char16_t* name) override {
    LONG found = RegQueryValueExW(key, name, nullptr, nullptr, nullptr);
    if (found == ERROR_SUCCESS) s_.Record(Kind::DeleteValue, PathOf(key, nullptr), State::Text(name));
    return found;
  }
  LONG RegEnumKeyW(HKEY key, DWORD index, char16_t* name, DWORD nameChars) override {
    if (created_.count(key)) return ERROR_NO_MORE_ITEMS;
    return next_.RegEnumKeyW(key, index, name, nameChars);
  }
  LONG RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameChars, DWORD* type,
                     BYTE* data, DWORD* size) override {
    if (created_.count(key)) return ERROR_NO_MORE_ITEMS;
    return next_.RegEnumValueW(key, index, name, nameChars, type, data, size);
  }
  // No existence check: a handle that is open is taken to name a key. An unknown handle records an
  // empty path.
  NTSTATUS NtDeleteKey(HKEY key) override {
    s_.Record(Kind::DeleteKey, PathOf(key, nullptr));
    return STATUS_SUCCESS;
  }
  LONG RegQueryInfoKeyW(HKEY key, DWORD* subKeys, DWORD* maxSubKeyChars) override {
    if (!created_.count(key)) return next_.RegQueryInfoKeyW(key, subKeys, maxSubKeyChars);
    if (subKeys) *subKeys = 0;
    if (maxSubKeyChars) *maxSubKeyChars = 0;
    return ERROR_SUCCESS;
  }
  LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameChars) override {
    if (created_.count(key)) return ERROR_NO_MORE_ITEMS;
    return next_.RegEnumKeyExW(key, index, name, nameChars);
  }
  // The save is recorded with the target file name; no file is written.
  LONG RegSaveKeyW(HKEY key, const char16_t* file) override {
    s_.Record(Kind::SaveKey, PathOf(key, nullptr), State::Text(file));
    return ERROR_SUCCESS;
  }

 private:
  // "HKLM\Software\Ostrel": the root's short name, or the path the handle was opened with.
  std::u16string PathOf(HKEY key, const char16_t* subKey) const {
    // The four predefined roots get short names. Other handles take the path they were opened or
    // created with, or an empty string if unknown. For example, HKLM with "Software\Ostrel" gives
    // "HKLM\Software\Ostrel".
    std::u16string path;
    if (key == HKEY_LOCAL_MACHINE) path = u"HKLM";
    else if (key == HKEY_CURRENT_USER) path = u"HKCU";
    else if (key == HKEY_CLASSES_ROOT) path = u"HKCR";
    else if (key == HKEY_USERS) path = u"HKU";
    else if (auto known = names_.find(key); known != names_.end()) path = known->second;
    if (subKey && *subKey) path.append(u"\\").append(subKey);
    return path;
  }
  // If both view flags are set, the 64-bit view wins. No flag leaves the detail empty.
  static std::u16string ViewOf(REGSAM sam) {
    if (sam & KEY_WOW64_64KEY) return u"64-bit view";
    if (sam & KEY_WOW64_32KEY) return u"32-bit view";
    return {};
  }
  // Finds out whether the key exists by opening it through this class, then closes the probe
  // through this class too. A missing key returns the open's error, such as ERROR_FILE_NOT_FOUND,
  // and records nothing.
  LONG DeleteKey(HKEY root, const char16_t* subKey, REGSAM view) {
    HKEY probe = nullptr;
    LONG found = RegOpenKeyExW(root, subKey, REG_OPTION_OPEN_LINK, KEY_READ | view, &probe);
    if (found != ERROR_SUCCESS) return found;
    RegCloseKey(probe);
    s_.Record(Kind::DeleteKey, PathOf(root, subKey), ViewOf(view));
    return ERROR_SUCCESS;
  }

  State& s_;
  std::map<HKEY, std::u16string> names_;
  std::set<HKEY> created_;  // stand-ins for keys a create would have made: empty, reads fail
};

// ---- files
class RecordingFiles final : public ForwardingFileSystem {
 public:
  explicit RecordingFiles(State& state) : ForwardingFileSystem(*state.real.files), s_(state) {}

  BOOL SetFileAttributesW(const char16_t* path, DWORD attributes) override {
    return s_.RecordIfPresent(Kind::SetAttributes, path, State::Hex(attributes));
  }
  BOOL DeleteFileW(const char16_t* path) override {
    return s_.RecordIfPresent(Kind::DeleteFile, path);
  }
  // Recorded and reported as made even when the folder already exists.
  BOOL CreateDirectoryW(const char16_t* path) override {
    s_.Record(Kind::CreateFolder, State::Text(path));
    return TRUE;
  }
  BOOL CreateDirectoryWithSecurityW(const char16_t* path, const void*) override {
    s_.Record(Kind::CreateFolder, State::Text(path));
    return TRUE;
  }
  BOOL RemoveDirectoryW(const char16_t* path) override {
    return s_.RecordIfPresent(Kind::RemoveFolder, path);
  }
  // No reboot flag records a move. With the flag, a destination records a move at restart and a
  // null destination records a deletion at restart. The source must exist either way.
  BOOL MoveFileExW(const char16_t* from, const char16_t* to, DWORD flags) override {
    const bool atRestart = (flags & MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
    const Kind kind = !atRestart ? Kind::MoveFile : to ? Kind::MoveAtRestart : Kind::DeleteAtRestart;
    return s_.RecordIfPresent(kind, from, State::Text(to));
  }
  BOOL CopyFileW(const char16_t* from, const char16_t* to, BOOL) override {
    return s_.RecordIfPresent(Kind::CopyFile, from, State::Text(to));
  }
  // The value written is ignored. "[Setup]" with key "Path" records "[Setup] Path", and a null key
  // records only "[Setup]". The file must exist.
  BOOL WritePrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t*,
                                  const char16_t* file) override {
    std::u16string entry = u"[" + State::Text(section) + u"]";
    if (key) entry.append(u" ").append(key);
    return s_.RecordIfPresent(Kind::WriteProfile, file, entry);
  }
  HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD share, DWORD creation,
                     DWORD flags) override {
    const std::u16string name = State::Text(path);
    const bool device = name.rfind(u"\\\\.\\", 0) == 0;
    // Any creation disposition other than OPEN_EXISTING could create or truncate, so it counts as
    // a write, just as GENERIC_WRITE does.
    if (!device && ((access & GENERIC_WRITE) || creation != OPEN_EXISTING)) {
      // A file opened to be written: recorded, and opened for reading when it is there.
      if (!s_.RecordIfPresent(Kind::WriteFile, path)) return INVALID_HANDLE_VALUE;
      access = GENERIC_READ;
      creation = OPEN_EXISTING;
    }
    HANDLE handle = next_.CreateFileW(path, access, share, creation, flags);
    // Every handle opened here is mapped to its path, not only device handles. DeviceIoControl and
    // CloseHandle rely on this map.
    if (handle != INVALID_HANDLE_VALUE) devices_[handle] = name;
    return handle;
  }
  BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inBytes, void* out,
                       DWORD outBytes, DWORD* returned) override {
    // A control that sends no input bytes is taken to only read, so it is passed through.
    if (inBytes == 0)
      return next_.DeviceIoControl(device, code, in, inBytes, out, outBytes, returned);
    // A control that hands the driver data may change what the driver does.
    s_.Record(Kind::ControlDevice, devices_[device], State::Hex(code));
    // The output buffer is left untouched; callers see zero bytes returned and success.
    if (returned) *returned = 0;
    return TRUE;
  }
  BOOL CloseHandle(HANDLE handle) override {
    devices_.erase(handle);
    native_.erase(handle);
    return standInHandles.erase(handle) ? TRUE : next_.CloseHandle(handle);
  }
  NTSTATUS NtOpenFile(HANDLE* file, DWORD access, HANDLE root, const char16_t* name, DWORD share,
                      DWORD openOptions) override {
    // The file is opened for real. The mapping below only keeps a readable path for later
    // set-information calls.
    NTSTATUS status = next_.NtOpenFile(file, access, root, name, share, openOptions);
    if (status == STATUS_SUCCESS) {
      std::u16string path = State::Text(name);
      if (root != nullptr) {
        // Below a drive root the folder's path already ends with its backslash.
        const std::u16string& folder = native_[root];
        path = folder + (!folder.empty() && folder.back() == u'\\' ? u"" : u"\\") + path;
      } else if (path.rfind(u"\\??\\", 0) == 0) {
        path.erase(0, 4);
      }
      native_[*file] = path;
    }
    return status;
  }
  // A deletion through a handle is recorded as the deletion of the file or folder it names.
  NTSTATUS NtSetInformationFile(HANDLE file, const void* info, DWORD bytes,
                                DWORD infoClass) override {
    // A handle not opened through NtOpenFile records an empty path.
    const std::u16string& path = native_[file];
    if (infoClass == FileBasicInformation && bytes >= sizeof(FileBasicInfo)) {
      DWORD attributes = static_cast<const FileBasicInfo*>(info)->attributes;
      // Setting basic information never reaches the backend. A zero attributes field is not
      // recorded, and the times in the structure are never recorded.
      if (attributes != 0) s_.Record(Kind::SetAttributes, path, State::Hex(attributes));
      return STATUS_SUCCESS;
    }
    if (infoClass == FileDispositionInformation && bytes >= sizeof(FileDispositionInfo)) {
      if (static_cast<const FileDispositionInfo*>(info)->deleteFile == 0) return STATUS_SUCCESS;
      FileBasicInfo basic;
      // The handle's own attributes decide whether the record reads as a folder removal or a file
      // deletion. If that query fails, it counts as a file.
      bool folder = next_.NtQueryInformationFile(file, &basic, sizeof(basic),
                                                 FileBasicInformation) == STATUS_SUCCESS &&
                    (basic.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      s_.Record(folder ? Kind::RemoveFolder : Kind::DeleteFile, path);
      return STATUS_SUCCESS;
    }
    // Every other information class is passed through unchanged.
    return next_.NtSetInformationFile(file, info, bytes, infoClass);
  }
  // The path is answered without making the folder; a folder the call would make is recorded.
  BOOL SHGetSpecialFolderPathW(char16_t* path, int csidl, BOOL create) override {
    // The backend is always asked with create set to FALSE, so the lookup itself makes nothing.
    if (!next_.SHGetSpecialFolderPathW(path, csidl, FALSE)) return FALSE;
    if (create && !s_.Exists(path)) s_.Record(Kind::CreateFolder, State::Text(path));
    return TRUE;
  }

  int _wopen(const char16_t* path, int flags, int mode) override {
    constexpr int kWriting = CRT_O_WRONLY | CRT_O_RDWR | CRT_O_APPEND | CRT_O_CREAT | CRT_O_TRUNC;
    // A write-open of a missing file without CRT_O_CREAT fails for real, creating nothing.
    if (!(flags & kWriting) || (!s_.Exists(path) && !(flags & CRT_O_CREAT)))
      return next_._wopen(path, flags, mode);
    s_.Record(Kind::WriteFile, State::Text(path));
    // An existing file is read as it is; a new one is a stand-in that reads as empty.
    if (s_.Exists(path)) {
      // The existing file is opened read-only: every write flag and CRT_O_EXCL are cleared before
      // CRT_O_RDONLY is added.
      int fd = next_._wopen(path, (flags & ~(kWriting | CRT_O_EXCL)) | CRT_O_RDONLY, mode);
      if (fd >= 0) mutedFds_.insert(fd);
      return fd;
    }
    int fd = kStandInFd + nextFd_++;
    standInFds_.insert(fd);
    return fd;
  }
  int _read(int fd, void* buffer, unsigned count) override {
    return standInFds_.count(fd) ? 0 : next_._read(fd, buffer, count);
  }
  int _write(int fd, const void* buffer, unsigned count) override {
    // Dropped writes report every byte as written, so the caller goes on as if it succeeded.
    if (standInFds_.count(fd) || mutedFds_.count(fd)) return static_cast<int>(count);
    return next_._write(fd, buffer, count);
  }
  long _lseek(int fd, long offset, int origin) override {
    return standInFds_.count(fd) ? 0 : next_._lseek(fd, offset, origin);
  }
  int _commit(int fd) override {
    return standInFds_.count(fd) || mutedFds_.count(fd) ? 0 : next_._commit(fd);
  }
  int _close(int fd) override {
    mutedFds_.erase(fd);
    return standInFds_.erase(fd) ? 0 : next_._close(fd);
  }

  // The package is looked for in the Inf folder under the real Windows directory. For example,
  // "oem12.inf" is checked as "<windows>\Inf\oem12.inf", and a missing package returns FALSE
  // without recording.
  BOOL SetupUninstallOEMInfW(const char16_t* infFileName, DWORD) override {
    char16_t windows[260] = {};
    s_.real.system->GetWindowsDirectoryW(windows, 260);
    const std::u16string inf = std::u16string(windows) + u"\\Inf\\" + State::Text(infFileName);
    if (!s_.Exists(inf.c_str())) return FALSE;
    s_.Record(Kind::UninstallDriverPackage, State::Text(infFileName));
    return TRUE;
  }

  CrtStream* _wfopen(const char16_t* path, const char16_t* mode) override {
    const std::u16string how = State::Text(mode);
    if (how.find_first_of(u"wa+") == std::u16string::npos) return next_._wfopen(path, mode);
    s_.Record(Kind::WriteFile, State::Text(path));
    CrtStream* stream = s_.NewStandIn<CrtStream*>();
    standInStreams_.insert(stream);
    return stream;
  }
  char16_t* fgetws(char16_t* buffer, int count, CrtStream* stream) override {
    return standInStreams_.count(stream) ? nullptr : next_.fgetws(buffer, count, stream);
  }
  int fputws(const char16_t* text, CrtStream* stream) override {
    return standInStreams_.count(stream) ? 0 : next_.fputws(text, stream);
  }
  int ferror(CrtStream* stream) override {
    return standInStreams_.count(stream) ? 0 : next_.ferror(stream);
  }
  int fclose(CrtStream* stream) override {
    return standInStreams_.erase(stream) ? 0 : next_.fclose(stream);
  }

  // Stand-ins of started processes, closed through CloseHandle (filled by RecordingSystem).
  std::set<HANDLE> standInHandles;

 private:
  // Far enough from real descriptors that the maps in this class can't mistake one kind for the
  // other.
  static constexpr int kStandInFd = 0x40000000;  // far above any descriptor the library hands out
  State& s_;
  std::map<HANDLE, std::u16string> devices_;
  std::map<HANDLE, std::u16string> native_;  // the path each native handle was opened on
  // Their reads go to the real file; writes and commits are answered without reaching it.
  std::set<int> mutedFds_;     // existing files opened to be written: their writes are dropped
  std::set<int> standInFds_;   // files a create would have made
  int nextFd_ = 0;
  std::set<CrtStream*> standInStreams_;
};

// ---- system: the products' components are stand-ins, their calls are caught
class RecordingSystem;
RecordingSystem* g_guarding = nullptr;  // the recorder whose CallGuarded runs now
constexpr int kEntryPoints = 64;
template <int N>
void StandInEntryPoint();

// Builds one function per index 0..63. Each instantiation has its own address and knows its own
// index N, so the address handed out tells which entry point was called.
template <int... N>
constexpr std::array<void (*)(), kEntryPoints> EntryPoints(std::integer_sequence<int, N...>) {
  return {&StandInEntryPoint<N>...};
}

class RecordingSystem final : public ForwardingSystem {
 public:
  RecordingSystem(State& state, RecordingFiles& files)
      : ForwardingSystem(*state.real.system), s_(state), files_(files) {}

  // The guarded call runs the caller's own code; the product's entry point it reaches is a
  // stand-in that records the call and jumps back here, whatever its calling convention. The
  // caller's result keeps the value it started with.
  bool CallGuarded(void (*function)(void*), void* context, DWORD* exceptionCode) override {
    std::jmp_buf jump;
    // The previous jump target and guard are saved and restored, so a guarded call nested inside
    // another one returns to its own frame.
    std::jmp_buf* outer = jump_;
    RecordingSystem* outerGuard = g_guarding;
    jump_ = &jump;
    g_guarding = this;
    if (setjmp(jump) == 0) function(context);
    jump_ = outer;
    g_guarding = outerGuard;
    if (exceptionCode) *exceptionCode = 0;
    return true;
  }
  [[noreturn]] void Reached(int entryPoint) {
    // The record names the entry point by the "file!export" text it was looked up with.
    s_.Record(Kind::CallExport, entryNames_[entryPoint]);
    if (jump_ == nullptr) std::abort();  // the products' code is only ever called guarded
    std::longjmp(*jump_, 1);
  }

  HMODULE LoadLibraryW(const char16_t* path) override { return Load(path, 0, false); }
  HMODULE LoadLibraryExW(const char16_t* path, DWORD flags) override {
    return Load(path, flags, true);
  }
  BOOL FreeLibrary(HMODULE module) override {
    return modules_.erase(module) ? TRUE : next_.FreeLibrary(module);
  }
  const void* GetProcAddress(HMODULE module, const char* name) override {
    auto library = modules_.find(module);
    if (library == modules_.end()) return next_.GetProcAddress(module, name);
    // The name is built from the module's file name and the narrow export name, widened character
    // by character.
    const std::u16string entry = library->second + u"!" + std::u16string(name, name + std::char_traits<char>::length(name));
    size_t index = 0;
    while (index < entryNames_.size() && entryNames_[index] != entry) ++index;
    if (index == entryNames_.size()) {
      // Once all 64 entry points are in use, a new name gets null, which the caller sees as a
      // missing export.
      if (index == kEntryPoints) return nullptr;
      entryNames_.push_back(entry);
    }
    return reinterpret_cast<const void*>(kEntryPointTable[index]);
  }

  BOOL CreateProcessW(const char16_t* commandLine, DWORD, ProcessInfo* info) override {
    s_.Record(Kind::RunProgram, State::Text(commandLine));
    *info = ProcessInfo{};
    info->process = s_.NewStandIn<HANDLE>();
    info->thread = s_.NewStandIn<HANDLE>();
    files_.standInHandles.insert({info->process, info->thread});
    return TRUE;
  }
  DWORD ResumeThread(HANDLE thread) override {
    // This reports a previous suspend count of 1, as for a thread created suspended.
    return files_.standInHandles.count(thread) ? 1 : next_.ResumeThread(thread);
  }
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    return files_.standInHandles.count(handle) ? WAIT_OBJECT_0
                                               : next_.WaitForSingleObject(handle, milliseconds);
  }
  BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) override {
    if (!files_.standInHandles.count(process)) return next_.GetExitCodeProcess(process, exitCode);
    *exitCode = 0;
    return TRUE;
  }
  DWORD SetNamedSecurityInfoW(const char16_t* name, int, DWORD, const void*, const void*,
                              const void*, const void*) override {
    s_.Record(Kind::SetSecurity, State::Text(name));
    return ERROR_SUCCESS;
  }
  BOOL ExitWindowsEx(UINT, DWORD) override { return Shutdown(u"ExitWindowsEx"); }
  // Every shutdown call is recorded by its API name, and none of their arguments are recorded.
  BOOL InitiateSystemShutdownW(const char16_t*, const char16_t*, DWORD, BOOL, BOOL) override {
    return Shutdown(u"InitiateSystemShutdownW");
  }
  BOOL InitiateSystemShutdownExW(const char16_t*, const char16_t*, DWORD, BOOL, BOOL,
                                 DWORD) override {
    return Shutdown(u"InitiateSystemShutdownExW");
  }

 private:
  static constexpr std::array<void (*)(), kEntryPoints> kEntryPointTable =
      EntryPoints(std::make_integer_sequence<int, kEntryPoints>{});

  // A system library: named without a folder, or a file of the system folder itself.
  bool IsSystemLibrary(const std::u16string& path) {
    // A bare name counts as a system library unless it has a drive colon, so "kernel32.dll" passes
    // and "C:x.dll" does not.
    const size_t slash = path.find_last_of(u"\\/");
    if (slash == std::u16string::npos) return path.find(u':') == std::u16string::npos;
    char16_t system[260] = {};
    const UINT length = next_.GetSystemDirectoryW(system, 260);
    // The last slash must sit right after the system folder, so subfolders don't count. With
    // "C:\Windows\System32", of length 19, the path "C:\WINDOWS\system32\x.dll" matches because
    // the case is ignored.
    return length > 0 && length < 260 && slash == length &&
           UpperCase(path.substr(0, slash)) == UpperCase(std::u16string(system, length));
  }
  HMODULE Load(const char16_t* path, DWORD flags, bool extended) {
    const std::u16string name = State::Text(path);
    if (IsSystemLibrary(name))
      return extended ? next_.LoadLibraryExW(path, flags) : next_.LoadLibraryW(path);
    if (!s_.Exists(path)) {
      next_.SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    s_.Record(Kind::LoadLibrary, name);
    HMODULE module = s_.NewStandIn<HMODULE>();
    // The text after the last \, / or : is kept. With no separator, npos + 1 wraps to 0 and the
    // whole name is kept.
    modules_[module] = name.substr(name.find_last_of(u"\\/:") + 1);
    return module;
  }
  BOOL Shutdown(const char16_t* call) {
    s_.Record(Kind::Shutdown, call);
    return TRUE;
  }

  State& s_;
  RecordingFiles& files_;
  std::map<HMODULE, std::u16string> modules_;  // stand-in modules: the DLL's file name
  std::vector<std::u16string> entryNames_;     // "Install.dll!_instSQL@28" by entry point
  std::jmp_buf* jump_ = nullptr;
};

template <int N>
void StandInEntryPoint() {
  // An entry point reached outside CallGuarded has no frame to return to.
  if (g_guarding == nullptr) std::abort();
  g_guarding->Reached(N);
}

// ---- services
class RecordingServices final : public ForwardingServices {
 public:
  explicit RecordingServices(State& state) : ForwardingServices(*state.real.services), s_(state) {}

  SC_HANDLE OpenServiceW(SC_HANDLE manager, const char16_t* name, DWORD access) override {
    // Real services are opened for real, so their names can label later records.
    SC_HANDLE service = next_.OpenServiceW(manager, name, access);
    if (service) names_[service] = State::Text(name);
    return service;
  }
  SC_HANDLE CreateServiceW(SC_HANDLE, const char16_t* name, const char16_t*, DWORD, DWORD, DWORD,
                           DWORD, const char16_t* binaryPath) override {
    // No handle to hand out for a service that does not exist.
    s_.Record(Kind::CreateService, State::Text(name), State::Text(binaryPath));
    // Callers see the create fail with this error, so they never use a handle for the service that
    // was not made.
    s_.real.system->SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
  }
  BOOL StartServiceW(SC_HANDLE service) override {
    // A handle not opened through OpenServiceW records an empty name.
    s_.Record(Kind::StartService, names_[service]);
    return TRUE;
  }
  BOOL ControlService(SC_HANDLE service, DWORD control, ServiceStatus* status) override {
    // A stop is recorded without detail; any other control code is recorded in hex as a control of
    // the service.
    s_.Record(control == SERVICE_CONTROL_STOP ? Kind::StopService : Kind::ControlDevice,
              names_[service], control == SERVICE_CONTROL_STOP ? u"" : State::Hex(control));
    // The service is left running as it was. The caller gets its real status, not the one the
    // control would have produced.
    return next_.QueryServiceStatus(service, status);
  }
  BOOL DeleteService(SC_HANDLE service) override {
    s_.Record(Kind::DeleteService, names_[service]);
    return TRUE;
  }
  BOOL CloseServiceHandle(SC_HANDLE handle) override {
    names_.erase(handle);
    return next_.CloseServiceHandle(handle);
  }

 private:
  State& s_;
  std::map<SC_HANDLE, std::u16string> names_;
};

// ---- windows: the program's own windows and boxes are real; other programs are left alone
class RecordingWindows final : public ForwardingWindows {
 public:
  explicit RecordingWindows(State& state) : ForwardingWindows(*state.real.windows), s_(state) {}

  HWND FindWindowW(const char16_t* className, const char16_t* windowName) override {
    // A window found by class or title is one of another program's windows. It is named by the
    // class when one is given, otherwise by the title.
    HWND window = next_.FindWindowW(className, windowName);
    if (window) names_[window] = State::Text(className ? className : windowName);
    return window;
  }
  BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    // Windows not found through FindWindowW, such as the program's own, get their messages for
    // real.
    if (!names_.count(window)) return next_.PostMessageW(window, message, wParam, lParam);
    s_.Record(Kind::PostMessage, names_[window], State::Hex(message));
    return TRUE;
  }

 private:
  State& s_;
  std::map<HWND, std::u16string> names_;  // other programs' windows: the class they were found by
};

// ---- COM: the network configuration is read, its removals recorded; WMI deletions recorded
class RecordingCom final : public ForwardingComObjects {
 public:
  explicit RecordingCom(State& state) : ForwardingComObjects(*state.real.com), s_(state) {}

  HRESULT NetCfgFindComponent(ComObject netCfg, const char16_t* componentId,
                              ComObject* component) override {
    HRESULT hr = next_.NetCfgFindComponent(netCfg, componentId, component);
    // Only components that were really found get a name. A deinstall on any other component
    // records an empty id.
    if (hr == S_OK && *component) components_[*component] = State::Text(componentId);
    return hr;
  }
  HRESULT NetCfgClassSetupDeInstall(ComObject, ComObject component, const OboToken*,
                                    char16_t** references) override {
    s_.Record(Kind::RemoveNetworkComponent, components_[component]);
    // The caller gets no list of references to free.
    if (references) *references = nullptr;
    return S_OK;
  }
  // Nothing was changed, so there is nothing to apply.
  HRESULT NetCfgApply(ComObject) override { return S_OK; }
  HRESULT WbemServicesDeleteInstance(ComObject, BSTR objectPath, LONG, ComObject,
                                     ComObject* callResult) override {
    s_.Record(Kind::DeleteWmiInstance, State::Text(objectPath));
    if (callResult) *callResult = nullptr;
    return S_OK;
  }
  DWORD Release(ComObject object) override {
    DWORD left = next_.Release(object);
    // A component's name is kept until its last reference is released.
    if (left == 0) components_.erase(object);
    return left;
  }

 private:
  State& s_;
  std::map<ComObject, std::u16string> components_;  // found components: their ids
};

}  // namespace

ChangeRecorder::ChangeRecorder(const Platform& real) : state_(std::make_unique<State>(real)) {
  // The files facet is made first because the system facet keeps a reference to it. Moving the
  // unique_ptr afterwards leaves the object where it is, so that reference stays valid.
  auto files = std::make_unique<RecordingFiles>(*state_);
  state_->system = std::make_unique<RecordingSystem>(*state_, *files);
  state_->files = std::move(files);
  state_->registry = std::make_unique<RecordingRegistry>(*state_);
  state_->windows = std::make_unique<RecordingWindows>(*state_);
  state_->services = std::make_unique<RecordingServices>(*state_);
  state_->com = std::make_unique<RecordingCom>(*state_);
}

ChangeRecorder::~ChangeRecorder() = default;

// The facets returned point into this recorder and are valid only while it lives.
Platform ChangeRecorder::Facets() const {
  Platform facets;
  facets.registry = state_->registry.get();
  facets.files = state_->files.get();
  facets.system = state_->system.get();
  facets.windows = state_->windows.get();
  // Resources are handed out unwrapped.
  facets.resources = state_->real.resources;  // string tables and dialogs only read
  facets.services = state_->services.get();
  facets.com = state_->com.get();
  return facets;
}

// The record is returned by reference, so it shows the calls made after this as well.
const std::vector<RecordedChange>& ChangeRecorder::Changes() const { return state_->changes; }

void ChangeRecorder::ClearChanges() { state_->changes.clear(); }

}  // namespace zp
