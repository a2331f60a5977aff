#pragma once
// The insertion-context worker's process-wide handle: its request channel and stop flag.
#include <atomic>
#include <variant>

#include "util/channel.hpp"
#include "util/once_slot.hpp"

namespace ruva::input {

namespace insertion_context_request {
struct Stop {};
}  // namespace insertion_context_request
using InsertionContextRequest = std::variant<insertion_context_request::Stop>;

struct InsertionContextWorker {
  explicit InsertionContextWorker(util::Sender<InsertionContextRequest> tx) : requests(std::move(tx)) {}
  util::Sender<InsertionContextRequest> requests;
  std::atomic<bool> stop{false};
};

using InsertionContextSlot = util::OnceSlot<InsertionContextWorker>;
InsertionContextSlot& insertion_context_slot();

// Sets the stop flag and sends one stop request; a failed send is ignored and nothing waits.
void request_insertion_context_stop(InsertionContextSlot& slot);

}  // namespace ruva::input
