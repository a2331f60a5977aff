/*
 * Tracks COM entries per thread: CoInitializeEx raises a thread's count and CoUninitialize lowers
 * it, while separate totals record the calls themselves. Answers queued by a test are used up
 * first, by whichever thread calls next.
 */
#include "win32/sim/com_model.hpp"

namespace ruva::win32::sim {

HRESULT ComModel::CoInitializeEx(const DesktopLock&, DWORD thread, DWORD coinit) {
  ++initialize_calls_;
  Apartment& apartment = apartments_[thread];
  if (!forced_.empty()) {
    HRESULT hr = forced_.front();
    forced_.pop_front();
    if (hr == kS_OK || hr == kS_FALSE) {
      // Only the outermost entry fixes the mode; a forced success on a thread already inside must
      // not change what later calls are compared with.
      if (apartment.entries == 0) apartment.coinit = coinit;
      ++apartment.entries;
    }
    if (hr == kRPC_E_CHANGED_MODE) apartment.entered_elsewhere = true;
    return hr;
  }
  if (apartment.entries == 0) {
    apartment.coinit = coinit;
    apartment.entries = 1;
    return kS_OK;
  }
  if ((apartment.coinit & kCOINIT_THREADING_MODEL) != (coinit & kCOINIT_THREADING_MODEL)) return kRPC_E_CHANGED_MODE;
  ++apartment.entries;
  return kS_FALSE;
}

void ComModel::CoUninitialize(const DesktopLock&, DWORD thread) {
  ++uninitialize_calls_;
  auto it = apartments_.find(thread);
  // The count is unsigned, so lowering it at 0 would wrap and leave the thread looking as if it
  // were inside an apartment.
  if (it == apartments_.end() || it->second.entries == 0) {
    ++unbalanced_;
    return;
  }
  --it->second.entries;
}

ComCounts ComModel::counts(const DesktopLock&) const {
  ComCounts c{.initialize_calls = initialize_calls_,
              .uninitialize_calls = uninitialize_calls_,
              .unbalanced_uninitialize = unbalanced_};
  for (const auto& [thread, apartment] : apartments_)
    if (apartment.entries > 0) ++c.open_apartments;
  return c;
}

bool ComModel::in_apartment(const DesktopLock&, DWORD thread) const {
  auto it = apartments_.find(thread);
  return it != apartments_.end() && (it->second.entries > 0 || it->second.entered_elsewhere);
}

}  // namespace ruva::win32::sim
