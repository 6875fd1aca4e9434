// The simulated service control manager: service and driver entries with their states, a stop
// that stays pending for a while, deletion that only marks a service until it is stopped and no
// longer open, and the access each handle was opened with.
#include <utility>

#include "platform/sim/impl.h"

namespace zp::sim {
namespace {

// Registry path of the service database. Each service's Type and ImagePath values go under a
// subkey of it, and SettleServices erases that subkey when a marked service is finally removed.
constexpr const char16_t* kServicesKey = u"HKLM\\System\\CurrentControlSet\\Services";

// Writes Type for every service and ImagePath, as REG_EXPAND_SZ, only when a binary path is known.
// AddService leaves the path empty, so services made by the test get only Type.
void CreateServiceKey(Machine::Impl& m, const ServiceManagerState::Service& service) {
  std::u16string key = std::u16string(kServicesKey) + u"\\" + service.name;
  m.machine.SetDword(key, u"Type", service.type);
  if (!service.binaryPath.empty())
    m.machine.SetString(key, u"ImagePath", service.binaryPath, REG_EXPAND_SZ);
}

// Handles are numbers that key scHandles. A manager handle stores an empty service name; a service
// handle stores the upper-case name and adds one to that service's handles count. Nearly every
// entry point settles first, so elapsed ticks finish pending stops and deferred deletions before
// the call is answered.
class SimServices final : public Services {
 public:
  explicit SimServices(Machine::Impl& m) : m_(m) {}

  SC_HANDLE OpenSCManagerW(const char16_t*, const char16_t*, DWORD access) override {
    m_.SettleServices();
    // Recorded before any failure, so the test sees the access asked for even when the open fails
    // on 9x or by injection.
    m_.services.managerOpens.push_back(access);
    // The 9x family has no service control manager.
    if (m_.os().version.platformId != VER_PLATFORM_WIN32_NT)
      return Fail(ERROR_CALL_NOT_IMPLEMENTED);
    if (LONG error; m_.Injected("OpenSCManagerW", {}, &error)) return Fail(error);
    // The empty service name is what IsManager later uses to tell a manager handle apart.
    return NewHandle({}, access);
  }

  SC_HANDLE OpenServiceW(SC_HANDLE manager, const char16_t* name, DWORD access) override {
    m_.SettleServices();
    if (!IsManager(manager)) return Fail(ERROR_INVALID_HANDLE);
    std::u16string upper = Upper(Text(name));
    if (LONG error; m_.Injected("OpenServiceW", upper, &error)) return Fail(error);
    // The table is keyed by the upper-case name, so service names match without regard to case.
    auto it = m_.services.serviceTable.find(upper);
    if (it == m_.services.serviceTable.end()) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    // Any overlap with the denied rights fails the whole open. For example, with DELETE denied,
    // asking for SERVICE_STOP | DELETE fails even though SERVICE_STOP alone would succeed.
    if (access & it->second.deniedAccess) return Fail(ERROR_ACCESS_DENIED);
    return NewHandle(upper, access);
  }

  SC_HANDLE CreateServiceW(SC_HANDLE manager, const char16_t* name, const char16_t*, DWORD access,
                           DWORD serviceType, DWORD, DWORD, const char16_t* binaryPath) override {
    m_.SettleServices();
    if (!IsManager(manager)) return Fail(ERROR_INVALID_HANDLE);
    // IsManager has just confirmed the entry exists, so operator[] only reads here.
    if (!(m_.services.scHandles[Value(manager)].access & SC_MANAGER_CREATE_SERVICE))
      return Fail(ERROR_ACCESS_DENIED);
    std::u16string upper = Upper(Text(name));
    if (upper.empty()) return Fail(ERROR_INVALID_NAME);
    if (LONG error; m_.Injected("CreateServiceW", upper, &error)) return Fail(error);
    auto existing = m_.services.serviceTable.find(upper);
    // A deleted service stays in the table until it has stopped and its last handle is closed, so
    // reusing its name in that window gives ERROR_SERVICE_MARKED_FOR_DELETE instead of
    // ERROR_SERVICE_EXISTS.
    if (existing != m_.services.serviceTable.end())
      return Fail(existing->second.markedForDeletion ? ERROR_SERVICE_MARKED_FOR_DELETE
                                                     : ERROR_SERVICE_EXISTS);
    ServiceManagerState::Service& service = m_.services.serviceTable[upper];
    service.name = Text(name);
    service.type = serviceType;
    service.binaryPath = Text(binaryPath);
    // The registry key appears as soon as the service is created, before it is ever started.
    CreateServiceKey(m_, service);
    // The handle returned here counts toward the service's handles. A service deleted through it
    // therefore stays until this handle is closed.
    return NewHandle(upper, access);
  }

  BOOL StartServiceW(SC_HANDLE handle) override {
    ServiceManagerState::Service* service = Opened(handle, SERVICE_START);
    if (service == nullptr) return FALSE;
    if (LONG error; m_.Injected("StartServiceW", service->name, &error)) return FailBool(error);
    if (service->markedForDeletion) return FailBool(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (service->state != SERVICE_STOPPED) return FailBool(ERROR_SERVICE_ALREADY_RUNNING);
    service->state = SERVICE_RUNNING;
    return TRUE;
  }

  BOOL ControlService(SC_HANDLE handle, DWORD control, ServiceStatus* status) override {
    // Only a stop control needs SERVICE_STOP. Any other control passes the access check with 0 and
    // then fails as an invalid control.
    ServiceManagerState::Service* service =
        Opened(handle, control == SERVICE_CONTROL_STOP ? SERVICE_STOP : 0);
    if (service == nullptr) return FALSE;
    if (LONG error; m_.Injected("ControlService", service->name, &error)) return FailBool(error);
    if (control != SERVICE_CONTROL_STOP) return FailBool(ERROR_INVALID_SERVICE_CONTROL);
    if (service->state == SERVICE_STOPPED) return FailBool(ERROR_SERVICE_NOT_ACTIVE);
    if (service->state != SERVICE_RUNNING) return FailBool(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    // A stopPendingMs of 0 stops the service at once. A positive value leaves it pending until
    // SettleServices sees that many ticks pass. A negative value keeps it pending for good,
    // because SettleServices requires it to be at least 0.
    service->state = service->stopPendingMs == 0 ? SERVICE_STOPPED : SERVICE_STOP_PENDING;
    // The request tick is what SettleServices measures from. For example, a stop at tick 1000 with
    // 500 ms pending becomes SERVICE_STOPPED once Sleep has moved the tick to 1500.
    service->stopRequested = m_.system.tick;
    Fill(*service, status);
    return TRUE;
  }

  BOOL QueryServiceStatus(SC_HANDLE handle, ServiceStatus* status) override {
    ServiceManagerState::Service* service = Opened(handle, SERVICE_QUERY_STATUS);
    if (service == nullptr) return FALSE;
    if (LONG error; m_.Injected("QueryServiceStatus", service->name, &error))
      return FailBool(error);
    Fill(*service, status);
    return TRUE;
  }

  BOOL DeleteService(SC_HANDLE handle) override {
    ServiceManagerState::Service* service = Opened(handle, DELETE);
    if (service == nullptr) return FALSE;
    if (LONG error; m_.Injected("DeleteService", service->name, &error)) return FailBool(error);
    if (service->markedForDeletion) return FailBool(ERROR_SERVICE_MARKED_FOR_DELETE);
    // Only marks the service; the entry and its key are removed by SettleServices once it is
    // stopped and no handle refers to it.
    service->markedForDeletion = true;
    return TRUE;
  }

  BOOL CloseServiceHandle(SC_HANDLE handle) override {
    auto it = m_.services.scHandles.find(Value(handle));
    if (it == m_.services.scHandles.end()) return FailBool(ERROR_INVALID_HANDLE);
    // The count is dropped before settling, so closing the last handle of a stopped, marked
    // service removes it within this call.
    if (!it->second.service.empty()) --m_.services.serviceTable[it->second.service].handles;
    m_.services.scHandles.erase(it);
    m_.SettleServices();
    return TRUE;
  }

 private:
  static std::uintptr_t Value(SC_HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

  SC_HANDLE Fail(LONG error) {
    m_.lastError = static_cast<DWORD>(error);
    return nullptr;
  }
  BOOL FailBool(LONG error) {
    m_.lastError = static_cast<DWORD>(error);
    return FALSE;
  }
  // Handle values grow by 4 from the counter and are never reused, because the counter only
  // increases. The service's handles count rises with each one.
  SC_HANDLE NewHandle(std::u16string service, DWORD access) {
    if (!service.empty()) ++m_.services.serviceTable[service].handles;
    m_.services.nextScHandle += 4;
    m_.services.scHandles[m_.services.nextScHandle] =
        ServiceManagerState::ScHandle{std::move(service), access};
    return reinterpret_cast<SC_HANDLE>(m_.services.nextScHandle);
  }
  bool IsManager(SC_HANDLE handle) const {
    auto it = m_.services.scHandles.find(Value(handle));
    return it != m_.services.scHandles.end() && it->second.service.empty();
  }
  // The service behind a service handle opened with every right of `access`, or null with the
  // error recorded.
  ServiceManagerState::Service* Opened(SC_HANDLE handle, DWORD access) {
    m_.SettleServices();
    auto it = m_.services.scHandles.find(Value(handle));
    if (it == m_.services.scHandles.end() || it->second.service.empty()) {
      Fail(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // Every requested right must have been granted at open time. A request of 0 always passes.
    if ((it->second.access & access) != access) {
      Fail(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    return &m_.services.serviceTable[it->second.service];
  }
  // Zeroes the whole status, then fills only the type, the state and the accepted controls. Stop
  // is offered only while the service is running.
  static void Fill(const ServiceManagerState::Service& service, ServiceStatus* status) {
    *status = ServiceStatus{};
    status->serviceType = service.type;
    status->currentState = service.state;
    status->controlsAccepted = service.state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  }

  Machine::Impl& m_;
};

}  // namespace

// Each service gets two steps, in this order. A pending stop whose time is up becomes stopped
// first, so a marked service with no open handles is removed in the same pass.
void Machine::Impl::SettleServices() {
  for (auto it = services.serviceTable.begin(); it != services.serviceTable.end();) {
    ServiceManagerState::Service& service = it->second;
    // The tick difference is unsigned, so it is still measured correctly if the tick counter wraps
    // past zero. The cast happens only after the sign check.
    if (service.state == SERVICE_STOP_PENDING && service.stopPendingMs >= 0 &&
        system.tick - service.stopRequested >= static_cast<DWORD>(service.stopPendingMs))
      service.state = SERVICE_STOPPED;
    if (service.markedForDeletion && service.state == SERVICE_STOPPED && service.handles == 0) {
      if (RegNode* key = FindPhysical(kServicesKey, false)) key->children.erase(it->first);
      // erase returns the next element, which keeps the loop valid while it removes entries.
      it = services.serviceTable.erase(it);
    } else {
      ++it;
    }
  }
}

std::unique_ptr<Services> MakeServices(Machine::Impl& impl) {
  return std::make_unique<SimServices>(impl);
}

// ---- services, as the test sees them

void Machine::AddService(std::u16string_view name, DWORD type, DWORD state, int stopPendingMs) {
  // operator[] keeps an existing entry, so re-adding a service overwrites its name, type, state
  // and pending time but keeps its handle count and deletion mark.
  ServiceManagerState::Service& service = impl_->services.serviceTable[Upper(name)];
  service.name = std::u16string(name);
  service.type = type;
  service.state = state;
  service.stopPendingMs = stopPendingMs;
  // Setting the request tick to now means a service added as SERVICE_STOP_PENDING finishes
  // stopping stopPendingMs after it was added.
  service.stopRequested = impl_->system.tick;
  CreateServiceKey(*impl_, service);
}

void Machine::SetServiceStopPending(std::u16string_view name, int stopPendingMs) {
  auto it = impl_->services.serviceTable.find(Upper(name));
  // An unknown name is ignored, here and in DenyServiceAccess.
  if (it != impl_->services.serviceTable.end()) it->second.stopPendingMs = stopPendingMs;
}

void Machine::DenyServiceAccess(std::u16string_view name, DWORD rights) {
  auto it = impl_->services.serviceTable.find(Upper(name));
  if (it != impl_->services.serviceTable.end()) it->second.deniedAccess = rights;
}

bool Machine::ServiceExists(std::u16string_view name) const {
  // Settling first makes the answer reflect the time that has passed and the handles closed since
  // the last call.
  impl_->SettleServices();
  return impl_->services.serviceTable.count(Upper(name)) > 0;
}

DWORD Machine::ServiceState(std::u16string_view name) const {
  impl_->SettleServices();
  auto it = impl_->services.serviceTable.find(Upper(name));
  // Returns 0 for a missing service; every SERVICE_ state constant is nonzero.
  return it == impl_->services.serviceTable.end() ? 0 : it->second.state;
}

bool Machine::ServiceMarkedForDeletion(std::u16string_view name) const {
  impl_->SettleServices();
  auto it = impl_->services.serviceTable.find(Upper(name));
  return it != impl_->services.serviceTable.end() && it->second.markedForDeletion;
}

std::u16string Machine::ServiceBinaryPath(std::u16string_view name) const {
  // Reads the table without settling first.
  auto it = impl_->services.serviceTable.find(Upper(name));
  return it == impl_->services.serviceTable.end() ? std::u16string() : it->second.binaryPath;
}

int Machine::OpenServiceHandles() const {
  // Counts manager handles and service handles together.
  return static_cast<int>(impl_->services.scHandles.size());
}

const std::vector<DWORD>& Machine::ServiceManagerOpens() const {
  // The access mask of every OpenSCManagerW call, in call order, including calls that failed.
  return impl_->services.managerOpens;
}

}  // namespace zp::sim
