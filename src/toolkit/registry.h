// The registry operations the removal steps are built from. Each opens and closes its own keys,
// logs its outcome through g_log (category registry) and returns a Win32 error code or a bool.
// Deleting what is already gone is not an error and logs nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/constants.h"
#include "platform/types.h"

namespace zp {

// The registry view a key is opened in. A 32-bit process under WOW64 sees two registries; on
// every other Windows the three name the one registry there is.
enum class RegView { Default, Bits64, Bits32 };
// The access flag that opens a key in `view` (none outside WOW64 or for the default view).
REGSAM RegViewFlag(RegView view);

// A value as read: its type and its bytes, as many as the value holds.
struct RegData {
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
};

// Reads a value of an open key whole: asks for its size, reads, and reads again while the value
// grew in between (ERROR_MORE_DATA; a few times at most, then ERROR_MORE_DATA). A value of more
// than `maxBytes` bytes is not read and gives ERROR_MORE_DATA, as a buffer of `maxBytes` would.
// `value` is changed only on success.
LONG ReadRegValue(HKEY key, const char16_t* valueName, DWORD maxBytes, RegData* value);
inline constexpr DWORD kAnyValueSize = 0xFFFFFFFF;

// The whole UTF-16 characters of registry data; an odd last byte is not one and is left out.
std::u16string RegText(const std::vector<BYTE>& bytes);

// One entry of a multi-string: its text and where it starts, in characters from the data's start.
struct MultiStringEntry {
  std::u16string_view text;
  size_t offset;
};
// The entries of multi-string data in order, each up to its NUL or to the end of the data, so
// that nothing outside the data is read: data without its final terminator still ends with its
// last entry. An empty entry is listed like any other (a list's own terminator is the empty
// entry at its end): whether an empty entry ends the list or is passed over is the caller's rule.
// The views point into `data`.
std::vector<MultiStringEntry> MultiStringEntries(std::u16string_view data);

LONG CreateRegKey(HKEY root, std::u16string_view subKey);
// True when HKLM\subKey opens and, if a value name is given, has that value.
bool HklmEntryExists(std::u16string_view subKey, const char16_t* valueName);
// Creates the key (with its parents) and sets a REG_SZ value.
LONG SetRegString(HKEY root, std::u16string_view subKey, std::u16string_view valueName,
                  std::u16string_view text);
LONG SetHklmDword(std::u16string_view subKey, std::u16string_view valueName, DWORD value);
// ERROR_INVALID_DATA when the value is not 4 bytes; the output is then unchanged.
LONG GetHklmDword(std::u16string_view subKey, std::u16string_view valueName, DWORD* value);
// Reads a value into `buffer` (zero-filled first, `bufferBytes` bytes); ERROR_MORE_DATA when it
// does not fit.
LONG GetRegString(HKEY root, std::u16string_view subKey, std::u16string_view valueName,
                  char16_t* buffer, DWORD bufferBytes, bool logIt);

// The text of a value read as GetRegString reads it into a buffer of `chars` characters, without
// a log line; empty when it is missing or does not fit.
std::u16string GetRegText(HKEY root, std::u16string_view subKey, std::u16string_view valueName,
                          size_t chars);

// Delete root\subKey with every sub-key it can, bottom-up; a symbolic link is deleted as the
// link, never followed. False when subKey is empty or the key does not open; true otherwise,
// also when the key itself could not be deleted (that is logged).
bool DeleteRegTree(HKEY root, std::u16string_view subKey, RegView view);
bool DeleteRegTree(HKEY root, std::u16string_view subKey);  // the default view
bool DeleteRegTree64(HKEY root, std::u16string_view subKey);  // the 64-bit view
bool DeleteRegTree32(HKEY root, std::u16string_view subKey);  // the 32-bit view
// Below the root of a user's hive (HKEY_CURRENT_USER, or a key opened below HKEY_USERS): no
// registry link on the path is followed, since the user may have made it. DeleteRegTree treats
// HKEY_CURRENT_USER and HKEY_USERS so by itself.
bool DeleteUserRegTree(HKEY userRoot, std::u16string_view subKey);
// True only when the value was deleted.
bool DeleteRegValue(HKEY root, std::u16string_view subKey, std::u16string_view valueName);

}  // namespace zp
