#pragma once
// Breaks a guarded value the way a holder that failed inside would.
#include <stdexcept>

#include "util/guarded.hpp"

namespace testing_support {

template <class T>
void poison(ruva::util::Guarded<T>& field) {
  try {
    auto guard = field.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace testing_support
