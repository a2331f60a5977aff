/*
 * Holds the desktop's mutex for the object's lifetime and shares its one condition variable, so a
 * notify_all reaches waiters of every area.
 */
#include "win32/sim/desktop_lock.hpp"

#include "win32/sim/desktop.hpp"

namespace ruva::win32::sim {

DesktopLock::DesktopLock(const Desktop& desktop) : lock_(desktop.mutex_), changed_(desktop.changed_) {}

void DesktopLock::wait(const std::function<bool()>& ready) { changed_.wait(lock_, ready); }

bool DesktopLock::wait_for(util::Clock::Duration timeout, const std::function<bool()>& ready) {
  return util::clock().wait_for(lock_, changed_, timeout, ready);
}

void DesktopLock::notify_all() { changed_.notify_all(); }

}  // namespace ruva::win32::sim
