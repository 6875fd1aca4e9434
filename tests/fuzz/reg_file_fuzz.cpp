// Registry files both ways. As a file (any bytes, or any text after the header): reading never
// fails but with a reason, and whatever is read is written and read again as the same keys and
// values, the second writing the same bytes as the first. As keys and values (any paths, names,
// types and data): the writer refuses exactly what the format cannot hold, and everything else
// comes back byte for byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "platform/constants.h"
#include "toolkit/reg_file.h"

namespace {

constexpr char16_t kHeader[] = u"\xFEFFWindows Registry Editor Version 5.00\r\n";

// Pieces of the grammar, so that short inputs reach every form of a line.
// clang-format off
constexpr const char16_t* kPieces[] = {
    u"\r\n", u"\r\n[HKEY_LOCAL_MACHINE\\K]\r\n", u"\r\n[-HKEY_LOCAL_MACHINE\\K]\r\n",
    u"\r\n\"v\"=hex:", u"\r\n\"v\"=hex(7):", u"\r\n@=HEX(b):", u"\r\n\"v\"=dword:",
    u"\r\n\"v\"=\"", u"\r\n@=-", u"\r\n;", u"[", u"]", u"\"", u"@", u"=", u"-", u"hex", u"(",
    u")", u":", u",", u",\\\r\n  ", u"\\", u"\\\\", u"\\\"", u" ", u"\t", u"0a", u"FF", u"7",
    u"\r", u"\n", u"\xD800"};
// clang-format on

std::vector<zp::BYTE> Utf16(const std::u16string& text) {
  std::vector<zp::BYTE> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<zp::BYTE>(c & 0xFF));
    bytes.push_back(static_cast<zp::BYTE>(c >> 8));
  }
  return bytes;
}

void CheckFile(const std::vector<zp::BYTE>& bytes) {
  std::vector<zp::RegFileKey> keys;
  std::u16string error;
  if (!zp::ReadRegFile(bytes, &keys, &error)) {
    if (error.empty() || !keys.empty()) std::abort();
    return;
  }
  std::vector<zp::BYTE> written;
  if (!zp::WriteRegFile(keys, &written, &error)) std::abort();
  std::vector<zp::RegFileKey> again;
  if (!zp::ReadRegFile(written, &again, &error) || again != keys) std::abort();
  std::vector<zp::BYTE> rewritten;
  if (!zp::WriteRegFile(again, &rewritten, &error) || rewritten != written) std::abort();
}

// A byte below 0xF0 is that character (the grammar's characters among them); a higher one takes
// the next two bytes as any UTF-16 code unit.
std::u16string Text(FuzzedDataProvider& in) {
  const std::string bytes = in.ConsumeRandomLengthString(96);
  std::u16string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    if (byte(i) < 0xF0 || i + 2 >= bytes.size())
      text += static_cast<char16_t>(byte(i));
    else
      text += static_cast<char16_t>(byte(i + 1) | byte(i + 2) << 8), i += 2;
  }
  return text;
}

bool OnALine(const std::u16string& text) {
  return text.find_first_of(std::u16string(u"\r\n\0", 3)) == std::u16string::npos;
}

void CheckKeys(FuzzedDataProvider& in) {
  static constexpr zp::DWORD kTypes[] = {zp::REG_NONE,     zp::REG_SZ,    zp::REG_EXPAND_SZ,
                                         zp::REG_BINARY,   zp::REG_DWORD, zp::REG_LINK,
                                         zp::REG_MULTI_SZ, zp::REG_QWORD};
  std::vector<zp::RegFileKey> keys;
  std::vector<zp::RegFileKey> expected;  // what a file can say: deletions carry nothing
  bool writable = true;
  while (in.remaining_bytes() > 0 && keys.size() < 6) {
    zp::RegFileKey key;
    key.path = in.ConsumeBool() ? u"HKEY_LOCAL_MACHINE\\" + Text(in) : Text(in);
    key.deleteIt = in.ConsumeBool();
    writable = writable && !key.path.empty() && OnALine(key.path) &&
               (key.deleteIt || key.path.front() != u'-');
    const int count = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < count; ++i) {
      zp::RegFileValue value;
      value.name = Text(in);
      value.type = in.ConsumeBool() ? in.PickValueInArray(kTypes) : in.ConsumeIntegral<zp::DWORD>();
      if (in.ConsumeBool()) {
        value.data = Utf16(Text(in));
        value.data.insert(value.data.end(), {0, 0});
      } else {
        const std::string data = in.ConsumeRandomLengthString(300);
        value.data.assign(data.begin(), data.end());
      }
      value.deleteIt = in.ConsumeBool();
      if (!key.deleteIt) writable = writable && OnALine(value.name);
      key.values.push_back(std::move(value));
    }
    zp::RegFileKey said = key;
    if (said.deleteIt) said.values.clear();
    for (zp::RegFileValue& value : said.values)
      if (value.deleteIt) value = {value.name, 0, {}, true};
    keys.push_back(std::move(key));
    expected.push_back(std::move(said));
  }

  std::vector<zp::BYTE> bytes;
  std::u16string error;
  if (zp::WriteRegFile(keys, &bytes, &error) != writable) std::abort();
  if (!writable) {
    if (error.empty()) std::abort();
    return;
  }
  std::vector<zp::RegFileKey> read;
  if (!zp::ReadRegFile(bytes, &read, &error) || read != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 8192) return 0;
  const std::vector<zp::BYTE> rest(data + 1, data + size);
  switch (data[0] % 4) {
    case 0:  // the bytes as they are
      CheckFile(rest);
      break;
    case 1: {  // UTF-16 text after the header
      std::vector<zp::BYTE> file = Utf16(kHeader);
      file.insert(file.end(), rest.begin(), rest.end());
      CheckFile(file);
      break;
    }
    case 2: {  // after the header, a byte is a piece of the grammar or one character
      std::u16string text = kHeader;
      for (zp::BYTE byte : rest)
        if (byte < std::size(kPieces))
          text += kPieces[byte];
        else
          text += static_cast<char16_t>(byte);
      CheckFile(Utf16(text));
      break;
    }
    default: {
      FuzzedDataProvider in(data + 1, size - 1);
      CheckKeys(in);
    }
  }
  return 0;
}
