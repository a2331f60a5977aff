// SimWin's COM apartments: the operations and scenario controls over ComModel.
#include "win32/sim/simwin.hpp"

namespace ruva::win32::sim {

// Routes the COM apartment calls and their scenario controls to the desktop's apartment model,
// each under the desktop lock and with the calling thread's id where state is per thread. An
// injected CoInitializeEx failure returns before the model is reached, so no apartment is entered.
HRESULT SimWin::CoInitializeEx(void*, DWORD coinit) {
  if (auto failed = injected<HRESULT>(Op::CoInitializeEx)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.com.CoInitializeEx(lock, desktop_.threads.current_thread_id(lock), coinit);
}

void SimWin::CoUninitialize() {
  delayed(Op::CoUninitialize);
  DesktopLock lock(desktop_);
  desktop_.com.CoUninitialize(lock, desktop_.threads.current_thread_id(lock));
}

void SimWin::answer_next_co_initialize(HRESULT hr) {
  DesktopLock lock(desktop_);
  desktop_.com.answer_next_initialize(lock, hr);
}

ComCounts SimWin::com_counts() const {
  DesktopLock lock(desktop_);
  return desktop_.com.counts(lock);
}

}  // namespace ruva::win32::sim
