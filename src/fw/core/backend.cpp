/*
 * Remembers which thread is inside `run` in an atomic, so that other threads can compare
 * themselves with it; the empty id means that no loop runs, and then the check accepts the calling
 * thread, whichever it is.
 */
#include "fw/core/backend.hpp"

#include "util/debug_assert.hpp"

namespace ruva::fw {

void Backend::run(std::function<void()> on_started) {
  loop_thread_.store(std::this_thread::get_id());
  run_impl(std::move(on_started));
  loop_thread_.store(std::thread::id{});
}

bool Backend::on_loop_thread() const { return loop_thread_.load() == std::this_thread::get_id(); }

void Backend::expect_loop_thread([[maybe_unused]] const char* operation) const {
  RUVA_DEBUG_ASSERT(loop_thread_.load() == std::thread::id{} || on_loop_thread(),
                    std::string("the backend call ") + operation + " was made off the event-loop thread");
}

}  // namespace ruva::fw
