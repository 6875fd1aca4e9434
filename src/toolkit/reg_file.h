// Registry files in the format that regedit and `reg import` read ("Windows Registry Editor
// Version 5.00", UTF-16 little-endian with its byte order mark, CRLF line ends). The writer keeps
// every value's type and bytes: a string goes in quotes only when its data is exactly one
// well-formed line of text with one terminator, every other value in hex form, so that a restore
// puts back the very bytes that were saved. The reader takes what the writer and regedit write
// and refuses anything else with a reason.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace zp {

// One value line. An empty name is the key's default value (written @). A value to delete on
// import is written "Name"=- and carries no type or data.
struct RegFileValue {
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> data;
  bool deleteIt = false;

  bool operator==(const RegFileValue&) const = default;
};

// One block: the key's full path from its root ("HKEY_LOCAL_MACHINE\Software\X") and its values.
// A key to delete on import is written [-path] and carries no values.
struct RegFileKey {
  std::u16string path;
  bool deleteIt = false;
  std::vector<RegFileValue> values;

  bool operator==(const RegFileKey&) const = default;
};

// The file's bytes for `keys`, in order. False, with the reason in `error`, when a path or a
// value name cannot stand in the format: a line break or a NUL character in it, an empty path,
// or a key to keep whose path begins with '-' (it would read as a deletion). The values of a
// key to delete and the type and data of a value to delete are not written.
bool WriteRegFile(const std::vector<RegFileKey>& keys, std::vector<BYTE>* bytes,
                  std::u16string* error);

// The keys and values of a registry file, in the order of the file. False, with the line and
// the reason in `error` and `keys` emptied, when the bytes are not such a file.
bool ReadRegFile(const std::vector<BYTE>& bytes, std::vector<RegFileKey>* keys,
                 std::u16string* error);

}  // namespace zp
