#pragma once
// Runs a function when the scope ends, however it ends (a panic unwinding through it included).
#include <utility>

namespace ruva::util {

template <class Body>
class ScopeExit {
 public:
  explicit ScopeExit(Body body) : body_(std::move(body)) {}
  ~ScopeExit() { body_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  Body body_;
};

}  // namespace ruva::util
