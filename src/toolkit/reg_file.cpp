#include "toolkit/reg_file.h"

#include <string_view>

#include "platform/constants.h"
#include "setup/format.h"
#include "toolkit/registry.h"

namespace zp {

namespace {

constexpr std::u16string_view kHeader = u"Windows Registry Editor Version 5.00";
constexpr std::u16string_view kLineEnd = u"\r\n";
// regedit's own wrapping of hex data: no line, its ",\" included, longer than 80 characters,
// continuation lines indented by two spaces.
constexpr size_t kLineLimit = 80;
constexpr std::u16string_view kIndent = u"  ";
constexpr char16_t kDigits[] = u"0123456789abcdef";

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::u16string_view TrimLeft(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::u16string_view TrimRight(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

void AppendUtf16(std::vector<BYTE>* bytes, std::u16string_view text) {
  bytes->reserve(bytes->size() + 2 * text.size());
  for (char16_t c : text) {
    bytes->push_back(static_cast<BYTE>(c & 0xFF));
    bytes->push_back(static_cast<BYTE>(c >> 8));
  }
}

// ---- Writing

// Why a path or a name cannot stand on a line of the file, or null.
const char16_t* UnwritableText(std::u16string_view text) {
  for (char16_t c : text)
    if (c == u'\0' || c == u'\r' || c == u'\n') return u"it holds a line break or a NUL character";
  return nullptr;
}

const char16_t* UnwritablePath(const RegFileKey& key) {
  if (key.path.empty()) return u"the path is empty";
  if (!key.deleteIt && key.path.front() == u'-') return u"the path begins with '-'";
  return UnwritableText(key.path);
}

// The text of REG_SZ data that reads back byte for byte from quotes: whole UTF-16 code units, no
// line break, no NUL but the one terminator at the end, no surrogate without its partner. False
// for any other data.
bool QuotableText(const std::vector<BYTE>& data, std::u16string* text) {
  if (data.size() % 2 != 0) return false;
  *text = RegText(data);
  if (text->empty() || text->back() != u'\0') return false;
  text->pop_back();
  for (size_t i = 0; i < text->size(); ++i) {
    const char16_t c = (*text)[i];
    if (c == u'\0' || c == u'\r' || c == u'\n' || IsLowSurrogate(c)) return false;
    if (IsHighSurrogate(c) && (i + 1 == text->size() || !IsLowSurrogate((*text)[++i])))
      return false;
  }
  return true;
}

void AppendQuoted(std::u16string* line, std::u16string_view text) {
  *line += u'"';
  for (char16_t c : text) {
    if (c == u'\\' || c == u'"') *line += u'\\';
    *line += c;
  }
  *line += u'"';
}

// The hex form: "hex:" for REG_BINARY, "hex(N):" for any other type, then the bytes, wrapped as
// regedit wraps them. `line` holds the value's name and '='; the lines it fills go to `text`,
// the last one stays in `line`.
void AppendHexForm(std::u16string* text, std::u16string* line, DWORD type,
                   const std::vector<BYTE>& data) {
  *line += type == REG_BINARY ? std::u16string(u"hex:") : Format(u"hex(%x):", type);
  for (size_t i = 0; i < data.size(); ++i) {
    // A byte goes on the line when the line can still end in "," after it.
    if (i > 0 && line->size() + 3 + 2 > kLineLimit) {
      *text += *line;
      *text += u",\\";
      *text += kLineEnd;
      *line = kIndent;
    } else if (i > 0) {
      *line += u',';
    }
    *line += kDigits[data[i] >> 4];
    *line += kDigits[data[i] & 0xF];
  }
}

void AppendValue(std::u16string* text, const RegFileValue& value) {
  std::u16string line;
  if (value.name.empty())
    line = u"@";
  else
    AppendQuoted(&line, value.name);
  line += u'=';
  if (value.deleteIt) {
    line += u'-';
  } else if (std::u16string string; value.type == REG_SZ && QuotableText(value.data, &string)) {
    AppendQuoted(&line, string);
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    const DWORD number = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                         (static_cast<DWORD>(value.data[3]) << 24);
    line += Format(u"dword:%08x", number);
  } else {
    AppendHexForm(text, &line, value.type, value.data);
  }
  *text += line;
  *text += kLineEnd;
}

// ---- Reading

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// A number of 1 to `maxDigits` hex digits, either case.
bool ParseHexNumber(std::u16string_view digits, size_t maxDigits, DWORD* number) {
  if (digits.empty() || digits.size() > maxDigits) return false;
  *number = 0;
  for (char16_t c : digits) {
    const int digit = HexValue(c);
    if (digit < 0) return false;
    *number = (*number << 4) | static_cast<DWORD>(digit);
  }
  return true;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Reads a quoted text starting at line[*pos] (a '"'), taking \\ and \" for the characters they
// escape; *pos ends after the closing quote. False when it is not closed or escapes anything else.
bool ParseQuoted(std::u16string_view line, size_t* pos, std::u16string* text) {
  for (size_t i = *pos + 1; i < line.size(); ++i) {
    if (line[i] == u'"') {
      *pos = i + 1;
      return true;
    }
    if (line[i] == u'\\') {
      if (i + 1 >= line.size() || (line[i + 1] != u'\\' && line[i + 1] != u'"')) return false;
      ++i;
    }
    *text += line[i];
  }
  return false;
}

// Comma-separated bytes of one or two hex digits, blanks around them allowed; nothing at all is
// no bytes.
bool ParseByteList(std::u16string_view list, std::vector<BYTE>* data) {
  if (TrimLeft(list).empty()) return true;
  for (;;) {
    const size_t comma = list.find(u',');
    DWORD byte = 0;
    if (!ParseHexNumber(TrimRight(TrimLeft(list.substr(0, comma))), 2, &byte)) return false;
    data->push_back(static_cast<BYTE>(byte));
    if (comma == std::u16string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

class Reader {
 public:
  explicit Reader(std::u16string text) : text_(std::move(text)) {}

  bool Read(std::vector<RegFileKey>* keys) {
    if (!SplitLines()) return false;
    if (lines_.empty() || TrimRight(lines_[0]) != kHeader)
      return Fail(0, u"the first line is not \"Windows Registry Editor Version 5.00\"");
    for (line_ = 1; line_ < lines_.size(); ++line_) {
      const std::u16string_view line = TrimLeft(lines_[line_]);
      if (line.empty() || line.front() == u';') continue;
      if (line.front() == u'[') {
        if (!ReadKey(line, keys)) return false;
      } else if (line.front() == u'"' || line.front() == u'@') {
        if (keys->empty()) return Fail(line_, u"a value before the first key");
        if (keys->back().deleteIt) return Fail(line_, u"a value under a key to delete");
        RegFileValue value;
        if (!ReadValue(line, &value)) return false;
        keys->back().values.push_back(std::move(value));
      } else {
        return Fail(line_, u"neither a key, a value nor a comment");
      }
    }
    return true;
  }

  const std::u16string& error() const { return error_; }

 private:
  bool Fail(size_t line, const char16_t* reason) {
    error_ = Format(u"line %u: %s", static_cast<unsigned>(line + 1), reason);
    return false;
  }

  // Lines end in CRLF (a lone LF is taken as well); a NUL character or a lone CR in the text
  // makes it no registry file.
  bool SplitLines() {
    const std::u16string_view text = text_;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(u'\n', start);
      if (end == std::u16string_view::npos) end = text.size();
      std::u16string_view line = text.substr(start, end - start);
      if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
      lines_.push_back(line);
      if (line.find_first_of(std::u16string_view(u"\r\0", 2)) != std::u16string_view::npos)
        return Fail(lines_.size() - 1, u"a NUL character or a carriage return inside the line");
      start = end + 1;
    }
    return true;
  }

  bool ReadKey(std::u16string_view line, std::vector<RegFileKey>* keys) {
    line.remove_prefix(1);
    const size_t close = line.rfind(u']');
    if (close == std::u16string_view::npos) return Fail(line_, u"a key without its ']'");
    if (!TrimRight(line.substr(close + 1)).empty()) return Fail(line_, u"text after the key's ']'");
    RegFileKey key;
    std::u16string_view path = line.substr(0, close);
    if (!path.empty() && path.front() == u'-') {
      key.deleteIt = true;
      path.remove_prefix(1);
    }
    if (path.empty()) return Fail(line_, u"a key without a path");
    key.path = path;
    keys->push_back(std::move(key));
    return true;
  }

  bool ReadValue(std::u16string_view line, RegFileValue* value) {
    size_t pos = 1;  // after '@', the default value's name
    if (line.front() == u'"') {
      pos = 0;
      if (!ParseQuoted(line, &pos, &value->name))
        return Fail(line_, u"a value name without its closing quote or with an unknown escape");
    }
    std::u16string_view rest = TrimLeft(line.substr(pos));
    if (rest.empty() || rest.front() != u'=') return Fail(line_, u"a value name without '='");
    rest = TrimLeft(rest.substr(1));

    if (!rest.empty() && rest.front() == u'-') {
      if (!TrimRight(rest.substr(1)).empty()) return Fail(line_, u"text after '-'");
      value->deleteIt = true;
      return true;
    }
    if (!rest.empty() && rest.front() == u'"') {
      std::u16string text;
      pos = 0;
      if (!ParseQuoted(rest, &pos, &text))
        return Fail(line_, u"a string without its closing quote or with an unknown escape");
      if (!TrimRight(rest.substr(pos)).empty()) return Fail(line_, u"text after the string");
      value->type = REG_SZ;
      text += u'\0';
      AppendUtf16(&value->data, text);
      return true;
    }
    if (StartsWithNoCase(rest, u"dword:")) {
      DWORD number = 0;
      if (!ParseHexNumber(TrimRight(rest.substr(6)), 8, &number))
        return Fail(line_, u"a dword that is not 1 to 8 hex digits");
      value->type = REG_DWORD;
      for (int shift = 0; shift < 32; shift += 8)
        value->data.push_back(static_cast<BYTE>(number >> shift));
      return true;
    }
    if (!StartsWithNoCase(rest, u"hex")) return Fail(line_, u"data of an unknown form");
    rest.remove_prefix(3);
    value->type = REG_BINARY;
    if (!rest.empty() && rest.front() == u'(') {
      const size_t close = rest.find(u')');
      if (close == std::u16string_view::npos ||
          !ParseHexNumber(rest.substr(1, close - 1), 8, &value->type))
        return Fail(line_, u"a hex(type) whose type is not 1 to 8 hex digits");
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != u':') return Fail(line_, u"hex data without ':'");
    rest.remove_prefix(1);

    // A line that ends in '\' goes on in the next one, whose leading blanks do not count.
    std::u16string list(TrimRight(rest));
    while (!list.empty() && list.back() == u'\\') {
      list.pop_back();
      if (++line_ >= lines_.size()) return Fail(line_ - 1, u"the file ends inside a value");
      list += TrimRight(TrimLeft(lines_[line_]));
    }
    if (!ParseByteList(list, &value->data))
      return Fail(line_,
                  u"hex data that is not bytes of one or two hex digits separated by commas");
    return true;
  }

  std::u16string text_;
  std::vector<std::u16string_view> lines_;
  size_t line_ = 0;
  std::u16string error_;
};

}  // namespace

bool WriteRegFile(const std::vector<RegFileKey>& keys, std::vector<BYTE>* bytes,
                  std::u16string* error) {
  std::u16string text(kHeader);
  text += kLineEnd;
  text += kLineEnd;
  for (const RegFileKey& key : keys) {
    if (const char16_t* reason = UnwritablePath(key)) {
      *error =
          Format(u"The key \"%s\" cannot be written to a registry file: %s.", key.path, reason);
      return false;
    }
    text += key.deleteIt ? u"[-" : u"[";
    text += key.path;
    text += u']';
    text += kLineEnd;
    if (!key.deleteIt) {
      for (const RegFileValue& value : key.values) {
        if (const char16_t* reason = UnwritableText(value.name)) {
          *error = Format(u"The value \"%s\" of \"%s\" cannot be written to a registry file: %s.",
                          value.name, key.path, reason);
          return false;
        }
        AppendValue(&text, value);
      }
    }
    text += kLineEnd;
  }
  bytes->assign({0xFF, 0xFE});
  AppendUtf16(bytes, text);
  return true;
}

bool ReadRegFile(const std::vector<BYTE>& bytes, std::vector<RegFileKey>* keys,
                 std::u16string* error) {
  keys->clear();
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE || bytes.size() % 2 != 0) {
    *error = u"not UTF-16 text with its byte order mark";
    return false;
  }
  Reader reader(RegText(bytes).substr(1));  // the text after its byte order mark
  if (!reader.Read(keys)) {
    keys->clear();
    *error = reader.error();
    return false;
  }
  return true;
}

}  // namespace zp
