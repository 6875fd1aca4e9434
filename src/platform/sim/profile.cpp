// The simulated INI profile files behind the file-system facet: sections of "key=value" lines in
// ANSI or UTF-16 text, read and edited in place as the profile calls of Windows do.
#include <algorithm>

#include "platform/sim/impl.h"

namespace zp::sim {
namespace {

// INI files: sections of "key=value" lines, in ANSI or UTF-16LE text (with its byte-order mark).
std::u16string DecodeIni(const std::string& bytes, bool* unicode) {
  std::u16string text;
  *unicode = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
             static_cast<unsigned char>(bytes[1]) == 0xFE;
  if (*unicode) {
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  } else {
    for (char c : bytes) text.push_back(static_cast<unsigned char>(c));
  }
  return text;
}

std::string EncodeIni(std::u16string_view text, bool unicode) {
  std::string out;
  if (unicode) {
    out = "\xFF\xFE";
    for (char16_t c : text) {
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>(c >> 8));
    }
  } else {
    for (char16_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  }
  return out;
}

std::u16string TrimIni(std::u16string_view s) {
  size_t b = s.find_first_not_of(u" \t\r");
  size_t e = s.find_last_not_of(u" \t\r");
  return b == std::u16string::npos ? std::u16string() : std::u16string(s.substr(b, e - b + 1));
}

// What one line of the file is: a section header (its name), a key (its name and value), or
// anything else (blank, comment, text without "="), which the profile calls pass over.
struct IniLine {
  enum Kind { Other, Section, Key } kind = Other;
  std::u16string section;  // the section the line belongs to (of a header: its own name)
  std::u16string key;
  std::u16string value;
};

IniLine ClassifyIni(std::u16string_view raw, const std::u16string& section, bool inSection) {
  std::u16string line = TrimIni(raw);
  if (line.empty() || line[0] == u';') return IniLine{IniLine::Other, section, {}, {}};
  if (line[0] == u'[') {
    size_t close = line.find(u']');
    return IniLine{IniLine::Section,
                   line.substr(1, close == std::u16string::npos ? std::u16string::npos
                                                                : close - 1),
                   {}, {}};
  }
  size_t eq = line.find(u'=');
  if (!inSection || eq == std::u16string::npos) return IniLine{IniLine::Other, section, {}, {}};
  std::u16string value = TrimIni(std::u16string_view(line).substr(eq + 1));
  if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"')
    value = value.substr(1, value.size() - 2);
  return IniLine{IniLine::Key, section, TrimIni(std::u16string_view(line).substr(0, eq)), value};
}

// The file as its lines (each without its line feed, a CR kept), classified.
struct IniText {
  bool unicode = false;
  bool finalFeed = false;  // the last line ends with a line feed
  std::vector<std::u16string> raw;
  std::vector<IniLine> lines;

  explicit IniText(const std::string& bytes) {
    std::u16string text = DecodeIni(bytes, &unicode);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(u'\n', start);
      if (end == std::u16string::npos) end = text.size();
      else if (end + 1 == text.size()) finalFeed = true;
      raw.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    Classify();
  }
  void Classify() {
    lines.clear();
    std::u16string section;
    bool inSection = false;
    for (const std::u16string& line : raw) {
      lines.push_back(ClassifyIni(line, section, inSection));
      if (lines.back().kind == IniLine::Section) {
        section = lines.back().section;
        inSection = true;
      }
    }
  }
  std::string Bytes() const {
    std::u16string text;
    for (size_t i = 0; i < raw.size(); ++i) {
      text += raw[i];
      if (i + 1 < raw.size() || finalFeed) text += u'\n';
    }
    return EncodeIni(text, unicode);
  }
  // A new line after line `index` (-1: at the start), ended with CR LF.
  void InsertAfter(long index, std::u16string line) {
    if (index + 1 == static_cast<long>(raw.size())) {
      if (!raw.empty() && !finalFeed && (raw.back().empty() || raw.back().back() != u'\r'))
        raw.back() += u'\r';
      finalFeed = true;
    }
    raw.insert(raw.begin() + (index + 1), line + u'\r');
    Classify();
  }
};

std::vector<IniLine> ParseIni(const std::string& bytes) {
  std::vector<IniLine> lines;
  for (IniLine& line : IniText(bytes).lines)
    if (line.kind != IniLine::Other) lines.push_back(std::move(line));
  return lines;
}

// Copies a list into a buffer of `chars` characters the way the profile calls do: truncated
// and terminated, returning the characters copied without the terminator.
DWORD CopyOut(std::u16string_view text, char16_t* buffer, DWORD chars, bool list) {
  if (chars == 0) return 0;
  DWORD n = std::min<DWORD>(static_cast<DWORD>(text.size()), chars - 1);
  std::copy_n(text.begin(), n, buffer);
  buffer[n] = 0;
  if (list && n < text.size()) {
    // A list that does not fit is cut and ends with two NULs; the result is the size less two.
    if (chars >= 2) buffer[chars - 2] = 0;
    buffer[chars - 1] = 0;
    return chars >= 2 ? chars - 2 : 0;
  }
  return n;
}

BOOL Fail(Machine::Impl& m, LONG error) {
  m.lastError = static_cast<DWORD>(error);
  return FALSE;
}

bool Lookup(Machine::Impl& m, const char16_t* section, const char16_t* key,
            const std::u16string& path, std::u16string* value) {
  FsNode* node = m.FindFile(path);
  if (node == nullptr || node->folder) return false;
  for (const IniLine& line : ParseIni(node->data))
    if (line.kind == IniLine::Key && Upper(line.section) == Upper(Text(section)) &&
        Upper(line.key) == Upper(Text(key))) {
      *value = line.value;
      return true;
    }
  return false;
}

}  // namespace

UINT ProfileInt(Machine::Impl& m, const char16_t* section, const char16_t* key, int fallback,
                const std::u16string& path) {
  std::u16string value;
  if (!Lookup(m, section, key, path, &value)) return static_cast<UINT>(fallback);
  // Leading decimal digits with an optional sign, as Windows reads them.
  size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == u'-' || value[i] == u'+')) negative = value[i++] == u'-';
  long long number = 0;
  bool digits = false;
  while (i < value.size() && value[i] >= u'0' && value[i] <= u'9') {
    number = number * 10 + (value[i++] - u'0');
    digits = true;
    if (number > 0xFFFFFFFFLL) number = 0xFFFFFFFFLL;
  }
  if (!digits) return 0;
  return static_cast<UINT>(negative ? -number : number);
}

DWORD ProfileString(Machine::Impl& m, const char16_t* section, const char16_t* key,
                    const char16_t* fallback, char16_t* buffer, DWORD bufferChars,
                    const std::u16string& path) {
  FsNode* node = m.FindFile(path);
  std::vector<IniLine> lines = node ? ParseIni(node->data) : std::vector<IniLine>{};
  if (section == nullptr || key == nullptr) {
    std::u16string list;
    for (const IniLine& line : lines) {
      if (section == nullptr && line.kind == IniLine::Section) list += line.section + u'\0';
      if (section != nullptr && line.kind == IniLine::Key &&
          Upper(line.section) == Upper(section))
        list += line.key + u'\0';
    }
    // Every name ends with a NUL, counted in the result; one more NUL ends the list.
    return CopyOut(list, buffer, bufferChars, true);
  }
  std::u16string value;
  if (!Lookup(m, section, key, path, &value)) value = Text(fallback);
  return CopyOut(value, buffer, bufferChars, false);
}

BOOL ProfileWrite(Machine::Impl& m, const char16_t* section, const char16_t* key,
                  const char16_t* value, const std::u16string& path) {
  LONG error = 0;
  if (m.Injected("WritePrivateProfileStringW", path, &error)) return Fail(m, error);
  FsNode* node = m.FindFile(path, &error);
  if (node == nullptr) {
    std::u16string leaf;
    FsNode* parent = m.ParentOf(path, &leaf, &error);
    if (parent == nullptr) return Fail(m, ERROR_PATH_NOT_FOUND);
    node = m.AddNode(parent, leaf, false);
  }
  if (node->folder || node->attributes & FILE_ATTRIBUTE_READONLY)
    return Fail(m, ERROR_ACCESS_DENIED);
  // The file is edited in place, as Windows does: the other lines stay as they are.
  IniText ini(node->data);
  const std::u16string upperSection = Upper(Text(section));
  long header = -1, last = -1;  // the section's header line and its last non-blank line
  long end = static_cast<long>(ini.raw.size());  // the line after the section
  for (long i = 0; i < static_cast<long>(ini.lines.size()); ++i) {
    const IniLine& line = ini.lines[i];
    if (line.kind == IniLine::Section) {
      if (header >= 0) {
        end = i;
        break;
      }
      if (Upper(line.section) == upperSection) header = last = i;
      continue;
    }
    if (header < 0) continue;
    if (!TrimIni(ini.raw[i]).empty()) last = i;
    if (key != nullptr && line.kind == IniLine::Key && Upper(line.key) == Upper(key)) {
      if (value == nullptr) {
        ini.raw.erase(ini.raw.begin() + i);
      } else {
        ini.raw[i] = line.key + u"=" + value + u"\r";
      }
      node->data = ini.Bytes();
      return TRUE;
    }
  }
  if (key == nullptr) {
    if (header >= 0) ini.raw.erase(ini.raw.begin() + header, ini.raw.begin() + end);
  } else if (value != nullptr) {
    if (header < 0) {
      last = static_cast<long>(ini.raw.size()) - 1;
      ini.InsertAfter(last++, u"[" + Text(section) + u"]");
    }
    ini.InsertAfter(last, Text(key) + u"=" + value);
  }
  node->data = ini.Bytes();
  return TRUE;
}

}  // namespace zp::sim
