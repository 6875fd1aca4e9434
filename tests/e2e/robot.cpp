/*
 * Starts zorPurge.exe under Wine, answers its message boxes and collects what it left behind. The
 * Windows version comes from ZP_WINDOWS_VERSION: a global object writes it to Wine's
 * HKCU\Software\Wine "Version" value for the process's lifetime, and a cached TestWindows, filled
 * on first use, reports it through ThisWindows. WindowsVersionScope swaps both the cache and the
 * registry value for a scope and then restores them. RunZorPurge points ZP_FIXTURE_RECORD at a
 * fresh call record, runs the program through a Robot with a button script, and then reads the
 * UTF-16 log and the record's lines into a ProgramRun.
 */
#include "robot.h"

#include "dialog_robot.h"

namespace zp::e2e {
namespace {

// The buffer is zero-filled, so a failing call returns an empty string; longer titles are cut to
// 4095 characters.
std::wstring WindowText(HWND window) {
  wchar_t text[4096] = {};
  GetWindowTextW(window, text, 4096);
  return text;
}

// Wine's names of the Windows versions it reports (HKCU\Software\Wine "Version").
struct VersionName {
  const wchar_t* name;
  DWORD major, minor;
};
constexpr VersionName kVersionNames[] = {
    {L"win2k", 5, 0}, {L"winxp", 5, 1},     {L"win2003", 5, 2}, {L"vista", 6, 0},
    {L"win7", 6, 1},  {L"win2008r2", 6, 1}, {L"win8", 6, 2},    {L"win81", 6, 3},
};

std::wstring RequestedVersion() {
  wchar_t name[32] = {};
  DWORD length = GetEnvironmentVariableW(L"ZP_WINDOWS_VERSION", name, 32);
  // A result of 32 or more is the size the call would need, and 0 means unset; both give an empty
  // name, which SetWineVersion treats as Wine's default.
  return length > 0 && length < 32 ? name : L"";
}

// The version every process started from now on sees; empty: Wine's default.
void SetWineVersion(const std::wstring& name) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine", 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  if (name.empty())
    RegDeleteValueW(key, L"Version");
  else
    RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                   static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// The version of the run for the test's lifetime; a test that ended early left its version
// behind, so a test without one also starts from the default.
struct VersionOfTheRun {
  // Runs at static initialisation, before any test, so every process the tests start sees the
  // requested version; the destructor deletes the value at exit.
  VersionOfTheRun() { SetWineVersion(RequestedVersion()); }
  ~VersionOfTheRun() { SetWineVersion({}); }
} g_versionOfTheRun;

// The version of `name` from the table; false for a name it lacks.
bool LookUpVersion(const std::wstring& name, TestWindows* windows) {
  // Names in the table are unique, so at most one entry matches; win7 and win2008r2 both give 6.1.
  for (const VersionName& version : kVersionNames) {
    if (name != version.name) continue;
    windows->name = name;
    windows->major = version.major;
    windows->minor = version.minor;
    return true;
  }
  return false;
}

TestWindows& CurrentWindows() {
  // Filled once, on first use; WindowsVersionScope later overwrites it in place.
  static TestWindows windows = [] {
    TestWindows found;
    BOOL wow64 = FALSE;
    // IsWow64Process reports true only for a 32-bit process on 64-bit Windows; a failed call
    // counts as false.
    found.is64 = IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
    // With no name or an unknown one, name stays empty and the numbers are this process's own.
    if (!LookUpVersion(RequestedVersion(), &found)) {
      // The default, which this test's own process was started with.
      OSVERSIONINFOW info{};
      info.dwOSVersionInfoSize = sizeof info;
      GetVersionExW(&info);
      found.major = info.dwMajorVersion;
      found.minor = info.dwMinorVersion;
    }
    return found;
  }();
  return windows;
}

}  // namespace

const TestWindows& ThisWindows() { return CurrentWindows(); }

WindowsVersionScope::WindowsVersionScope(const std::wstring& name) : saved_(ThisWindows()) {
  // An unknown name leaves the cached numbers as they were but is still written for Wine.
  LookUpVersion(name, &CurrentWindows());
  SetWineVersion(name);
}

WindowsVersionScope::~WindowsVersionScope() {
  CurrentWindows() = saved_;
  // An empty saved name deletes the value again.
  SetWineVersion(saved_.name);
}

std::wstring OwnFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  // Keeps the trailing backslash: C:\t\robot.exe gives C:\t\, so callers append file names
  // directly.
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

std::string ReadFileBytes(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes(GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  // A short read trims the buffer to what was actually read.
  bytes.resize(read);
  return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // An empty string only creates or truncates the file, without calling WriteFile.
  bool done = bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                                          &written, nullptr) &&
                                written == bytes.size());
  CloseHandle(file);
  return done;
}

std::wstring Utf16Text(const std::string& bytes) {
  // An odd final byte is dropped: 7 bytes give 3 characters.
  std::wstring text(bytes.size() / 2, L'\0');
  if (!text.empty()) memcpy(&text[0], bytes.data(), text.size() * 2);
  return text;
}

// Each wchar_t is cut to a char, so only ASCII text comes through unchanged.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

bool Robot::Start(const std::wstring& commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::wstring line = commandLine;
  std::wstring folder = OwnFolder();
  // The program's current directory is the test's own folder.
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &process_) != FALSE;
}

Robot::~Robot() {
  if (process_.hProcess) {
    // A process still running at destruction is ended with exit code 99.
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
      TerminateProcess(process_.hProcess, 99);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
}

bool Robot::AnswerNextBox(int button, int seconds) {
  for (int tick = 0; tick < seconds * 10; ++tick) {
    // Polls in 100 ms steps, so seconds * 10 ticks cover the timeout.
    if (HWND found = FindMessageBox(process_.dwProcessId, 0)) {
      Sleep(200);  // let the box finish drawing before it is pressed
      SeenBox box{WindowText(found), {}, button};
      // 0xFFFF is the identifier of a message box's static text control.
      if (HWND text = GetDlgItem(found, 0xFFFF)) box.text = WindowText(text);
      seen_.push_back(box);
      SendMessageW(found, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(found, button)));
      // Wait until the box is gone, so the next search does not find it again.
      for (int i = 0; i < 100 && IsWindow(found); ++i) Sleep(100);
      return true;
    }
    if (WaitForSingleObject(process_.hProcess, 100) == WAIT_OBJECT_0) return false;
  }
  return false;
}

bool Robot::RunScript(const std::vector<int>& script, int seconds, DWORD* exitCode) {
  // The signed difference keeps the deadline check correct when GetTickCount wraps around.
  const DWORD deadline = GetTickCount() + seconds * 1000u;
  size_t next = 0;
  while (static_cast<LONG>(deadline - GetTickCount()) > 0) {
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process_.hProcess, exitCode);
      return true;
    }
    if (HWND found = FindMessageBox(process_.dwProcessId, 0)) {
      // Buttons are taken from the script in order; once it is used up, No is pressed where the
      // box has it, otherwise OK.
      int button = next < script.size() ? script[next++]
                   : GetDlgItem(found, IDNO) ? IDNO
                                             : IDOK;
      AnswerNextBox(button, 5);
      continue;
    }
    Sleep(100);
  }
  // On timeout the process is ended with exit code 99 and the run counts as not ended.
  TerminateProcess(process_.hProcess, 99);
  return false;
}

bool Robot::WaitForExit(int seconds, DWORD* exitCode) {
  // A process that does not exit in time is ended, and exitCode is left untouched.
  if (WaitForSingleObject(process_.hProcess, seconds * 1000) != WAIT_OBJECT_0) {
    TerminateProcess(process_.hProcess, 99);
    return false;
  }
  GetExitCodeProcess(process_.hProcess, exitCode);
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  // A trailing newline gives no empty final line, and "a\n\nb" gives "a", "", "b"; carriage
  // returns are kept.
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

ProgramRun RunZorPurge(const std::wstring& name, const std::wstring& arguments,
                       const std::vector<int>& script, int seconds) {
  const std::wstring log = OwnFolder() + name + L".log";
  const std::wstring calls = OwnFolder() + name + L"-calls.txt";
  // Deleting the old files first means a run that writes nothing yields an empty log and call
  // list.
  DeleteFileW(log.c_str());
  DeleteFileW(calls.c_str());
  // The child inherits this environment because Start passes no environment of its own.
  SetEnvironmentVariableW(L"ZP_FIXTURE_RECORD", calls.c_str());
  ProgramRun run;
  Robot robot;
  if (robot.Start(L"\"" + OwnFolder() + L"zorPurge.exe\" " + arguments + L" /log \"" + log +
                  L"\""))
    run.ended = robot.RunScript(script, seconds, &run.exitCode);
  // Collected even if the start failed, in which case run.ended stays false.
  run.seen = robot.seen();
  run.log = Utf16Text(ReadFileBytes(log));
  run.calls = Lines(ReadFileBytes(calls));
  return run;
}

}  // namespace zp::e2e
