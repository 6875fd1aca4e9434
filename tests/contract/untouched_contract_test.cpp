// What a call leaves as it was when it fails or its buffer is too short, where the system relies
// on it: each output is filled with a marker first and checked afterwards.
#include <algorithm>
#include <cstring>

#include "contract.h"

namespace zp::contract {
namespace {

using UntouchedContract = Contract;

constexpr BYTE kMarker = 0xA5;
constexpr DWORD kMarkerDword = 0xA5A5A5A5;
constexpr char16_t kMarkerChar = u'\xA5A5';

template <size_t N>
bool AllMarked(const BYTE (&bytes)[N], size_t from = 0) {
  return std::all_of(bytes + from, bytes + N, [](BYTE b) { return b == kMarker; });
}

template <size_t N>
bool AllMarked(const char16_t (&chars)[N], size_t from = 0) {
  return std::all_of(chars + from, chars + N, [](char16_t c) { return c == kMarkerChar; });
}

// The read of a value whole asks for the size, reads into exactly that many bytes and reads
// again with the size a short read reports: nothing may be written past the size it passes.
TEST_F(UntouchedContract, QueryValueWritesNothingPastTheSizeItIsGiven) {
  UniqueRegKey key;
  ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, kScratchKey, &key), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key.get(), u"Path", u"C:\\Vendor"), ERROR_SUCCESS);  // 20 bytes

  BYTE data[32];
  std::memset(data, kMarker, sizeof data);
  DWORD type = kMarkerDword, size = 8;
  ASSERT_EQ(Reg().RegQueryValueExW(key.get(), u"Path", &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 20u) << "the size the value needs";
  EXPECT_TRUE(AllMarked(data, 8)) << "nothing beyond the size given";
  // Windows leaves what the short buffer holds undefined (callers drop it); Wine copies nothing
  // into it.
  if (OnWine()) {
    EXPECT_TRUE(AllMarked(data)) << "Wine copies nothing into a short buffer";
  }

  std::memset(data, kMarker, sizeof data);
  size = sizeof data;
  ASSERT_EQ(Reg().RegQueryValueExW(key.get(), u"Path", &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_TRUE(AllMarked(data, 20)) << "a terminated value adds nothing after itself";
}

TEST_F(UntouchedContract, QueryOfAMissingValueLeavesBufferSizeAndType) {
  UniqueRegKey key;
  ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, kScratchKey, &key), ERROR_SUCCESS);
  BYTE data[16];
  std::memset(data, kMarker, sizeof data);
  DWORD type = kMarkerDword, size = sizeof data;
  EXPECT_EQ(Reg().RegQueryValueExW(key.get(), u"Missing", &type, data, &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(AllMarked(data));
  EXPECT_EQ(size, sizeof data);
  EXPECT_EQ(type, kMarkerDword);
}

// The keyboard class cleanup sizes its name buffer from the longest sub-key name even when the
// query failed: the failed query must leave both counts as they were.
TEST_F(UntouchedContract, QueryInfoOfADeletedKeyLeavesTheCounts) {
  UniqueRegKey key;
  ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, std::u16string(kScratchKey) + u"\\gone\\child", &key),
            ERROR_SUCCESS);
  ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, std::u16string(kScratchKey) + u"\\gone", &key),
            ERROR_SUCCESS);
  DWORD subKeys = kMarkerDword, longest = kMarkerDword;
  ASSERT_EQ(Reg().RegQueryInfoKeyW(key.get(), &subKeys, &longest), ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 1u);
  EXPECT_EQ(longest, 5u);

  DeleteKeyTree(HKEY_CURRENT_USER, std::u16string(kScratchKey) + u"\\gone");
  subKeys = longest = kMarkerDword;
  EXPECT_EQ(Reg().RegQueryInfoKeyW(key.get(), &subKeys, &longest), ERROR_KEY_DELETED);
  EXPECT_EQ(subKeys, kMarkerDword);
  EXPECT_EQ(longest, kMarkerDword);
}

// The system report takes the user name from the buffer also when the call failed.
TEST_F(UntouchedContract, UserNameIntoAShortBufferLeavesIt) {
  char16_t name[256];
  DWORD chars = 256;
  ASSERT_TRUE(Sys().GetUserNameW(name, &chars));
  const DWORD needed = chars;  // with the terminator
  ASSERT_GT(needed, 1u);

  std::fill(std::begin(name), std::end(name), kMarkerChar);
  chars = 1;
  EXPECT_FALSE(Sys().GetUserNameW(name, &chars));
  EXPECT_EQ(Sys().GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(chars, needed) << "the size the name needs";
  EXPECT_TRUE(AllMarked(name));
}

// Profile reads whose result is not checked: a missing file gives the default, terminated; a
// value cut short comes back full (size - 1 characters) and terminated, which is how the list
// compaction knows to read again.
TEST_F(UntouchedContract, ProfileStringsAreTerminatedAndNothingAfterIsWritten) {
  char16_t value[16];
  std::fill(std::begin(value), std::end(value), kMarkerChar);
  DWORD n = Files().GetPrivateProfileStringW(u"Common", u"Key", u"fallback", value, 16,
                                             Scratch(u"none.ini").c_str());
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(std::u16string(value), u"fallback");
  EXPECT_TRUE(AllMarked(value, 9));

  const std::u16string ini = Scratch(u"list.ini");
  ASSERT_TRUE(WriteFile(ini, "[Plugins]\r\nPlugin #1=C:\\Plugins\\Checker.tbp\r\n"));
  std::fill(std::begin(value), std::end(value), kMarkerChar);
  n = Files().GetPrivateProfileStringW(u"Plugins", u"Plugin #1", u"", value, 8, ini.c_str());
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(std::u16string(value), u"C:\\Plug");
  EXPECT_TRUE(AllMarked(value, 8));
}

// Expansion into a short buffer: the size needed, whatever the buffer then holds (the callers
// drop it; a half path would name another folder).
TEST_F(UntouchedContract, ExpansionIntoAShortBufferGivesTheSizeNeeded) {
  char16_t windows[260];
  UINT length = Sys().GetWindowsDirectoryW(windows, 260);
  ASSERT_GT(length, 2u);
  char16_t expanded[16];
  std::fill(std::begin(expanded), std::end(expanded), kMarkerChar);
  DWORD n = Sys().ExpandEnvironmentStringsW(u"%SystemRoot%\\a long tail", expanded, 4);
  EXPECT_EQ(n, length + 13u);
  EXPECT_TRUE(AllMarked(expanded, 4)) << "nothing beyond the size given";
}

}  // namespace
}  // namespace zp::contract
