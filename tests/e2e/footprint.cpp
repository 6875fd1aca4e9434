/*
 * Plants, inspects and removes a test's footprint: a list of items, each a registry key or value,
 * a file, a folder, a line of a text file, an entry of a REG_MULTI_SZ list, a load-order tag or a
 * service, with whether the product under test should remove or keep it. Plant creates the items
 * in list order and stops at the first failure with a description of it. StateOf reads one item
 * back as Absent, Present or Scheduled (a file or folder queued for deletion at restart), and
 * Remnants and NotAbsent compare those states with each item's expectation. CleanUp undoes the
 * items in reverse order. Files planted as held stay open in one shared list until
 * ReleaseHeldFiles or CleanUp closes them.
 */
#include "footprint.h"

#include "robot.h"

#include <algorithm>

namespace zp::e2e {
namespace {

// The key whose PendingFileRenameOperations value PendingDeletions reads.
const wchar_t* kSessionManager = L"System\\CurrentControlSet\\Control\\Session Manager";

// Upper-cases in place with CharUpperBuffW; every case-insensitive comparison in this file goes
// through it.
std::wstring Upper(std::wstring text) {
  CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

// Fills only the fields every kind uses; the other fields keep the Item defaults.
Item Make(Item::Kind kind, Expect expect, std::wstring path) {
  Item item;
  item.kind = kind;
  item.expect = expect;
  item.path = std::move(path);
  return item;
}


// The strings of a REG_MULTI_SZ value; `exists` false when there is no such value.
std::vector<std::wstring> ReadList(const Item& item, bool* exists) {
  std::vector<std::wstring> list;
  *exists = false;
  HKEY key = nullptr;
  if (RegOpenKeyExW(item.root, item.path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return list;
  DWORD size = 0;
  // The first query passes no buffer and only learns the size; `exists` turns true only when the
  // value is there, so a missing key or value gives an empty list with `exists` false.
  if (RegQueryValueExW(key, item.value.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
    *exists = true;
    // Two characters beyond the stored size keep the data terminated even when the stored value
    // lacks its closing nulls.
    std::wstring data(size / sizeof(wchar_t) + 2, L'\0');
    RegQueryValueExW(key, item.value.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&data[0]),
                     &size);
    // Walks string by string and stops at the first empty string or at the stored size:
    // "a\0bc\0\0" is 12 bytes, 6 characters, so i=0 gives "a", i=2 gives "bc", and data[5] is 0.
    for (size_t i = 0; i < size / sizeof(wchar_t) && data[i];) {
      list.push_back(data.c_str() + i);
      i += list.back().size() + 1;
    }
  }
  RegCloseKey(key);
  return list;
}

bool WriteList(const Item& item, const std::vector<std::wstring>& list) {
  std::wstring data;
  // Each entry is followed by a null, and one more null ends the list; an empty list is written as
  // a single null, 2 bytes.
  for (const std::wstring& entry : list) data += entry + L'\0';
  data += L'\0';
  HKEY key = nullptr;
  if (RegCreateKeyExW(item.root, item.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  bool written = RegSetValueExW(key, item.value.c_str(), 0, REG_MULTI_SZ,
                                reinterpret_cast<const BYTE*>(data.data()),
                                static_cast<DWORD>(data.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
  RegCloseKey(key);
  return written;
}

// Membership that ignores letter case, so "A.DLL" is found in a list holding "a.dll".
bool ListHolds(const std::vector<std::wstring>& list, const std::wstring& entry) {
  return std::any_of(list.begin(), list.end(), [&](const std::wstring& e) {
    return Upper(e) == Upper(entry);
  });
}

// The tags of a load-order group's GroupOrderList value (its count, then the tags).
std::vector<DWORD> ReadTags(const std::wstring& group) {
  std::vector<DWORD> tags;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kGroupOrderList, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return tags;
  DWORD size = 0;
  RegQueryValueExW(key, group.c_str(), nullptr, nullptr, nullptr, &size);
  // One DWORD more than the stored size, so a failed size query (size 0) still leaves data[0] to
  // read into.
  std::vector<DWORD> data(size / sizeof(DWORD) + 1);
  if (RegQueryValueExW(key, group.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()),
                       &size) == ERROR_SUCCESS &&
      size >= sizeof(DWORD)) {
    // The stored count is capped by the DWORDs actually read: 12 bytes with a count of 5 give
    // min(5, 3 - 1) = 2 tags.
    const DWORD count = std::min<DWORD>(data[0], size / sizeof(DWORD) - 1);
    tags.assign(data.begin() + 1, data.begin() + 1 + count);
  }
  RegCloseKey(key);
  return tags;
}

bool WriteTags(const std::wstring& group, const std::vector<DWORD>& tags) {
  // Stored as the count followed by the tags, the layout ReadTags expects.
  std::vector<DWORD> data = {static_cast<DWORD>(tags.size())};
  data.insert(data.end(), tags.begin(), tags.end());
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kGroupOrderList, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return false;
  bool written = RegSetValueExW(key, group.c_str(), 0, REG_BINARY,
                                reinterpret_cast<const BYTE*>(data.data()),
                                static_cast<DWORD>(data.size() * sizeof(DWORD))) == ERROR_SUCCESS;
  RegCloseKey(key);
  return written;
}

bool SetServiceTag(const std::wstring& driver, DWORD tag) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kServices + driver).c_str(), 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  bool written = RegSetValueExW(key, L"Tag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&tag),
                                sizeof tag) == ERROR_SUCCESS;
  RegCloseKey(key);
  return written;
}

bool CreateFolders(const std::wstring& folder) {
  // The search starts at index 3 to skip a drive root such as "C:\"; for "C:\A\B" the first prefix
  // is "C:\A", then the whole path once no slash is left.
  for (size_t slash = folder.find(L'\\', 3); ; slash = folder.find(L'\\', slash + 1)) {
    std::wstring part = folder.substr(0, slash);
    // A folder that already exists counts as created, so planting twice succeeds.
    if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
    if (slash == std::wstring::npos) return true;
  }
}

std::wstring Describe(const Item& item) {
  // Any root other than HKLM and HKCU is labelled HKCR.
  const wchar_t* root = item.root == HKEY_LOCAL_MACHINE ? L"HKLM\\"
                        : item.root == HKEY_CURRENT_USER ? L"HKCU\\"
                                                         : L"HKCR\\";
  // The view suffix is used only for keys.
  std::wstring view = item.view == KEY_WOW64_64KEY ? L" (64-bit)"
                      : item.view == KEY_WOW64_32KEY ? L" (32-bit)"
                                                     : L"";
  switch (item.kind) {
    case Item::Key: return L"key " + std::wstring(root) + item.path + view;
    case Item::Value: return L"value " + std::wstring(root) + item.path + L"\\" + item.value;
    case Item::File: return L"file " + item.path;
    case Item::ListEntry:
      return L"entry " + item.data + L" of " + std::wstring(root) + item.path + L"\\" + item.value;
    case Item::Folder: return L"folder " + item.path;
    case Item::Service: return L"service " + item.path;
    case Item::Line: return L"line " + item.data + L" of " + item.path;
    case Item::Tag:
      return L"load-order tag " + std::to_wstring(item.number) + L" of " + item.data +
             L" in group " + item.value;
  }
  // Reached only for a kind the switch does not handle.
  return item.path;
}

// The pending renames of the session manager, as \??\ paths, upper case.
std::vector<std::wstring> PendingDeletions() {
  std::vector<std::wstring> paths;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return paths;
  DWORD size = 0;
  if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size) ==
      ERROR_SUCCESS) {
    std::wstring data(size / sizeof(wchar_t) + 2, L'\0');
    RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr,
                     reinterpret_cast<BYTE*>(&data[0]), &size);
    for (size_t i = 0; i < data.size() && data[i];) {
      std::wstring item = data.c_str() + i;
      i += item.size() + 1;
      std::wstring target = data.c_str() + i;  // the rename's target: empty for a deletion
      i += target.size() + 1;
      if (target.empty()) paths.push_back(Upper(item));
    }
  }
  RegCloseKey(key);
  return paths;
}


// The lines of a text file (CR LF or LF), and the file written back from lines.
std::vector<std::string> ReadLines(const std::wstring& path) {
  std::vector<std::string> lines = Lines(ReadFileBytes(path));
  // Drops the CR each CR LF line keeps, so CR LF and LF files compare alike.
  for (std::string& line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  return lines;
}

bool WriteLines(const std::wstring& path, const std::vector<std::string>& lines) {
  std::string text;
  // Every line, the last included, ends in CR LF, and the file is rewritten whole.
  for (const std::string& line : lines) text += line + "\r\n";
  return WriteFileBytes(path, text);
}

bool SameLine(const std::string& a, const std::wstring& b) {
  // Each byte is widened to the same code unit value before the comparison without case.
  return Upper(std::wstring(a.begin(), a.end())) == Upper(b);
}

// Handles of files planted with `held`, open until ReleaseHeldFiles.
std::vector<HANDLE> g_heldFiles;

bool Scheduled(const std::wstring& path) {
  wchar_t shortPath[MAX_PATH] = {};
  // A restart deletion may name a path in its long or its short form, so both are looked for; when
  // GetShortPathNameW fails (returns 0) only the long form is checked.
  std::vector<std::wstring> forms = {Upper(L"\\??\\" + path)};
  if (GetShortPathNameW(path.c_str(), shortPath, MAX_PATH))
    forms.push_back(Upper(L"\\??\\" + std::wstring(shortPath)));
  std::vector<std::wstring> pending = PendingDeletions();
  return std::any_of(forms.begin(), forms.end(), [&](const std::wstring& form) {
    return std::find(pending.begin(), pending.end(), form) != pending.end();
  });
}

}  // namespace


Item KeyItem(HKEY root, std::wstring path, Expect expect, REGSAM view) {
  Item item = Make(Item::Key, expect, std::move(path));
  item.root = root;
  // `view` holds the KEY_WOW64 flag ORed into every access to this key.
  item.view = view;
  return item;
}

Item ValueItem(HKEY root, std::wstring path, std::wstring name, std::wstring data, Expect expect) {
  Item item = Make(Item::Value, expect, std::move(path));
  item.root = root;
  item.value = std::move(name);
  item.data = std::move(data);
  return item;
}

Item ServiceItem(std::wstring name, std::wstring binary, bool running, Expect expect) {
  Item item = Make(Item::Service, expect, std::move(name));
  item.value = std::move(binary);
  item.running = running;
  return item;
}

Item ListItem(std::wstring path, std::wstring name, std::wstring entry, Expect expect) {
  Item item = Make(Item::ListEntry, expect, std::move(path));
  // List entries are always read and written under HKLM.
  item.root = HKEY_LOCAL_MACHINE;
  item.value = std::move(name);
  item.data = std::move(entry);
  return item;
}

// A folder of the shell as the system reads it ("Common Desktop", "Common Programs").
bool ReadRegText(HKEY root, const std::wstring& path, const wchar_t* name, std::wstring* text,
                 REGSAM view) {
  wchar_t buffer[MAX_PATH + 1] = {};
  // The size passed is one character short of the buffer, so a value that fills it without a
  // terminator still ends in a zero.
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
    return false;
  const bool read = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                                     &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  // `text` is left as it was when the read fails.
  if (read) *text = buffer;
  return read;
}

bool WriteRegText(HKEY root, const std::wstring& path, const wchar_t* name,
                  const std::wstring& text, REGSAM view) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  // The size counts the terminator.
  const bool set = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) ==
                   ERROR_SUCCESS;
  RegCloseKey(key);
  return set;
}

// An empty string when the value cannot be read.
std::wstring ShellFolder(const wchar_t* name) {
  std::wstring folder;
  ReadRegText(HKEY_LOCAL_MACHINE,
              L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", name,
              &folder);
  return folder;
}

Item FileItem(std::wstring path, Expect expect) { return Make(Item::File, expect, std::move(path)); }
Item FolderItem(std::wstring path, Expect expect) {
  return Make(Item::Folder, expect, std::move(path));
}

Item LineItem(std::wstring file, std::wstring line, Expect expect) {
  Item item = Make(Item::Line, expect, std::move(file));
  item.data = std::move(line);
  return item;
}

Item TagItem(std::wstring group, std::wstring driver, DWORD tag, Expect expect) {
  // A tag item names the group in `value`, the driver in `data` and the tag in `number`.
  Item item = Make(Item::Tag, expect, kGroupOrderList);
  item.root = HKEY_LOCAL_MACHINE;
  item.value = std::move(group);
  item.data = std::move(driver);
  item.number = tag;
  return item;
}

std::wstring NativeSystemFolder() {
  // From a 32-bit process on 64-bit Windows, Sysnative reaches the native system32 that the plain
  // name would be redirected away from.
  return WindowsFolder() + (ThisWindows().is64 ? L"\\Sysnative" : L"\\system32");
}

// 0 leaves the default view on 32-bit Windows.
REGSAM NativeView() { return ThisWindows().is64 ? KEY_WOW64_64KEY : 0; }

std::wstring ProgramFilesFolder() {
  // For this 32-bit test the variable names the folder of 32-bit programs on either Windows.
  return EnvironmentFolder(L"ProgramFiles", L"C:\\Program Files");
}

std::wstring WindowsFolder() {
  wchar_t folder[MAX_PATH] = {};
  UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  // GetWindowsDirectoryW returns the size needed when MAX_PATH is too short; that case gives an
  // empty string.
  return std::wstring(folder, length < MAX_PATH ? length : 0);
}


std::wstring EnvironmentFolder(const wchar_t* name, const wchar_t* fallback) {
  wchar_t folder[MAX_PATH] = {};
  DWORD length = GetEnvironmentVariableW(name, folder, MAX_PATH);
  // 0 means no such variable and MAX_PATH or more means the buffer was too short; both give the
  // fallback.
  return length > 0 && length < MAX_PATH ? folder : fallback;
}

namespace {
// Where the emulator runs a 32-bit Wine, the service manager may still be starting (or starting
// again on demand) when a test plants its services: calls fail with RPC_S_SERVER_UNAVAILABLE for
// a while.
template <typename Call>
auto WhileServicesStart(Call call) {
  // Up to 61 calls 500 ms apart, about 30 seconds; a result that converts to true, or any other
  // error, returns at once.
  for (int attempt = 0;; ++attempt) {
    auto result = call();
    if (result || GetLastError() != RPC_S_SERVER_UNAVAILABLE || attempt == 60) return result;
    Sleep(500);
  }
}
}  // namespace

// Items earlier in the list (folders, keys) are planted before later ones that need them; on a
// failure the items already planted stay for CleanUp to remove.
bool Plant(const Footprint& footprint, std::wstring* error) {
  for (const Item& item : footprint.items) {
    bool planted = true;
    switch (item.kind) {
      case Item::Key:
      case Item::Value: {
        HKEY key = nullptr;
        planted = RegCreateKeyExW(item.root, item.path.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | item.view, nullptr, &key, nullptr) ==
                  ERROR_SUCCESS;
        if (planted && item.kind == Item::Value && item.dword) {
          // A DWORD value takes its 4 bytes from `number`; otherwise the text in `data` is written
          // as REG_SZ.
          planted = RegSetValueExW(key, item.value.c_str(), 0, REG_DWORD,
                                   reinterpret_cast<const BYTE*>(&item.number), 4) == ERROR_SUCCESS;
        } else if (planted && item.kind == Item::Value) {
          // 2 bytes a character, terminator included.
          planted = RegSetValueExW(key, item.value.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(item.data.c_str()),
                                   static_cast<DWORD>((item.data.size() + 1) * 2)) == ERROR_SUCCESS;
        }
        if (key) RegCloseKey(key);
        break;
      }
      case Item::Folder: planted = CreateFolders(item.path); break;
      case Item::ListEntry: {
        bool exists = false;
        std::vector<std::wstring> list = ReadList(item, &exists);
        // The entry is added only when no entry equal to it without case is there, so planting
        // twice adds no duplicate.
        if (!ListHolds(list, item.data)) list.push_back(item.data);
        planted = WriteList(item, list);
        break;
      }
      case Item::File: {
        // The parent folder comes first; the file is then written from `content`, or copied from
        // `source` over any file already there.
        planted = CreateFolders(item.path.substr(0, item.path.find_last_of(L'\\')));
        planted = planted && (item.source.empty() ? WriteFileBytes(item.path, item.content)
                                                  : CopyFileW(item.source.c_str(),
                                                              item.path.c_str(), FALSE) != FALSE);
        if (planted && item.held) {
          // Sharing only reading keeps any open for deletion or writing failing with a sharing
          // violation while the handle is held.
          HANDLE file = CreateFileW(item.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
          planted = file != INVALID_HANDLE_VALUE;
          if (planted) g_heldFiles.push_back(file);
        }
        break;
      }
      case Item::Line: {
        planted = CreateFolders(item.path.substr(0, item.path.find_last_of(L'\\')));
        std::vector<std::string> lines = ReadLines(item.path);
        // A line already in the file, without case, is not added again.
        if (std::none_of(lines.begin(), lines.end(),
                         [&](const std::string& line) { return SameLine(line, item.data); }))
          lines.push_back(std::string(item.data.begin(), item.data.end()));
        planted = planted && WriteLines(item.path, lines);
        break;
      }
      case Item::Tag: {
        std::vector<DWORD> tags = ReadTags(item.value);
        if (std::find(tags.begin(), tags.end(), item.number) == tags.end())
          tags.insert(tags.begin() + tags.size() / 2, item.number);
        // The service's Tag value is written first; if that fails the group list is not touched.
        planted = SetServiceTag(item.data, item.number) && WriteTags(item.value, tags);
        break;
      }
      case Item::Service: {
        SC_HANDLE manager = WhileServicesStart(
            [] { return OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS); });
        SC_HANDLE service =
            manager ? WhileServicesStart([&] {
              // The name serves as both service name and display name, and `value` is the binary;
              // the service starts only on demand.
              return CreateServiceW(manager, item.path.c_str(), item.path.c_str(),
                                    SERVICE_ALL_ACCESS,
                                    item.driver ? SERVICE_KERNEL_DRIVER : SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, item.value.c_str(),
                                    nullptr, nullptr, nullptr, nullptr, nullptr);
            })
                    : nullptr;
        // Left by an earlier test that could not clean up: planted all the same.
        if (service == nullptr && GetLastError() == ERROR_SERVICE_EXISTS)
          service = OpenServiceW(manager, item.path.c_str(), SERVICE_ALL_ACCESS);
        planted = service != nullptr;
        // A service already running counts as started; then up to 100 polls 100 ms apart, about 10
        // seconds, wait for SERVICE_RUNNING.
        if (planted && item.running) {
          planted = StartServiceW(service, 0, nullptr) != FALSE ||
                    GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
          SERVICE_STATUS status{};
          for (int i = 0; planted && i < 100; ++i) {
            QueryServiceStatus(service, &status);
            if (status.dwCurrentState == SERVICE_RUNNING) break;
            Sleep(100);
          }
          planted = planted && status.dwCurrentState == SERVICE_RUNNING;
        }
        if (service) CloseServiceHandle(service);
        if (manager) CloseServiceHandle(manager);
        break;
      }
    }
    // The error code is whatever the last failing call left.
    if (!planted) {
      *error = Describe(item) + L" (error " + std::to_wstring(GetLastError()) + L")";
      return false;
    }
  }
  return true;
}

State StateOf(const Item& item) {
  switch (item.kind) {
    case Item::Key:
    case Item::Value: {
      HKEY key = nullptr;
      // A missing key makes both a key item and a value item Absent.
      if (RegOpenKeyExW(item.root, item.path.c_str(), 0, KEY_READ | item.view, &key) !=
          ERROR_SUCCESS)
        return State::Absent;
      bool present = item.kind == Item::Key ||
                     RegQueryValueExW(key, item.value.c_str(), nullptr, nullptr, nullptr, nullptr) ==
                         ERROR_SUCCESS;
      // An exact value must match `data` without case; a value longer than the buffer fails the
      // read with ERROR_MORE_DATA and so counts as Absent.
      if (present && item.kind == Item::Value && item.exact) {
        wchar_t data[MAX_PATH + 1] = {};
        DWORD size = sizeof(data) - sizeof(wchar_t);
        present = RegQueryValueExW(key, item.value.c_str(), nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS &&
                  Upper(data) == Upper(item.data);
      }
      RegCloseKey(key);
      return present ? State::Present : State::Absent;
    }
    case Item::ListEntry: {
      bool exists = false;
      return ListHolds(ReadList(item, &exists), item.data) ? State::Present : State::Absent;
    }
    case Item::Tag: {
      std::vector<DWORD> tags = ReadTags(item.value);
      return std::find(tags.begin(), tags.end(), item.number) != tags.end() ? State::Present
                                                                            : State::Absent;
    }
    case Item::Line: {
      std::vector<std::string> lines = ReadLines(item.path);
      return std::any_of(lines.begin(), lines.end(),
                         [&](const std::string& line) { return SameLine(line, item.data); })
                 ? State::Present
                 : State::Absent;
    }
    case Item::File:
    case Item::Folder:
      if (GetFileAttributesW(item.path.c_str()) == INVALID_FILE_ATTRIBUTES) return State::Absent;
      // A path that still exists is Scheduled when a restart deletion names it, else Present.
      return Scheduled(item.path) ? State::Scheduled : State::Present;
    case Item::Service: {
      SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
      SC_HANDLE service = manager ? OpenServiceW(manager, item.path.c_str(), SERVICE_QUERY_STATUS)
                                  : nullptr;
      if (service) CloseServiceHandle(service);
      if (manager) CloseServiceHandle(manager);
      // Present whenever the service can be opened for its status.
      return service ? State::Present : State::Absent;
    }
  }
  return State::Present;
}

std::vector<std::wstring> Remnants(const Footprint& footprint) {
  std::vector<std::wstring> wrong;
  for (const Item& item : footprint.items) {
    State state = StateOf(item);
    // A Removed item passes while Absent or Scheduled; a Kept item must be Present, and Absent and
    // Scheduled each get their own message.
    if (item.expect == Expect::Removed && state == State::Present)
      wrong.push_back(L"left behind: " + Describe(item));
    if (item.expect == Expect::Kept && state != State::Present)
      wrong.push_back(state == State::Absent ? L"deleted although not the product's: " + Describe(item)
                                             : L"scheduled although not the product's: " +
                                                   Describe(item));
  }
  return wrong;
}

std::vector<std::wstring> NotAbsent(const Footprint& footprint) {
  std::vector<std::wstring> left;
  for (const Item& item : footprint.items)
    if (item.expect == Expect::Removed && StateOf(item) != State::Absent)
      left.push_back(L"still there: " + Describe(item));
  return left;
}

std::string Report(const std::vector<std::wstring>& lines) {
  std::string report;
  // Every line starts on a new line, indented two spaces.
  for (const std::wstring& line : lines) report += "\n  " + Narrow(line);
  return report;
}

namespace {
// The InprocServer32 key of one COM class; its default value names the DLL loaded for that class.
const wchar_t* kLocatorServer =
    L"Software\\Classes\\CLSID\\{4590F811-1D3A-11D0-891F-00AA004B2E24}\\InprocServer32";

bool SetServer(const std::wstring& server) {
  // A null name writes the key's default value.
  return WriteRegText(HKEY_LOCAL_MACHINE, kLocatorServer, nullptr, server);
}
}  // namespace

SecurityCenterStandIn::SecurityCenterStandIn() {
  // `had_` records whether a default value was there and `saved_` holds it, for the destructor.
  had_ = ReadRegText(HKEY_LOCAL_MACHINE, kLocatorServer, nullptr, &saved_);
  // A run that was killed left the stand-in registered: what it replaced is Wine's own locator.
  if (had_ && saved_.find(L"zp_security_center.dll") != std::wstring::npos)
    saved_ = L"C:\\windows\\system32\\wbem\\wbemprox.dll";
  // `registered_` records whether the write took, so the destructor removes only what was written.
  registered_ = SetServer(OwnFolder() + L"zp_security_center.dll");
}

SecurityCenterStandIn::~SecurityCenterStandIn() {
  // A value found at construction is written back; otherwise only the written default value is
  // deleted and the key stays.
  if (had_) {
    SetServer(saved_);
  } else if (registered_) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLocatorServer, 0, KEY_ALL_ACCESS, &key) ==
        ERROR_SUCCESS) {
      RegDeleteValueW(key, nullptr);
      RegCloseKey(key);
    }
  }
}

Footprint SecurityCenterInstances(bool firewall) {
  const std::wstring store = OwnFolder() + L"SecurityCenter.txt";
  const std::wstring product = L".instanceGuid=\"{7591DB91-41F0-48A3-B128-1A293FD8233D}\"";
  // On 5.1 and later the product's antivirus line is expected removed; before that it must stay.
  const Expect fromXp = ThisWindows().AtLeast(5, 1) ? Expect::Removed : Expect::Kept;
  Footprint instances{L"Security Center", {}};
  auto& items = instances.items;
  // A line of another instance that must always stay, so removing every line is caught as well as
  // removing none.
  items.push_back(LineItem(store, L"AntiVirusProduct.instanceGuid=\"{0A1B2C3D-0000-4000-8000-"
                                  L"0000000000AB}\"",
                           Expect::Kept));
  items.push_back(LineItem(store, L"AntiVirusProduct" + product, fromXp));
  items.push_back(LineItem(store, L"AntiSpywareProduct" + product,
                           ThisWindows().AtLeast(6, 0) ? Expect::Removed : Expect::Kept));
  // The firewall line is expected removed only when `firewall` is set and the Windows version is
  // 5.1 or later.
  items.push_back(LineItem(store, L"FirewallProduct" + product, firewall ? fromXp : Expect::Kept));
  return instances;
}

void ReleaseHeldFiles() {
  for (HANDLE file : g_heldFiles) CloseHandle(file);
  // Emptied so a second call closes nothing twice.
  g_heldFiles.clear();
}

bool RestartWindows() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // A writable array, since CreateProcessW may modify the command line it is given.
  wchar_t line[] = L"wineboot.exe -r";
  if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return false;
  // Waits up to 120000 ms, two minutes; a timeout counts as failure.
  bool done = WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return done;
}

void CleanUp(const Footprint& footprint) {
  // Held files are closed first so the test's own handles do not block the deletions below.
  ReleaseHeldFiles();
  // Reverse order removes files, values and subkeys before the folders and keys planted earlier
  // that hold them; failures are ignored.
  for (auto it = footprint.items.rbegin(); it != footprint.items.rend(); ++it) {
    const Item& item = *it;
    switch (item.kind) {
      case Item::Key:
        // Errors are ignored, so a key already gone is no failure.
        RegDeleteTreeW(item.root, item.path.c_str());
        RegDeleteKeyW(item.root, item.path.c_str());
        break;
      case Item::Value: {
        HKEY key = nullptr;
        if (RegOpenKeyExW(item.root, item.path.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
          RegDeleteValueW(key, item.value.c_str());
          RegCloseKey(key);
        }
        break;
      }
      case Item::File: DeleteFileW(item.path.c_str()); break;
      case Item::ListEntry: {
        bool exists = false;
        std::vector<std::wstring> list = ReadList(item, &exists), kept;
        for (const std::wstring& entry : list)
          if (Upper(entry) != Upper(item.data)) kept.push_back(entry);
        // Written back only when the value existed, so no empty list is created where there was
        // none.
        if (exists) WriteList(item, kept);
        break;
      }
      // RemoveDirectoryW removes only an empty folder, which is why the items inside it are
      // removed first.
      case Item::Folder: RemoveDirectoryW(item.path.c_str()); break;
      case Item::Tag: {
        // The tag leaves the group list, then the driver's Tag value is deleted.
        std::vector<DWORD> tags = ReadTags(item.value);
        auto tag = std::find(tags.begin(), tags.end(), item.number);
        if (tag != tags.end()) {
          tags.erase(tag);
          WriteTags(item.value, tags);
        }
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kServices + item.data).c_str(), 0, KEY_ALL_ACCESS,
                          &key) == ERROR_SUCCESS) {
          RegDeleteValueW(key, L"Tag");
          RegCloseKey(key);
        }
        break;
      }
      case Item::Line: {
        std::vector<std::string> lines = ReadLines(item.path), kept;
        for (const std::string& line : lines)
          if (!SameLine(line, item.data)) kept.push_back(line);
        WriteLines(item.path, kept);
        break;
      }
      case Item::Service: {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = manager ? OpenServiceW(manager, item.path.c_str(), SERVICE_ALL_ACCESS)
                                    : nullptr;
        if (service) {
          // Stopped before it is deleted: a service still running stays marked for deletion,
          // and the next test could not plant one of that name.
          SERVICE_STATUS status{};
          ControlService(service, SERVICE_CONTROL_STOP, &status);
          // Up to 300 polls 100 ms apart, about 30 seconds, or until a query fails.
          for (int i = 0; i < 300 && QueryServiceStatus(service, &status) &&
                          status.dwCurrentState != SERVICE_STOPPED;
               ++i)
            Sleep(100);
          DeleteService(service);
          CloseServiceHandle(service);
        }
        if (manager) CloseServiceHandle(manager);
        break;
      }
    }
  }
}

}  // namespace zp::e2e

