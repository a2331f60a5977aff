#pragma once
// The insertion-context worker's process-wide handle, its requests and replies.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "input/context_windows.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "util/once_slot.hpp"
#include "win32/types.hpp"

namespace ruva::input {

namespace insertion_context_reply {
// The text to insert, fitted or unchanged.
struct Prepared {
  std::string text;
};
// A reason code of the analysis or the freshness check.
struct Refused {
  std::string_view reason;
};
}  // namespace insertion_context_reply
using InsertionContextReply = std::variant<insertion_context_reply::Prepared, insertion_context_reply::Refused>;

namespace insertion_context_request {
struct Prepare {
  util::Sender<InsertionContextReply> reply;  // of a channel of capacity 1 made for this request
  std::string text;
  util::Clock::Instant deadline;
  win32::HWND target = 0;
  ContextLanguage language = kUnknownLanguage;
};
struct Stop {};
}  // namespace insertion_context_request
using InsertionContextRequest = std::variant<insertion_context_request::Prepare, insertion_context_request::Stop>;

// What the worker thread shares with its clients. Only one request is in flight at a time.
struct InsertionContextWorkerState {
  std::atomic<bool> busy{false};

  // Requests finished (counted before the busy flag is cleared) and answered (after the reply
  // went out), and whether the thread has ended: for whoever must wait for the worker (a test
  // that moves time or tears its desktop down).
  void note_finished();
  void note_answered();
  void note_ended();
  unsigned finished() const { return finished_.load(); }
  void wait_answered(unsigned count);
  void wait_ended();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<unsigned> finished_{0};
  unsigned answered_ = 0;
  bool ended_ = false;
};

// Running (a request queue of capacity 1 to the worker thread) or failed (the thread did not
// start; never retried).
struct InsertionContextHandle {
  // Failed.
  explicit InsertionContextHandle(std::string start_error) : start_error(std::move(start_error)) {}
  // Running.
  InsertionContextHandle(util::Sender<InsertionContextRequest> requests,
                         std::shared_ptr<InsertionContextWorkerState> worker)
      : requests(std::move(requests)), worker(std::move(worker)) {}

  bool running() const { return worker != nullptr; }

  util::Sender<InsertionContextRequest> requests;
  std::shared_ptr<InsertionContextWorkerState> worker;
  std::atomic<bool> stopped{false};  // set once at exit
  std::string start_error;
};

using InsertionContextSlot = util::OnceSlot<InsertionContextHandle>;
// The process's slot, or the one a test installed.
InsertionContextSlot& insertion_context_slot();

class ScopedInsertionContextSlot {
 public:
  explicit ScopedInsertionContextSlot(InsertionContextSlot& slot);
  ~ScopedInsertionContextSlot();
  ScopedInsertionContextSlot(const ScopedInsertionContextSlot&) = delete;
  ScopedInsertionContextSlot& operator=(const ScopedInsertionContextSlot&) = delete;

 private:
  InsertionContextSlot* previous_;
};

// At exit: a running worker gets its stopped flag and one Stop request, if the queue has room.
// Nothing waits.
void request_insertion_context_stop(InsertionContextSlot& slot);

}  // namespace ruva::input
