#pragma once
// COM apartments per thread: entries and exits counted, so a test can check that every path
// left the apartment it entered (and never left one it did not enter).
#include <deque>
#include <map>

#include "win32/com.hpp"
#include "win32/sim/desktop_lock.hpp"

namespace ruva::win32::sim {

struct ComCounts {
  unsigned initialize_calls = 0;    // CoInitializeEx calls that reached the model
  unsigned uninitialize_calls = 0;
  unsigned unbalanced_uninitialize = 0;  // CoUninitialize on a thread with no entry left
  unsigned open_apartments = 0;     // threads still inside an apartment
};

class ComModel {
 public:
  HRESULT CoInitializeEx(const DesktopLock&, DWORD thread, DWORD coinit);
  void CoUninitialize(const DesktopLock&, DWORD thread);

  // The next CoInitializeEx answers `hr` as if the thread already were in an apartment: S_FALSE
  // counts as an entry (it needs its CoUninitialize), RPC_E_CHANGED_MODE does not, though the
  // thread is inside one from then on (entered by code the scenario stands for).
  void answer_next_initialize(const DesktopLock&, HRESULT hr) { forced_.push_back(hr); }
  ComCounts counts(const DesktopLock&) const;
  bool in_apartment(const DesktopLock&, DWORD thread) const;

 private:
  struct Apartment {
    DWORD coinit = 0;
    unsigned entries = 0;
    bool entered_elsewhere = false;
  };
  std::map<DWORD, Apartment> apartments_;
  std::deque<HRESULT> forced_;
  unsigned initialize_calls_ = 0;
  unsigned uninitialize_calls_ = 0;
  unsigned unbalanced_ = 0;
};

}  // namespace ruva::win32::sim
