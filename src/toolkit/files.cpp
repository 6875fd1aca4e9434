#include "toolkit/files.h"

#include <string>
#include <vector>

#include "platform/constants.h"
#include "platform/late_functions.h"
#include "platform/owners.h"
#include "setup/file_stream.h"
#include "setup/log.h"
#include "setup/paths.h"
#include "setup/setup_globals.h"
#include "toolkit/code_paths.h"
#include "toolkit/locations.h"
#include "toolkit/registry.h"
#include "toolkit/restart_list.h"

namespace zp {
namespace {

constexpr std::u16string_view kSharedDlls =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
constexpr std::u16string_view kShellFolders =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr DWORD kMaxEditableBytes = 32767;

bool IsDots(const char16_t* name) {
  std::u16string_view text(name);
  return text == u"." || text == u"..";
}

struct Entry {
  std::u16string name;
  DWORD attributes;
};

// The entries matching a pattern, without "." and "..", read before anything is deleted.
std::vector<Entry> List(const std::u16string& pattern) {
  std::vector<Entry> entries;
  FindData data;
  UniqueFind find(Files().FindFirstFileW(pattern.c_str(), &data));
  if (!find) return entries;
  do {
    if (!IsDots(data.fileName)) entries.push_back({data.fileName, data.attributes});
  } while (Files().FindNextFileW(find.get(), &data));
  return entries;
}

bool IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// A folder that was neither removed nor scheduled counts; it is scheduled where a restart is
// allowed.
void RemoveFolder(const std::u16string& folder, DeleteWhen when, LONG* result) {
  if (when != DeleteWhen::AtRestartOnly && Files().RemoveDirectoryW(folder.c_str())) return;
  DWORD error = when == DeleteWhen::AtRestartOnly ? ERROR_SUCCESS : Sys().GetLastError();
  if (when != DeleteWhen::Now) {
    if (LONG scheduled = DeleteSharedFile(folder, DeleteWhen::AtRestartOnly)) *result = scheduled;
  } else if (error != ERROR_SUCCESS) {
    *result = static_cast<LONG>(error);
  }
}


// A folder path split into the folder above it (with its final backslash) and the last
// component, which may hold wildcards. A final backslash names the folder itself (a drive root
// stays).
std::pair<std::u16string, std::u16string> SplitTreePath(std::u16string_view folder) {
  std::u16string path(folder);
  while (path.size() > 1 && path.back() == u'\\' && !(path.size() == 3 && path[1] == u':'))
    path.pop_back();
  size_t slash = path.rfind(u'\\');
  if (slash == std::u16string::npos) return {u"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// ---- deletion through handles: each folder is opened once, as itself (a junction or link is
// not followed), checked, listed through its handle, and each entry is opened relative to it and
// deleted through its own handle. A folder renamed or replaced meanwhile leads nowhere.

using UniqueNativeFile = UniqueKernelHandle;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kFileAccess = DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
constexpr DWORD kFolderAccess = kFileAccess | FILE_LIST_DIRECTORY;

LONG DosError(NTSTATUS status) { return static_cast<LONG>(Reg().RtlNtStatusToDosError(status)); }

bool Gone(NTSTATUS status) {
  return status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_PATH_NOT_FOUND;
}

// Every entry of an open folder that matches `expression` (null: all), "." and ".." left out.
NTSTATUS ListThrough(HANDLE folder, const char16_t* expression,
                     std::vector<DirectoryEntry>* entries) {
  std::vector<DirectoryEntry> batch;
  while (true) {
    NTSTATUS status = Files().NtQueryDirectoryFile(folder, &batch, expression);
    if (status == STATUS_NO_MORE_FILES || status == STATUS_NO_SUCH_FILE) return STATUS_SUCCESS;
    if (status != STATUS_SUCCESS) return status;
    for (DirectoryEntry& entry : batch)
      if (!IsDots(entry.name.c_str())) entries->push_back(std::move(entry));
  }
}

// `name` in the open folder `parent`, opened as itself, and what it is now.
NTSTATUS OpenEntry(HANDLE parent, const std::u16string& name, DWORD access,
                   UniqueNativeFile* entry, DWORD* attributes) {
  constexpr DWORD kItself = FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT;
  NTSTATUS status =
      Files().NtOpenFile(entry->put(), access, parent, name.c_str(), kShareAll, kItself);
  if (status == STATUS_ACCESS_DENIED && (access & FILE_LIST_DIRECTORY)) {
    // A folder the system may not delete may still be emptied; its own removal then fails.
    status = Files().NtOpenFile(entry->put(), access & ~DELETE, parent, name.c_str(), kShareAll,
                                kItself);
  }
  if (status != STATUS_SUCCESS) return status;
  FileBasicInfo basic;
  status = Files().NtQueryInformationFile(entry->get(), &basic, sizeof(basic),
                                          FileBasicInformation);
  *attributes = basic.attributes;
  return status;
}

// Marks the opened object for deletion; it goes when the handle is closed.
NTSTATUS DeleteThrough(HANDLE entry) {
  FileDispositionInfo disposition;
  disposition.deleteFile = 1;
  return Files().NtSetInformationFile(entry, &disposition, sizeof(disposition),
                                      FileDispositionInformation);
}

// Whether the file is still counted as used by other software (then it stays, logged).
bool StillShared(const std::u16string& file) {
  DWORD count = 0;
  if (GetHklmDword(kSharedDlls, file, &count) != ERROR_SUCCESS || count == 0) return false;
  LogJoined(u"Ignoring remove shared file:", file, LOG_VRB, CAT_FILE);
  return true;
}

struct TreeDeletion {
  std::u16string pattern;
  TreeDepth depth;
  DeleteWhen when;
  LONG result = ERROR_SUCCESS;
  // What waits for the restart, contents before their folders. It is scheduled by path once
  // every handle of the tree is closed: Windows' own lookups by path (short names, security)
  // may not share a folder that is held open for deletion. `counts`: a failure to schedule it
  // is the tree's result (the folders the caller named).
  struct AtRestart {
    std::u16string path;
    bool counts;
  };
  std::vector<AtRestart> atRestart{};

  // What could not be deleted now: scheduled for the restart when allowed (through the
  // restart-time list's own rule), otherwise its error is the result.
  LONG NotDeletedNow(const std::u16string& full, LONG error, bool folder) {
    if (when == DeleteWhen::Now) {
      if (!folder) g_log.Add(u"filRenameOnReboot:!bSuccess", LOG_DBG, CAT_FILE);
      return error;
    }
    atRestart.push_back({full, false});
    return ERROR_SUCCESS;
  }

  // A file (or a file link) in the open folder `parent`, as DeleteSharedFile deletes one.
  LONG DeleteFileAt(HANDLE parent, const std::u16string& name, const std::u16string& full) {
    if (when == DeleteWhen::AtRestartOnly) return NotDeletedNow(full, ERROR_SUCCESS, false);
    if (StillShared(full)) return ERROR_SUCCESS;
    UniqueNativeFile file;
    DWORD attributes = 0;
    NTSTATUS status = OpenEntry(parent, name, kFileAccess, &file, &attributes);
    if (Gone(status)) return ERROR_SUCCESS;
    if (status == STATUS_SUCCESS) {
      // Read-only, hidden and system files can be deleted once their attributes are reset.
      FileBasicInfo basic;
      basic.attributes = FILE_ATTRIBUTE_NORMAL;
      Files().NtSetInformationFile(file.get(), &basic, sizeof(basic), FileBasicInformation);
      status = DeleteThrough(file.get());
      file.reset();
    }
    if (status == STATUS_SUCCESS) {
      g_log.Print(LOG_NRM, CAT_FILE, u"Direct delete of file: %s", full);
      return ERROR_SUCCESS;
    }
    return NotDeletedNow(full, DosError(status), false);
  }

  // The folder `name` in the open folder `parent`: emptied through its own handle and removed.
  // `top`: the folder the caller named, which is left alone when it is not a folder.
  void RemoveFolderAt(HANDLE parent, const std::u16string& name, const std::u16string& full,
                      bool top) {
    UniqueNativeFile folder;
    DWORD attributes = 0;
    NTSTATUS status = OpenEntry(parent, name, kFolderAccess, &folder, &attributes);
    if (Gone(status)) return;
    if (status != STATUS_SUCCESS) {
      Fail(full, DosError(status), top);
      return;
    }
    if (!IsFolder(attributes)) {
      // Put in the folder's place since it was listed.
      if (top) return;
      folder.reset();
      LONG done = DeleteFileAt(parent, name, full);
      if (when == DeleteWhen::Now && done != ERROR_SUCCESS) result = done;
      return;
    }
    // A junction or directory link goes as the link; what it leads to is never listed.
    if (!IsReparsePoint(attributes)) {
      std::vector<DirectoryEntry> entries;
      ListThrough(folder.get(), SearchExpression(pattern), &entries);
      for (const DirectoryEntry& entry : entries) {
        const std::u16string child = PathJoin(full, entry.name);
        if (depth == TreeDepth::Subfolders && IsFolder(entry.attributes)) {
          LONG before = result;
          result = ERROR_SUCCESS;
          RemoveFolderAt(folder.get(), entry.name, child, false);
          if (when != DeleteWhen::Now || result == ERROR_SUCCESS) result = before;
        } else {
          LONG done = DeleteFileAt(folder.get(), entry.name, child);
          if (when == DeleteWhen::Now && done != ERROR_SUCCESS) result = done;
        }
      }
    }
    if (when == DeleteWhen::AtRestartOnly) {
      folder.reset();
      Fail(full, ERROR_SUCCESS, top);
      return;
    }
    status = DeleteThrough(folder.get());
    folder.reset();
    if (status != STATUS_SUCCESS) Fail(full, DosError(status), top);
  }

  // A folder that was neither removed nor scheduled counts; it is scheduled where a restart is
  // allowed.
  void Fail(const std::u16string& full, LONG error, bool top) {
    if (when != DeleteWhen::Now)
      atRestart.push_back({full, top});
    else if (error != ERROR_SUCCESS)
      result = error;
  }

  // Once the tree's handles are closed: what waits for the restart, in its order.
  void ScheduleForRestart() {
    for (const AtRestart& item : atRestart) {
      LONG scheduled = DeleteSharedFile(item.path, DeleteWhen::AtRestartOnly);
      if (item.counts && scheduled != ERROR_SUCCESS) result = scheduled;
    }
    atRestart.clear();
  }

  // The search pattern as the native listing takes it: "*.*" (every name to a search) is every
  // name; other patterns use the same wildcards, "*" and "?".
  static const char16_t* SearchExpression(const std::u16string& pattern) {
    return pattern.empty() || pattern == u"*.*" || pattern == u"*" ? nullptr : pattern.c_str();
  }
};


std::u16string Narrow(std::u16string_view text) {
  std::u16string narrow;  // bytes held as characters below 0x100
  for (char16_t c : text) narrow += c < 0x80 ? c : u'?';
  return narrow;
}

char UpperByte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

}  // namespace

bool PathPresent(std::u16string_view path) {
  const std::u16string file(path);
  return Files().GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES ||
         Sys().GetLastError() == static_cast<DWORD>(ERROR_ACCESS_DENIED);
}

LONG filRenameOnReboot(std::u16string_view path, DeleteWhen when) {
  const std::u16string file(path);
  if (!PathPresent(file)) return ERROR_FILE_NOT_FOUND;
  Files().SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  DWORD error = ERROR_SUCCESS;
  if (when != DeleteWhen::AtRestartOnly) {
    if (Files().DeleteFileW(file.c_str())) {
      g_log.Print(LOG_NRM, CAT_FILE, u"Direct delete of file: %s", file);
      return ERROR_SUCCESS;
    }
    error = Sys().GetLastError();
  }
  g_log.Add(u"filRenameOnReboot:!bSuccess", LOG_DBG, CAT_FILE);
  if (when == DeleteWhen::Now) return static_cast<LONG>(error);
  g_log.Add(u"filRenameOnReboot:bOnReboot", LOG_DBG, CAT_FILE);
  if (!IsScheduledForRestart(file)) {
    // At boot Windows resolves the path anew: a folder on it that a user could swap for a
    // junction until then would turn the deletion onto whatever the junction leads to.
    std::u16string reason;
    if (UserCanChangePath(file, &reason)) {
      LogLeftInPlace(std::u16string(file), reason, CAT_FILE);
      return error != ERROR_SUCCESS ? static_cast<LONG>(error) : ERROR_ACCESS_DENIED;
    }
    ScheduleDeleteOnRestart(file);
    g_setup.RebootPending = true;
  }
  return ERROR_SUCCESS;
}

LONG DeleteSharedFile(std::u16string_view path, DeleteWhen when) {
  const std::u16string file(path);
  if (!PathPresent(file)) return ERROR_SUCCESS;
  DWORD count = 0;
  if (GetHklmDword(kSharedDlls, file, &count) == ERROR_SUCCESS && count != 0) {
    LogJoined(u"Ignoring remove shared file:", file, LOG_VRB, CAT_FILE);
    return ERROR_SUCCESS;
  }
  Files().SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  LONG result = filRenameOnReboot(file, when);
  return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

namespace {

// The 9x family has no native calls (and no junctions): its trees are listed and deleted by path.
LONG DeleteTreeByPath(std::u16string_view folder, std::u16string_view pattern, TreeDepth depth,
                      DeleteWhen when) {
  const auto [parent, last] = SplitTreePath(folder);
  LONG result = ERROR_SUCCESS;
  for (const Entry& match : List(PathJoin(parent, last))) {
    if (!IsFolder(match.attributes)) continue;
    const std::u16string sub = PathJoin(parent, match.name);
    if (IsReparsePoint(match.attributes)) {
      // A junction or directory link: the link goes, what it leads to stays.
      RemoveFolder(sub, when, &result);
      continue;
    }
    for (const Entry& entry : List(PathJoin(sub, pattern))) {
      const std::u16string full = PathJoin(sub, entry.name);
      LONG done = depth == TreeDepth::Subfolders && IsFolder(entry.attributes)
                      ? DeleteTreeByPath(full, pattern, depth, when)
                      : DeleteSharedFile(full, when);
      if (when == DeleteWhen::Now && done != ERROR_SUCCESS) result = done;
    }
    RemoveFolder(sub, when, &result);
  }
  return result;
}

}  // namespace

LONG DeleteTree(std::u16string_view folder, std::u16string_view pattern, TreeDepth depth,
                DeleteWhen when) {
  const auto [parent, last] = SplitTreePath(folder);
  // The folder above is where the caller's path leads; everything below it is reached through
  // handles only.
  std::u16string above = parent;
  if (above.size() > 1 && above.back() == u'\\' && !(above.size() == 3 && above[1] == u':'))
    above.pop_back();
  UniqueNativeFile top;
  NTSTATUS status = Files().NtOpenFile(top.put(), FILE_LIST_DIRECTORY | SYNCHRONIZE, nullptr,
                                       (u"\\??\\" + above).c_str(), kShareAll,
                                       FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT);
  if (status == STATUS_NOT_IMPLEMENTED)
    return DeleteTreeByPath(folder, pattern, depth, when);
  if (status != STATUS_SUCCESS) return ERROR_SUCCESS;  // nothing there to match

  std::vector<DirectoryEntry> matches;
  if (last.find_first_of(u"*?") == std::u16string::npos) matches.push_back({last, 0});
  else if (ListThrough(top.get(), last.c_str(), &matches) != STATUS_SUCCESS) return ERROR_SUCCESS;

  TreeDeletion tree{std::u16string(pattern), depth, when};
  for (const DirectoryEntry& match : matches) {
    // Entries that are not folders are not what the caller named.
    if (match.attributes != 0 && !IsFolder(match.attributes)) continue;
    tree.RemoveFolderAt(top.get(), match.name, PathJoin(parent, match.name), true);
  }
  top.reset();
  tree.ScheduleForRestart();
  return tree.result;
}

bool DeleteFileNative(std::u16string_view path) {
  const std::u16string file(path);
  // The owner switches the redirection back on after the last error below is set, and keeps it.
  const FsRedirectionOff nativeSystemFolder(g_setup.IsWow64());
  BOOL deleted = Files().DeleteFileW(file.c_str());
  DWORD error = deleted ? ERROR_SUCCESS : Sys().GetLastError();
  if (deleted) {
    g_log.Print(LOG_NRM, CAT_FILE, u"Direct delete of file: %s", file);
  } else if (error == static_cast<DWORD>(ERROR_SHARING_VIOLATION) ||
             error == static_cast<DWORD>(ERROR_ACCESS_DENIED)) {
    // A loaded driver: scheduled on its native path now, while the redirection is still off.
    std::u16string reason;
    if (UserCanChangePath(file, &reason)) {
      LogLeftInPlace(std::u16string(file), reason, CAT_FILE);
    } else if (Files().MoveFileExW(file.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
      g_log.Print(LOG_NRM, CAT_FILE, u"Delete on reboot(%s)", file);
      g_setup.RebootPending = true;
    } else {
      g_log.Print(LOG_MIN, CAT_FILE, u"Cannot delete file: %s (0x%08X)", file, error);
    }
  }
  Sys().SetLastError(error);
  return deleted != FALSE;
}

LONG DecrementSharedDllCount(std::u16string_view path) {
  DWORD count = 0;
  if (GetHklmDword(kSharedDlls, path, &count) != ERROR_SUCCESS || count == 0)
    return ERROR_SUCCESS;
  if (count > 1) return SetHklmDword(kSharedDlls, path, count - 1);
  const std::u16string key(kSharedDlls), name(path);
  UniqueRegKey shared;
  if (LONG error = Reg().RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS,
                                       shared.put()))
    return error;
  return Reg().RegDeleteValueW(shared.get(), name.c_str());
}

std::u16string GetShortPath(std::u16string_view path, size_t size) {
  if (size == 0) return {};
  const std::u16string file(path);
  DWORD disabled = 0;
  if (GetHklmDword(u"System\\CurrentControlSet\\Control\\FileSystem",
                   u"NtfsDisable8dot3NameCreation", &disabled) == ERROR_SUCCESS &&
      disabled != 0)
    return file.substr(0, size - 1);

  std::u16string buffer(size, u'\0');
  DWORD length = Files().GetShortPathNameW(file.c_str(), buffer.data(), static_cast<DWORD>(size));
  if (length >= 1 && length <= size - 1 && buffer[0] != 0) return buffer.substr(0, length);

  // A file that does not exist: the short form of its folder and the long name.
  size_t slash = file.rfind(u'\\');
  if (slash != std::u16string::npos) {
    std::u16string folder(260, u'\0');
    DWORD folderLength =
        Files().GetShortPathNameW(file.substr(0, slash).c_str(), folder.data(), 260);
    const std::u16string name = file.substr(slash + 1);
    if (folderLength >= 1 && folderLength < 260 && folderLength + name.size() + 2 < size)
      return folder.substr(0, folderLength) + u"\\" + name;
  }
  std::u16string quoted = !file.empty() && file[0] == u'"' ? file : u"\"" + file + u"\"";
  return quoted.substr(0, size - 1);
}

bool GetSpecialFolder(std::u16string* folder, int csidl) {
  // Shell versions before 4.71 lack the call.
  if (!LateFunctionExists(u"shell32.dll", "SHGetSpecialFolderPathW")) return false;
  char16_t path[260] = {};
  if (!Files().SHGetSpecialFolderPathW(path, csidl, FALSE)) return false;
  *folder = path;
  return true;
}

namespace {

LONG ShellFolder(std::u16string_view common, std::u16string_view perUser,
                 std::u16string* folder) {
  const bool nt = g_setup.IsPlatform(PLAT_NT);
  char16_t path[260] = {};
  LONG result = GetRegString(nt ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, kShellFolders,
                             nt ? common : perUser, path, sizeof(path), false);
  folder->assign(result == ERROR_SUCCESS ? path : u"");
  return result;
}

}  // namespace

LONG GetDesktopFolder(std::u16string* folder) {
  return ShellFolder(u"Common Desktop", u"Desktop", folder);
}

LONG GetProgramsFolder(std::u16string* folder) {
  return ShellFolder(u"Common Programs", u"Programs", folder);
}

bool DeleteDesktopFile(std::u16string_view name) {
  // Without the desktop folder the name would be taken relative to the current folder.
  std::u16string desktop;
  if (name.empty() || GetDesktopFolder(&desktop) != ERROR_SUCCESS || desktop.empty()) return false;
  return Files().DeleteFileW(PathJoin(desktop, name).c_str()) != FALSE;
}

LONG DeleteProgramsFolder(std::u16string_view name) {
  if (name.empty()) return ERROR_INVALID_PARAMETER;  // it would name the Programs folder itself
  std::u16string programs;
  if (LONG error = GetProgramsFolder(&programs)) return error;
  if (programs.empty()) return ERROR_PATH_NOT_FOUND;
  return DeleteTree(PathJoin(programs, name), u"*.*", TreeDepth::FolderOnly, DeleteWhen::Now);
}

LONG RemoveLinesContaining(std::u16string_view text, std::u16string_view file) {
  std::string needle;
  for (char16_t c : Narrow(text)) needle += UpperByte(static_cast<char>(c));
  if (needle.empty()) return ERROR_INVALID_PARAMETER;  // every line would match

  std::string content;
  {
    CUFile stream;
    if (!stream.OpenReadWrite(file)) return static_cast<LONG>(stream.lastError);
    const std::int32_t size = stream.GetSize();
    if (size < 0 || static_cast<DWORD>(size) > kMaxEditableBytes) {
      // Beyond what the line editor holds: the file stays as it is.
      g_log.Print(LOG_MIN, CAT_FILE, u"File too large to edit: %s", std::u16string(file));
      return ERROR_FILE_TOO_LARGE;
    }
    content.assign(static_cast<size_t>(size), '\0');
    DWORD done = 0;
    if (size > 0 && !stream.Read(content.data(), static_cast<DWORD>(size), &done))
      return static_cast<LONG>(stream.lastError);
  }
  if (!content.empty() && content.back() == '\x1A') content.pop_back();

  while (true) {
    std::string upper = content;
    for (char& c : upper) c = UpperByte(c);
    size_t match = upper.find(needle);
    if (match == std::string::npos) break;
    size_t feed = content.rfind('\n', match);
    size_t start = feed == std::string::npos ? 0 : feed + 1;
    size_t end = content.find('\n', match);
    if (end == std::string::npos) content.resize(start);
    else content.erase(start, end + 1 - start);
  }

  CUFile stream;
  if (!stream.Create(file)) return static_cast<LONG>(stream.lastError);
  if (!content.empty() &&
      !stream.Write(content.data(), static_cast<DWORD>(content.size()), nullptr))
    return static_cast<LONG>(stream.lastError);
  return ERROR_SUCCESS;
}

}  // namespace zp
