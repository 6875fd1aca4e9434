// Registry files: every value comes back with its type and bytes, the text is the one regedit
// reads, what regedit writes is read, and anything else is refused with its line.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/constants.h"
#include "toolkit/reg_file.h"

namespace zp {
namespace {

// Full key path used by most cases. The refusal test also puts it into the output vector before
// reading, so that it can show a failed read empties the vector.
constexpr const char16_t* kKey = u"HKEY_LOCAL_MACHINE\\Software\\Vendor\\Product";

// UTF-16LE bytes of `text` (terminators are written into the literal where wanted).
std::vector<BYTE> Utf16(std::u16string_view text) {
  std::vector<BYTE> bytes;
  // Each code unit becomes two bytes, low byte first, so u'\xD83D' gives 0x3D, 0xD8. A view made
  // with sv keeps embedded NULs, so "a\0b\0"sv gives eight bytes, while a plain literal stops at
  // its first NUL, so Utf16(u"ab") has no terminator.
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  return bytes;
}

// Each code unit becomes one char, so only ASCII text reads properly; it is used only to make
// failure messages and trace labels printable.
std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// Builds the bytes of a whole registry file: the FF FE byte order mark, then the text as UTF-16LE,
// which is the form the expected output is compared in.
std::vector<BYTE> FileBytes(std::u16string_view text) {
  std::vector<BYTE> bytes = {0xFF, 0xFE};
  std::vector<BYTE> body = Utf16(text);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

// Skips the first two bytes without checking them and drops an odd trailing byte, because the loop
// needs i + 1 in range. {0xFF, 0xFE, 0x57} gives an empty string, which keeps trace labels of
// malformed cases printable.
std::u16string FileText(const std::vector<BYTE>& bytes) {
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
  return text;
}

// Splits on CRLF only, so a lone LF or CR stays inside its line. A final CRLF adds no empty entry:
// "x\r\n\r\n" gives "x" and "".
std::vector<std::u16string> Lines(const std::u16string& text) {
  std::vector<std::u16string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(u"\r\n", start);
    if (end == std::u16string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Writes and then reads back through EXPECT, not ASSERT, so a failure of either half is reported
// with its error text while the comparison still runs. The written text is handed back for checks
// on its lines.
std::vector<RegFileKey> RoundTrip(const std::vector<RegFileKey>& keys, std::u16string* text) {
  std::vector<BYTE> bytes;
  std::u16string error;
  EXPECT_TRUE(WriteRegFile(keys, &bytes, &error)) << Narrow(error);
  *text = FileText(bytes);
  std::vector<RegFileKey> read;
  EXPECT_TRUE(ReadRegFile(bytes, &read, &error)) << Narrow(error);
  return read;
}

// A REG_SZ comes out as a quoted string only when its bytes are whole UTF-16 characters ending in
// exactly one terminator, with no other NUL, line break or lone surrogate. A DWORD comes out as
// dword: only when it has exactly four bytes. Every other value falls back to hex(type), with the
// type in lower-case hex, and REG_BINARY drops the type number.
TEST(RegFileTest, EveryValueComesBackByteForByteInTheFormItsBytesAllow) {
  using namespace std::string_view_literals;
  struct Case {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    std::u16string_view form;  // the line after "v"=
  };
  const Case cases[] = {
      {"string with escapes", REG_SZ, Utf16(u"C:\\Dir\\\"x\"\0"sv), uR"("C:\\Dir\\\"x\"")"},
      {"terminator alone", REG_SZ, Utf16(u"\0"sv), u"\"\""},
      {"surrogate pair", REG_SZ, Utf16(u"\xD83D\xDE00\0"sv), u"\"\xD83D\xDE00\""},
      {"string without terminator", REG_SZ, Utf16(u"ab"), u"hex(1):61,00,62,00"},
      {"odd length", REG_SZ, {0x61, 0x00, 0x00}, u"hex(1):61,00,00"},
      {"embedded NUL", REG_SZ, Utf16(u"a\0b\0"sv), u"hex(1):61,00,00,00,62,00,00,00"},
      {"two terminators", REG_SZ, Utf16(u"a\0\0"sv), u"hex(1):61,00,00,00,00,00"},
      {"line break", REG_SZ, Utf16(u"a\r\n\0"sv), u"hex(1):61,00,0d,00,0a,00,00,00"},
      {"lone surrogate", REG_SZ, Utf16(u"\xDC00\0"sv), u"hex(1):00,dc,00,00"},
      {"high surrogate at the end", REG_SZ, Utf16(u"\xD800\0"sv), u"hex(1):00,d8,00,00"},
      {"empty string data", REG_SZ, {}, u"hex(1):"},
      {"expandable", REG_EXPAND_SZ, Utf16(u"%A%\0"sv), u"hex(2):25,00,41,00,25,00,00,00"},
      {"multi-string", REG_MULTI_SZ, Utf16(u"a\0b\0\0"sv), u"hex(7):61,00,00,00,62,00,00,00,00,00"},
      {"multi-string cut short", REG_MULTI_SZ, Utf16(u"a\0b"sv), u"hex(7):61,00,00,00,62,00"},
      {"binary", REG_BINARY, {0x00, 0x01, 0xFE, 0xFF}, u"hex:00,01,fe,ff"},
      {"empty binary", REG_BINARY, {}, u"hex:"},
      {"dword", REG_DWORD, {0x2A, 0, 0, 0}, u"dword:0000002a"},
      {"dword byte order", REG_DWORD, {0xEF, 0xBE, 0xAD, 0xDE}, u"dword:deadbeef"},
      {"short dword", REG_DWORD, {1, 2, 3}, u"hex(4):01,02,03"},
      {"long dword", REG_DWORD, {1, 2, 3, 4, 5}, u"hex(4):01,02,03,04,05"},
      {"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x80}, u"hex(b):01,02,03,04,05,06,07,80"},
      {"none", REG_NONE, {}, u"hex(0):"},
      {"none with data", REG_NONE, {0xAB}, u"hex(0):ab"},
      {"link", REG_LINK, Utf16(u"\\R"), u"hex(6):5c,00,52,00"},
      {"a type of its own", 0xFFFF0010, {7}, u"hex(ffff0010):07"},
  };
  // Each case is written as the only value, named "v", of one key, and the whole key list must
  // come back equal, type and bytes included.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<RegFileKey> keys = {{kKey, false, {{u"v", c.type, c.data, false}}}};
    std::u16string text;
    EXPECT_EQ(RoundTrip(keys, &text), keys);
    const std::vector<std::u16string> lines = Lines(text);
    // The five lines are the header, a blank line, the key in brackets, the value and the blank
    // line after the key. Only five means none of these forms is wrapped.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], u"\"v\"=" + std::u16string(c.form));
  }
}

TEST(RegFileTest, KeysNamesDeletionsAndWrappedDataComeBack) {
  // 300 bytes span several wrapped lines. The cast keeps i * 7 inside a byte, so index 40 holds
  // 280 - 256 = 24.
  std::vector<BYTE> longData(300);
  for (size_t i = 0; i < longData.size(); ++i) longData[i] = static_cast<BYTE>(i * 7);
  // 100 characters already exceed the 80-character limit the loop below checks, so this value's
  // line is exempt.
  const std::u16string longName(100, u'n');
  // The list covers the default value "" (written as @) and a name holding a backslash, quotes,
  // '=' and brackets. It also has a deletion in its read-back form (type 0, no data), a key path
  // with brackets and a trailing space, a deleted key, and the same key listed twice. The round
  // trip must keep the two entries for that key separate and in order.
  const std::vector<RegFileKey> keys = {
      {kKey,
       false,
       {{u"", REG_SZ, Utf16(std::u16string_view(u"default\0", 8)), false},
        {u"back\\slash \"quoted\" = [x]", REG_DWORD, {1, 0, 0, 0}, false},
        {u"Gone", 0, {}, true},
        {u"Long", REG_BINARY, longData, false},
        {longName, REG_MULTI_SZ, longData, false}}},
      {u"HKEY_USERS\\S-1-5-21-1\\Software\\Odd ] [key] ", false, {}},
      {u"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Vendor", true, {}},
      {kKey, false, {{u"", 0, {}, true}}},
  };
  std::u16string text;
  EXPECT_EQ(RoundTrip(keys, &text), keys);
  for (const std::u16string& line : Lines(text)) {
    if (line.find(longName) != std::u16string::npos) continue;  // a name is never wrapped
    // Wrapping keeps every line other than the long name's within 80 characters.
    EXPECT_LE(line.size(), 80u) << Narrow(line);
  }

  // A key to delete carries no values, a value to delete neither type nor data.
  std::vector<RegFileKey> extra = {
      {u"HKEY_LOCAL_MACHINE\\Software\\X", true, {{u"v", REG_DWORD, {1, 0, 0, 0}, false}}},
      {u"HKEY_LOCAL_MACHINE\\Software\\Y", false, {{u"v", REG_DWORD, {1, 0, 0, 0}, true}}},
  };
  // What the reader returns for `extra`: the deleted key without its value, and the deleted value
  // with type 0 and no data, because the writer writes neither.
  const std::vector<RegFileKey> written = {
      {u"HKEY_LOCAL_MACHINE\\Software\\X", true, {}},
      {u"HKEY_LOCAL_MACHINE\\Software\\Y", false, {{u"v", 0, {}, true}}},
  };
  EXPECT_EQ(RoundTrip(extra, &text), written);
}

TEST(RegFileTest, WritesTheTextRegeditReads) {
  using namespace std::string_view_literals;
  const std::vector<RegFileKey> keys = {
      {kKey,
       false,
       {{u"", REG_SZ, Utf16(u"Default\0"sv), false},
        {u"Path \"quoted\"\\x", REG_SZ, Utf16(u"C:\\Program Files\\Product\0"sv), false},
        {u"Count", REG_DWORD, {0x2A, 0, 0, 0}, false},
        {u"Filters", REG_MULTI_SZ, Utf16(u"first filter\0second filter\0\0"sv), false},
        {u"Old", 0, {}, true}}},
      {u"HKEY_LOCAL_MACHINE\\Software\\Vendor\\Gone", true, {}},
  };
  // Wrapped hex ends each line with ",\" and starts each continuation with two spaces. A deleted
  // value is written as =-, and a deleted key as [-path]. Every key block, the last one included,
  // is followed by a blank line.
  const std::u16string expected =
      u"Windows Registry Editor Version 5.00\r\n"
      u"\r\n"
      u"[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Product]\r\n"
      u"@=\"Default\"\r\n"
      u"\"Path \\\"quoted\\\"\\\\x\"=\"C:\\\\Program Files\\\\Product\"\r\n"
      u"\"Count\"=dword:0000002a\r\n"
      u"\"Filters\"=hex(7):66,00,69,00,72,00,73,00,74,00,20,00,66,00,69,00,6c,00,74,00,\\\r\n"
      u"  65,00,72,00,00,00,73,00,65,00,63,00,6f,00,6e,00,64,00,20,00,66,00,69,00,6c,\\\r\n"
      u"  00,74,00,65,00,72,00,00,00,00,00\r\n"
      u"\"Old\"=-\r\n"
      u"\r\n"
      u"[-HKEY_LOCAL_MACHINE\\Software\\Vendor\\Gone]\r\n"
      u"\r\n";
  std::vector<BYTE> bytes;
  std::u16string error;
  ASSERT_TRUE(WriteRegFile(keys, &bytes, &error)) << Narrow(error);
  // The whole file must match byte for byte, byte order mark included.
  EXPECT_EQ(bytes, FileBytes(expected));
}

TEST(RegFileTest, ReadsRegeditsVariations) {
  using namespace std::string_view_literals;
  // Covers comment lines and leading spaces before ';' and '[', spaces around '=' and around
  // commas, and tabs. It also has a one-digit byte "3", upper-case hex and HEX(B), whitespace
  // after a continuation backslash, and bare LF line ends. The final line has no line end at all.
  const std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n"
      u"; a comment\r\n"
      u"\r\n"
      u"  [HKEY_CURRENT_USER\\Software\\A]  \r\n"
      u"\"Bin\" = hex:0A, ff,\t3 ,\\\r\n"
      u"\t\t  Cd,\\  \r\n"
      u"    ef\r\n"
      u"\r\n"
      u"   ; an indented comment\r\n"
      u"\"Q\"=HEX(B):01,02,03,04,05,06,07,08\n"
      u"\"D\"=dword:DEADBEEF\n"
      u"\"S\"=\"\"\n"
      u"@=hex(2):41,00,00,00\n"
      u"\"\"=\"default again\"\n"
      u"\"E\"=hex(7):\n"
      u"[-HKEY_CURRENT_USER\\Software\\B]";
  // "" as a quoted string reads as one terminator (two zero bytes), and @ and "" both name the
  // default value. Both default entries are kept, in file order, and an empty hex(7): gives no
  // bytes.
  const std::vector<RegFileKey> expected = {
      {u"HKEY_CURRENT_USER\\Software\\A",
       false,
       {{u"Bin", REG_BINARY, {0x0A, 0xFF, 0x03, 0xCD, 0xEF}, false},
        {u"Q", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}, false},
        {u"D", REG_DWORD, {0xEF, 0xBE, 0xAD, 0xDE}, false},
        {u"S", REG_SZ, {0, 0}, false},
        {u"", REG_EXPAND_SZ, {0x41, 0, 0, 0}, false},
        {u"", REG_SZ, Utf16(u"default again\0"sv), false},
        {u"E", REG_MULTI_SZ, {}, false}}},
      {u"HKEY_CURRENT_USER\\Software\\B", true, {}},
  };
  std::vector<RegFileKey> keys;
  std::u16string error;
  ASSERT_TRUE(ReadRegFile(FileBytes(text), &keys, &error)) << Narrow(error);
  EXPECT_EQ(keys, expected);
}

TEST(RegFileTest, RefusesWhatIsNoRegistryFileAndNamesTheLine) {
  using namespace std::string_view_literals;
  const std::u16string header = u"Windows Registry Editor Version 5.00\r\n\r\n";
  const std::u16string key = header + u"[HKEY_LOCAL_MACHINE\\Software\\X]\r\n";
  // UTF-8 text without a byte order mark, which must be refused before any line is parsed.
  const std::string utf8 = "Windows Registry Editor Version 5.00\r\n";
  struct Case {
    std::vector<BYTE> bytes;
    std::u16string_view error;  // how the reason begins
  };
  const Case cases[] = {
      {{}, u"not UTF-16"},
      {{0xFF, 0xFE, 0x57}, u"not UTF-16"},
      {std::vector<BYTE>(utf8.begin(), utf8.end()), u"not UTF-16"},
      {{0xFE, 0xFF, 0x00, 0x57}, u"not UTF-16"},
      {FileBytes(u""), u"line 1:"},
      {FileBytes(u"REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\X]\r\n"), u"line 1:"},
      {FileBytes(u"\r\n" + header), u"line 1:"},
      {FileBytes(header + u"\"a\"=\"b\"\r\n"), u"line 3:"},
      {FileBytes(header + u"[HKEY_LOCAL_MACHINE\\X\r\n"), u"line 3:"},
      {FileBytes(header + u"[HKEY_LOCAL_MACHINE\\X] x\r\n"), u"line 3:"},
      {FileBytes(header + u"[]\r\n"), u"line 3:"},
      {FileBytes(header + u"[-]\r\n"), u"line 3:"},
      {FileBytes(header + u"[-HKEY_LOCAL_MACHINE\\X]\r\n\"a\"=-\r\n"), u"line 4:"},
      {FileBytes(key + u"text\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a=\"b\"\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a=1\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\\n\"=\"b\"\r\n"), u"line 4:"},
      {FileBytes(key + u"@x=\"b\"\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=\"b\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=\"b\\\"\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=\"b\" c\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=\"b\\x\"\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=- x\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=dword:\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=dword:123456789\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=dword:12g\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=dword:-1\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=hex:0g\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=hex:123\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=hex:01,,02\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=hex:01,\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=hex:01 02\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=hex(7:01\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=hex():01\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=hex(123456789):01\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=hex(7)01\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=str(2):01\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=hex:01,\\\r\n  02,\\\r\n[HKEY_LOCAL_MACHINE\\Y]\r\n"), u"line 6:"},
      {FileBytes(key + u"\"a\"=hex:01,\\\r\n"), u"line 4:"},
      {FileBytes(key + u"\"a\"=\"b\"\r\"c\"=\"d\"\r\n"), u"line 4:"},
      {FileBytes(key + std::u16string(u"\"a\"=\"b\0\"\r\n"sv)), u"line 4:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(FileText(c.bytes)));
    // The output is filled beforehand so that the last check can show a failed read leaves it
    // empty rather than half read.
    std::vector<RegFileKey> keys = {{kKey, false, {}}};
    std::u16string error;
    EXPECT_FALSE(ReadRegFile(c.bytes, &keys, &error));
    // Only the start of the reason is compared; what follows it may vary.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << Narrow(error);
    EXPECT_TRUE(keys.empty());
  }
}

TEST(RegFileTest, RefusesToWriteWhatTheFormatCannotHold) {
  using namespace std::string_view_literals;
  const std::vector<RegFileValue> none;
  // Refused paths: an empty path; a path starting with '-', which would read back as a deletion; a
  // path whose CRLF and bracket would read back as a second key; and a path with a NUL. Refused
  // value names hold LF, CR or NUL, and the check applies to deleted values too.
  const std::vector<RegFileKey> cases[] = {
      {{u"", false, none}},
      {{u"", true, none}},
      {{u"-HKEY_LOCAL_MACHINE\\X", false, none}},
      {{u"HKEY_LOCAL_MACHINE\\X\r\n[HKEY_LOCAL_MACHINE\\Y]", false, none}},
      {{std::u16string(u"HKEY_LOCAL_MACHINE\\X\0Y"sv), true, none}},
      {{kKey, false, {{u"a\nb", REG_SZ, {0, 0}, false}}}},
      {{kKey, false, {{u"a\rb", 0, {}, true}}}},
      {{kKey, false, {{std::u16string(u"a\0b"sv), REG_BINARY, {}, false}}}},
  };
  for (const std::vector<RegFileKey>& keys : cases) {
    SCOPED_TRACE(Narrow(keys[0].path));
    std::vector<BYTE> bytes;
    std::u16string error;
    EXPECT_FALSE(WriteRegFile(keys, &bytes, &error));
    // Every refusal must carry the phrase "cannot be written" somewhere in its reason.
    EXPECT_NE(error.find(u"cannot be written"), std::u16string::npos);
  }
}

}  // namespace
}  // namespace zp
