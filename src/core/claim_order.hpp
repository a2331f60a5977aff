#pragma once
#include <cstdint>
#include <string>

namespace ruva::core {

// The ordering token a page sends with claim, release and persist requests, so that a request
// overtaken by a later one of the same page can be recognised.
struct ClaimOrder {
  std::string page;
  std::uint64_t seq = 0;
};

}  // namespace ruva::core
