// The simulated resources: string tables and other resources of a module by type, name and
// language, found, loaded and locked as Windows does.
#include <map>

#include "platform/sim/impl.h"

namespace zp::sim {

namespace {

// Supports only integer type and name ids. A resource handle is its entry's index plus one, so 0
// stays the null handle.
class SimResources final : public Resources {
 public:
  explicit SimResources(Machine::Impl& m) : m_(m) {}
  HRSRC FindResourceExW(HMODULE module, const char16_t* type, const char16_t* name,
                        LANGID language) override {
    // String names and types are never found.
    if (!IsIntResource(type) || !IsIntResource(name)) {
      m_.lastError = ERROR_RESOURCE_NAME_NOT_FOUND;
      return nullptr;
    }
    auto typeId = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(type));
    auto nameId = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(name));
    bool nameFound = false;
    for (size_t i = 0; i < m_.resources.entries.size(); ++i) {
      const auto& r = m_.resources.entries[i];
      if (r.module != module || r.type != typeId || r.name != nameId) continue;
      nameFound = true;
      // Only an exact language match is returned, with no fallback, and the first matching entry
      // wins.
      if (r.language == language) return reinterpret_cast<HRSRC>(i + 1);
    }
    // A name present only in other languages sets the language error; otherwise the name error is
    // set.
    m_.lastError = nameFound ? ERROR_RESOURCE_LANG_NOT_FOUND : ERROR_RESOURCE_NAME_NOT_FOUND;
    return nullptr;
  }
  HGLOBAL LoadResource(HMODULE, HRSRC resource) override {
    auto index = reinterpret_cast<std::uintptr_t>(resource);
    if (index == 0 || index > m_.resources.entries.size()) return nullptr;
    // The returned pointer points into the entry's bytes, and adding more entries can invalidate
    // it. LockResource returns it unchanged.
    return m_.resources.entries[index - 1].data.data();
  }
  const void* LockResource(HGLOBAL data) override { return data; }
  DWORD SizeofResource(HMODULE, HRSRC resource) override {
    auto index = reinterpret_cast<std::uintptr_t>(resource);
    if (index == 0 || index > m_.resources.entries.size()) return 0;
    return static_cast<DWORD>(m_.resources.entries[index - 1].data.size());
  }

 private:
  Machine::Impl& m_;
};

}  // namespace

std::unique_ptr<Resources> MakeResources(Machine::Impl& impl) {
  return std::make_unique<SimResources>(impl);
}

// ---- the test's view

void Machine::AddStringTable(HMODULE module, std::span<const StringResource> strings) {
  // RT_STRING blocks as the resource compiler lays them out: block id / 16 + 1 holds 16
  // entries, each a 16-bit length and that many UTF-16 characters.
  std::map<std::pair<LANGID, unsigned>, std::vector<std::u16string>> blocks;
  for (const StringResource& s : strings) {
    // For example, id 35 goes to block 3, slot 3. Slots left unset stay empty and are written with
    // a length of 0.
    auto& block = blocks[{s.language, s.id / 16u + 1}];
    block.resize(16);
    block[s.id % 16] = std::u16string(s.text);
  }
  for (auto& [key, entries] : blocks) {
    std::vector<BYTE> data;
    for (const std::u16string& entry : entries) {
      // Each length is written low byte first.
      data.push_back(static_cast<BYTE>(entry.size() & 0xFF));
      data.push_back(static_cast<BYTE>(entry.size() >> 8));
      std::vector<BYTE> bytes = Bytes(entry, false);
      data.insert(data.end(), bytes.begin(), bytes.end());
    }
    // Each call adds one resource per pair of language and block.
    impl_->resources.entries.push_back(
        ResourceState::Resource{module, RT_STRING_ID, key.second, key.first, data});
  }
}

void Machine::AddResource(HMODULE module, unsigned type, unsigned name, LANGID language,
                          std::vector<BYTE> data) {
  impl_->resources.entries.push_back(
      ResourceState::Resource{module, type, name, language, std::move(data)});
}

}  // namespace zp::sim
