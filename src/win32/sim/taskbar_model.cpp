/*
 * Simulates the chain of runtime calls that pins the program to the taskbar: a factory gives a
 * manager, and a manager gives operations that are waited on and then read. Objects are numbers in
 * one map, stored with their kind, so a call can refuse a handle that was released or is of
 * another kind. The MTA usage must be raised before a factory can be had. Pin requests are
 * answered at once unless they are held, and then the last release answers them.
 */
#include "win32/sim/taskbar_model.hpp"

namespace ruva::win32::sim {

IInspectable TaskbarModel::add(Kind kind, bool running, bool result) {
  IInspectable handle = next_object_++;
  objects_[handle] = Object{kind, running, result};
  return handle;
}

bool TaskbarModel::is(IInspectable object, Kind kind) const {
  auto it = objects_.find(object);
  return it != objects_.end() && it->second.kind == kind;
}

void TaskbarModel::answer_request(Object& operation) {
  // A refusal leaves pinned_ as it was, so the request still answers true if the program was
  // already pinned.
  if (user_accepts_) pinned_ = true;
  operation.result = pinned_;
  operation.running = false;
}

void TaskbarModel::release_requests(DesktopLock& lock) {
  // Holds nest: after two holds, the first release only lowers the count to 1 and the second
  // answers the requests. A release without a hold returns early, which keeps the unsigned count
  // from wrapping.
  if (request_holds_ == 0 || --request_holds_ > 0) return;
  for (auto& [handle, object] : objects_)
    if (object.kind == Kind::Operation && object.running) answer_request(object);
  lock.notify_all();
}

HRESULT TaskbarModel::RoGetActivationFactory(const DesktopLock&, const std::u16string& class_id,
                                             IInspectable* factory) {
  if (!factory) return kE_POINTER;
  *factory = 0;
  // The simulated threads never join an apartment of their own: only the process's MTA counts.
  if (mta_usage_ == 0) return kCO_E_NOTINITIALIZED;
  if (class_id != RuntimeClass_Windows_UI_Shell_TaskbarManager) return kREGDB_E_CLASSNOTREG;
  *factory = add(Kind::Factory);
  return kS_OK;
}

HRESULT TaskbarModel::CoIncrementMTAUsage(const DesktopLock&, CO_MTA_USAGE_COOKIE* cookie) {
  if (!cookie) return kE_POINTER;
  *cookie = ++mta_usage_;
  return kS_OK;
}

HRESULT TaskbarModel::GetDefault(const DesktopLock&, IInspectable factory, IInspectable* manager) {
  if (!manager) return kE_POINTER;
  *manager = 0;
  if (!is(factory, Kind::Factory)) return kE_NOINTERFACE;
  *manager = add(Kind::Manager);
  return kS_OK;
}

HRESULT TaskbarModel::get_IsPinningAllowed(const DesktopLock&, IInspectable manager, BOOL* allowed) const {
  if (!allowed) return kE_POINTER;
  if (!is(manager, Kind::Manager)) return kE_NOINTERFACE;
  *allowed = pinning_allowed_ ? kTRUE : kFALSE;
  return kS_OK;
}

HRESULT TaskbarModel::IsCurrentAppPinnedAsync(const DesktopLock&, IInspectable manager, IInspectable* operation) {
  if (!operation) return kE_POINTER;
  *operation = 0;
  if (!is(manager, Kind::Manager)) return kE_NOINTERFACE;
  *operation = add(Kind::Operation, false, pinned_);
  // The operation is born complete with the pinned state of this moment; a later change does not
  // alter its result.
  return kS_OK;
}

HRESULT TaskbarModel::RequestPinCurrentAppAsync(DesktopLock& lock, IInspectable manager, IInspectable* operation) {
  if (!operation) return kE_POINTER;
  *operation = 0;
  if (!is(manager, Kind::Manager)) return kE_NOINTERFACE;
  // Windows refuses to ask when pinning is not allowed: the request answers false.
  if (!pinning_allowed_) {
    *operation = add(Kind::Operation, false, false);
    return kS_OK;
  }
  ++pin_requests_;
  *operation = add(Kind::Operation, true);
  // The operation is already in the map, so this indexing finds it and does not create an entry.
  if (request_holds_ == 0) answer_request(objects_[*operation]);
  lock.notify_all();
  return kS_OK;
}

HRESULT TaskbarModel::Wait(DesktopLock& lock, IInspectable operation) const {
  if (!is(operation, Kind::Operation)) return kE_NOINTERFACE;
  lock.wait([&] {
    auto it = objects_.find(operation);
    return it == objects_.end() || !it->second.running;
  });
  return kS_OK;
}

HRESULT TaskbarModel::GetResults(const DesktopLock&, IInspectable operation, BOOL* result) const {
  if (!result) return kE_POINTER;
  auto it = objects_.find(operation);
  if (it == objects_.end() || it->second.kind != Kind::Operation) return kE_NOINTERFACE;
  if (it->second.running) return kE_ILLEGAL_METHOD_CALL;
  *result = it->second.result ? kTRUE : kFALSE;
  return kS_OK;
}

ULONG TaskbarModel::Release(const DesktopLock&, IInspectable object) {
  objects_.erase(object);
  return 0;
}

}  // namespace ruva::win32::sim
