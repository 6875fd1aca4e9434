/*
 * Keeps the files to delete or rename when Windows restarts in the global g_restart lists, with an
 * upper-cased index of the affected paths so that lookups ignore case. Paths enter in short form
 * when one can be had. CommitRestartOperations drops deletions that a rename target or a kept path
 * covers and rebuilds the index. On the NT family it then hands each remaining operation to
 * MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT.
 */
#include "toolkit/restart_list.h"

#include <algorithm>

#include "platform/constants.h"
#include "platform/platform.h"
#include "setup/log.h"
#include "setup/paths.h"
#include "setup/setup_globals.h"
#include "toolkit/files.h"

namespace zp {

RestartLists g_restart;

namespace {

constexpr size_t kEntryChars = 519;  // a field of 520 characters, terminator included

// Deletion entries and lookups both pass through this, so they are compared in the same form.
std::u16string ShortForm(std::u16string_view path) {
  std::u16string shortPath = GetShortPath(path, 260);
  // A path it cannot shorten comes back in quotes, as for a command line; Windows would take the
  // quotes for part of the name.
  return shortPath.empty() || shortPath[0] == u'"' ? std::u16string(path) : shortPath;
}

std::u16string Key(std::u16string_view path) { return UpperCase(path); }

// Run after pruning, so the index holds the rename targets and only the deletions that survived.
void RebuildIndex() {
  g_restart.index.clear();
  for (const RestartRenameEntry& entry : g_restart.restartRenameList)
    g_restart.index.insert(Key(entry.target));
  for (const std::u16string& entry : g_restart.restartDeleteList)
    g_restart.index.insert(Key(entry));
}

}  // namespace

bool IsScheduledForRestart(std::u16string_view path) {
  return g_restart.index.count(Key(ShortForm(path))) > 0;
}

void ScheduleDeleteOnRestart(std::u16string_view path) {
  std::u16string entry = ShortForm(path).substr(0, kEntryChars);
  g_restart.restartDeleteList.push_back(entry);
  // The index is a set, so a path queued twice is one key there but two list entries, both later
  // passed to MoveFileExW.
  g_restart.index.insert(Key(entry));
  g_log.Print(LOG_VRB, CAT_SYSTEM, u"Delete on reboot(%s)", entry);
}

LONG CommitRestartOperations(std::initializer_list<std::u16string_view> keep) {
  auto& deletes = g_restart.restartDeleteList;
  const auto& renames = g_restart.restartRenameList;
  if (deletes.empty() && renames.empty()) return ERROR_SUCCESS;

  // A file that a rename replaces, or that the caller keeps, is not deleted.
  std::unordered_set<std::u16string> spared;
  for (const RestartRenameEntry& entry : renames) spared.insert(Key(entry.target));
  for (std::u16string_view path : keep) spared.insert(Key(path));
  deletes.erase(
      std::remove_if(deletes.begin(), deletes.end(),
                     [&](const std::u16string& entry) { return spared.count(Key(entry)); }),
      deletes.end());
  RebuildIndex();

  // On the 9x family the lists are only pruned; nothing reaches Windows here.
  if (!g_setup.IsPlatform(PLAT_NT)) return ERROR_SUCCESS;
  LONG result = ERROR_SUCCESS;
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT;
  // Every operation is tried even after a failure; result keeps the error of the last one that
  // failed.
  for (const std::u16string& path : deletes) {
    g_log.Print(LOG_VRB, CAT_FILE, u"MoveFileEx(%s, NULL)", path);
    if (!Files().MoveFileExW(path.c_str(), nullptr, flags))
      result = static_cast<LONG>(Sys().GetLastError());
  }
  for (const RestartRenameEntry& entry : renames) {
    g_log.Print(LOG_VRB, CAT_FILE, u"MoveFileEx(%s, %s)", entry.source, entry.target);
    if (!Files().MoveFileExW(entry.source.c_str(), entry.target.c_str(), flags))
      result = static_cast<LONG>(Sys().GetLastError());
  }
  return result;
}

}  // namespace zp
