#include "input/insertion_context_slot.hpp"

namespace ruva::input {

InsertionContextSlot& insertion_context_slot() {
  static InsertionContextSlot slot;
  return slot;
}

void request_insertion_context_stop(InsertionContextSlot& slot) {
  auto* worker = slot.get();
  if (!worker) return;
  worker->stop.store(true);
  (void)worker->requests.send(insertion_context_request::Stop{});
}

}  // namespace ruva::input
