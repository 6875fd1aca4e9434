// Code by full path: programs are started and libraries loaded only by their full path, never
// looked for along a search that begins in this program's folder or the current directory,
// where a user without administrator rights may have put a file of that name. What the program
// leaves undone for that reason is logged as left in place, for an administrator to finish.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace zp {

// Takes this program's folder and the current directory out of the library search, as far as
// the running Windows allows: only the system folder where SetDefaultDllDirectories exists
// (Windows 8; Vista and 7 with update KB2533623), which also rules what Windows loads on the
// program's behalf; the current directory out from XP SP1 on (SetDllDirectoryW with an empty
// text). The entry point calls it first.
void RestrictLibrarySearch();

// "X:\..." or "\\server\share\...": a path that no search resolves.
bool IsFullPath(std::u16string_view path);

// `name` in the system folder (for this 32-bit process on 64-bit Windows the 32-bit one, which
// the redirection puts behind that name); empty when the folder cannot be read.
std::u16string SystemFolderFile(std::u16string_view name);

// A system library by its full path in the system folder; null when it does not load.
HMODULE LoadSystemLibrary(std::u16string_view name);

// A product's library by its full path, the libraries it needs searched in its own folder and
// the system folder. Anything but a full path is refused (null, ERROR_BAD_PATHNAME), with the
// line "Left in place: what <path> would remove (...)".
HMODULE LoadProductLibrary(std::u16string_view path);

// The command line with its program named by its full path in quotes: a quoted full path stays
// as it is; an unquoted full path is quoted up to the first ".exe" that ends a word (so that
// "C:\Program Files\A\setup.exe /x" never starts C:\Program.exe); a bare name is a program of
// the system folder. Empty for anything else (a relative path).
std::u16string FullPathCommand(std::u16string_view commandLine);

// True when the command line begins with a full path in quotes.
bool NamesProgramByFullPath(std::u16string_view commandLine);

// "Left in place: <item> (<reason>)" at LOG_MIN.
void LogLeftInPlace(std::u16string_view item, std::u16string_view reason,
                    std::int32_t category);

}  // namespace zp
