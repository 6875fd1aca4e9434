/*
 * Talks to the self-protection driver through device I/O controls: asks whether protection is on,
 * sends a protocol-version handshake, and announces a service about to be deleted. Each request
 * opens the device through Device for that one call. When the device cannot be opened, the request
 * simply fails without a log line.
 */
#include "toolkit/self_protection.h"

#include <string>

#include "platform/constants.h"
#include "platform/owners.h"
#include "platform/platform.h"
#include "setup/log.h"

namespace zp {
namespace {

// The self-protection driver's device, open while the object lives.
class Device {
 public:
  Device()
      : handle_(Files().CreateFileW(kSelfProtectionDevice, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0)) {}

  // returned may be null; a local then takes the byte count.
  bool Control(DWORD code, const void* in, DWORD inBytes, void* out, DWORD outBytes,
               DWORD* returned) {
    DWORD ignored = 0;
    return handle_ && Files().DeviceIoControl(handle_.get(), code, in, inBytes, out, outBytes,
                                              returned ? returned : &ignored);
  }

 private:
  UniqueKernelHandle handle_;
};

constexpr DWORD kProtocolVersion = 1;

}  // namespace

bool SelfProtectionEnabled() {
  Device device;
  DWORD enabled = 0, returned = 0;
  // A reply of another size counts as protection off.
  if (!device.Control(IOCTL_ZORSP_QUERY, nullptr, 0, &enabled, sizeof(enabled), &returned) ||
      returned != sizeof(enabled))
    return false;
  g_log.Print(LOG_NRM, CAT_SYSTEM, u"Self protection: %s", enabled ? u"enabled" : u"disabled");
  return enabled != 0;
}

void SelfProtectionHandshake() {
  Device device;
  device.Control(IOCTL_ZORSP_HANDSHAKE, &kProtocolVersion, sizeof(kProtocolVersion), nullptr, 0,
                 nullptr);
}

void CoordinateServiceDeletion(std::u16string_view serviceName) {
  Device device;
  std::u16string name(serviceName);
  // Length in bytes, terminating NUL included.
  device.Control(IOCTL_ZORSP_SERVICE_DELETE, name.c_str(),
                 static_cast<DWORD>((name.size() + 1) * sizeof(char16_t)), nullptr, 0, nullptr);
}

}  // namespace zp
