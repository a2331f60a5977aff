/*
 * Posts, reads and ends message queues kept per thread id. Reading calls and PostQuitMessage
 * create the queue they need, while posting and waking only look one up. Readers sleep on the
 * desktop lock, so a change they must see is followed by notify_all. What PostThreadMessageW
 * accepts is also copied to posted_, which reading never drains.
 */
#include "win32/sim/messages_model.hpp"

#include <algorithm>

#include "win32/sim/threads_model.hpp"

namespace ruva::win32::sim {

namespace {
// Both bounds at 0 admit every message; otherwise both ends are included.
bool in_filter(UINT message, UINT min, UINT max) { return (min == 0 && max == 0) || (message >= min && message <= max); }
}  // namespace

MessagesModel::Queue& MessagesModel::queue_of(DesktopLock& lock, DWORD self) {
  auto [it, fresh] = queues_.try_emplace(self);
  if (fresh) lock.notify_all();  // someone may wait for this thread's queue
  return it->second;
}

BOOL MessagesModel::PostThreadMessageW(DesktopLock& lock, DWORD thread_id, UINT msg, WPARAM w, LPARAM l) {
  auto queue = queues_.find(thread_id);
  if (queue == queues_.end()) {
    ThreadsModel::set_last_error(kERROR_INVALID_THREAD_ID);
    return kFALSE;
  }
  MSG m{0, msg, w, l};
  // Recorded before the quit check, so a dropped WM_QUIT still shows in posted_to.
  posted_[thread_id].push_back(m);
  if (msg == kWM_QUIT && ignores_quit_.contains(thread_id)) return kTRUE;
  queue->second.messages.push_back(m);
  lock.notify_all();
  return kTRUE;
}

BOOL MessagesModel::GetMessageW(DesktopLock& lock, DWORD self, MSG* msg, UINT min, UINT max) {
  return *GetMessageW_or(lock, self, msg, min, max, [] { return false; });
}

std::optional<BOOL> MessagesModel::GetMessageW_or(DesktopLock& lock, DWORD self, MSG* msg, UINT min, UINT max,
                                                  const std::function<bool()>& interrupted) {
  Queue& q = queue_of(lock, self);
  for (;;) {
    // Tested before the queue on each round, so an interruption wins over a message already
    // waiting.
    if (interrupted()) return std::nullopt;
    // Takes the oldest match; messages outside the filter stay queued, and WM_QUIT passes every
    // filter.
    auto it = std::find_if(q.messages.begin(), q.messages.end(),
                           [&](const MSG& m) { return m.message == kWM_QUIT || in_filter(m.message, min, max); });
    if (it != q.messages.end()) {
      *msg = *it;
      q.messages.erase(it);
      return msg->message == kWM_QUIT ? 0 : 1;
    }
    // Looked at only when no queued message matches, so matching posts come out before the quit,
    // which is then reported once.
    if (q.quit_posted) {
      q.quit_posted = false;
      *msg = MSG{0, kWM_QUIT, static_cast<WPARAM>(q.quit_code), 0};
      return 0;
    }
    // Queues live in a map, so `q` stays valid while the lock is released.
    std::size_t seen = q.messages.size();
    // Compares sizes because unmatched messages may remain: with 2 of them left, a third ends the
    // wait and triggers a new scan.
    lock.wait([&] { return q.messages.size() != seen || q.quit_posted || interrupted(); });
  }
}

BOOL MessagesModel::PeekMessageW(DesktopLock& lock, DWORD self, MSG* msg, UINT min, UINT max, bool remove) {
  Queue& q = queue_of(lock, self);
  auto it = std::find_if(q.messages.begin(), q.messages.end(),
                         [&](const MSG& m) { return m.message == kWM_QUIT || in_filter(m.message, min, max); });
  if (it == q.messages.end()) return kFALSE;
  *msg = *it;
  if (remove) q.messages.erase(it);
  return kTRUE;
}

void MessagesModel::PostQuitMessage(DesktopLock& lock, DWORD self, int exit_code) {
  Queue& q = queue_of(lock, self);
  // A flag, not a queued message: a second call before the read just replaces the exit code.
  q.quit_posted = true;
  q.quit_code = exit_code;
  lock.notify_all();
}

void MessagesModel::wake(DesktopLock& lock, DWORD thread_id) {
  auto queue = queues_.find(thread_id);
  if (queue == queues_.end()) return;
  queue->second.messages.push_back(MSG{0, kSimWinWakeMessage, 0, 0});
  lock.notify_all();
}

void MessagesModel::set_ignores_quit(const DesktopLock&, DWORD thread_id, bool ignores) {
  if (ignores)
    ignores_quit_.insert(thread_id);
  else
    ignores_quit_.erase(thread_id);
}

std::vector<MSG> MessagesModel::posted_to(const DesktopLock&, DWORD thread_id) const {
  auto it = posted_.find(thread_id);
  return it == posted_.end() ? std::vector<MSG>{} : it->second;
}

bool MessagesModel::has_queue(const DesktopLock&, DWORD thread_id) const { return queues_.contains(thread_id); }

}  // namespace ruva::win32::sim
