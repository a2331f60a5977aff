/*
 * Sorts error codes into those that may clear up later and the rest, and counts the former on the
 * current thread. A PassingFailureWatch copies that count when built and compares it later, so it
 * must exist before the watched call and be asked on the same thread. The count is never reset, so
 * watches can nest.
 */
#include "util/passing_failure.hpp"

#include <cerrno>
#include <type_traits>

#ifdef _WIN32
#include <windows.h>
#endif

namespace ruva::util {

namespace {
thread_local unsigned long long passing_failures = 0;
static_assert(std::is_trivially_destructible_v<decltype(passing_failures)>);

bool can_pass(const std::error_code& error) {
#ifdef _WIN32
  if (error.category() == std::system_category()) {
    switch (error.value()) {
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
      case ERROR_WRITE_PROTECT:
      case ERROR_NOT_READY:
      case ERROR_LOCK_VIOLATION:
      case ERROR_SHARING_VIOLATION:
      case ERROR_WRITE_FAULT:
      case ERROR_READ_FAULT:
      case ERROR_CRC:
      case ERROR_IO_DEVICE:
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY:
        return true;
      default:
        return false;
    }
  }
#endif
  // Other codes are compared through their portable condition; one that maps to no generic
  // condition counts as lasting.
  const auto condition = error.default_error_condition();
  if (condition.category() != std::generic_category()) return false;
  switch (static_cast<std::errc>(condition.value())) {
    case std::errc::no_space_on_device:
    case std::errc::io_error:
    case std::errc::read_only_file_system:
    case std::errc::device_or_resource_busy:
    case std::errc::resource_unavailable_try_again:
    case std::errc::text_file_busy:
    case std::errc::not_enough_memory:
    case std::errc::no_lock_available:
      return true;
    default:
#ifdef EDQUOT
      // std::errc has no name for EDQUOT, so the raw number is compared.
      return condition.value() == EDQUOT;
#else
      return false;
#endif
  }
}
}  // namespace

void note_passing_failure() { ++passing_failures; }

bool note_if_passing(const std::error_code& error) {
  if (!error || !can_pass(error)) return false;
  note_passing_failure();
  return true;
}

PassingFailureWatch::PassingFailureWatch() : start_(passing_failures) {}

bool PassingFailureWatch::seen() const { return passing_failures != start_; }

}  // namespace ruva::util
