// A binary access list as any bytes: parsing never reads past the given size, and every entry's
// SID it returns is one whole SID.
#include <cstdint>
#include <cstdlib>

#include "toolkit/locations.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<zp::AceEntry> entries;
  if (zp::ParseAccessList(data, size, &entries)) {
    for (const zp::AceEntry& entry : entries)
      if (!entry.sid.empty() && zp::SidLength(entry.sid.data(), entry.sid.size()) != entry.sid.size())
        std::abort();
  }
  return 0;
}
