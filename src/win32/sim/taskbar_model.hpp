#pragma once
// The taskbar manager and the process's COM apartment as the pinning calls see them: whether
// pinning is allowed, whether the program is pinned, how the user answers a pin request, and
// the runtime objects handed out (factories, managers, asynchronous operations) until released.
#include <map>
#include <string>

#include "win32/sim/desktop_lock.hpp"
#include "win32/taskbar.hpp"

namespace ruva::win32::sim {

class TaskbarModel {
 public:
  // ---- scenario ----
  void set_pinning_allowed(const DesktopLock&, bool allowed) { pinning_allowed_ = allowed; }
  void set_pinned(const DesktopLock&, bool pinned) { pinned_ = pinned; }
  // Whether the user agrees when asked to pin (the program is then pinned and the request answers true).
  void set_user_accepts_pin(const DesktopLock&, bool accepts) { user_accepts_ = accepts; }
  bool pinned(const DesktopLock&) const { return pinned_; }
  unsigned mta_usage(const DesktopLock&) const { return mta_usage_; }
  unsigned pin_requests(const DesktopLock&) const { return pin_requests_; }
  // Runtime objects handed out and not yet released.
  std::size_t live_objects(const DesktopLock&) const { return objects_.size(); }
  // While held, pin requests stay running; releasing answers every waiting one.
  void hold_requests(const DesktopLock&) { ++request_holds_; }
  void release_requests(DesktopLock&);

  // ---- calls ----
  HRESULT RoGetActivationFactory(const DesktopLock&, const std::u16string& class_id, IInspectable* factory);
  HRESULT CoIncrementMTAUsage(const DesktopLock&, CO_MTA_USAGE_COOKIE* cookie);
  HRESULT GetDefault(const DesktopLock&, IInspectable factory, IInspectable* manager);
  HRESULT get_IsPinningAllowed(const DesktopLock&, IInspectable manager, BOOL* allowed) const;
  HRESULT IsCurrentAppPinnedAsync(const DesktopLock&, IInspectable manager, IInspectable* operation);
  HRESULT RequestPinCurrentAppAsync(DesktopLock&, IInspectable manager, IInspectable* operation);
  HRESULT Wait(DesktopLock&, IInspectable operation) const;
  HRESULT GetResults(const DesktopLock&, IInspectable operation, BOOL* result) const;
  ULONG Release(const DesktopLock&, IInspectable object);

 private:
  enum class Kind { Factory, Manager, Operation };
  struct Object {
    Kind kind;
    bool running = false;  // an operation that has not completed
    bool result = false;
  };
  IInspectable add(Kind kind, bool running = false, bool result = false);
  bool is(IInspectable object, Kind kind) const;
  void answer_request(Object& operation);

  bool pinning_allowed_ = true;
  bool pinned_ = false;
  bool user_accepts_ = true;
  unsigned mta_usage_ = 0;
  unsigned pin_requests_ = 0;
  unsigned request_holds_ = 0;
  IInspectable next_object_ = 0x5000;
  std::map<IInspectable, Object> objects_;
};

}  // namespace ruva::win32::sim
