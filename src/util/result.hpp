#pragma once
// Failures that carry a human-readable text. RUVA_TRY keeps the happy path straight:
//   auto value = RUVA_TRY(parse(text));   // returns the error from the enclosing function
// Not inside an aggregate's braces: GCC 12 does not destroy the members already initialised when
// it returns from there, so what they own leaks. Fill a declared object member by member instead.
#include <expected>
#include <string>

namespace ruva::util {
template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }
}  // namespace ruva::util

#define RUVA_TRY(...)                                                         \
  ({                                                                          \
    auto&& ruva_try_result_ = (__VA_ARGS__);                                  \
    if (!ruva_try_result_) return std::unexpected(std::move(ruva_try_result_).error()); \
    std::move(ruva_try_result_).value();                                      \
  })
