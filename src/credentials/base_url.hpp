#pragma once
// The service's API base address and its check: the back-end's own requests to the service go
// only to https, or to plain http on the loopback host.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ruva::credentials {

// SERVICE_API_BASE_URL trimmed of white space, then of every trailing "/".
std::string service_base_url();
// The same for another base address (the one a ServiceAccess carries).
std::string service_base_url(std::string_view raw);
// The token-refresh address below `base` (the trimmed text without trailing "/", then
// "/auth/refresh"), or the first check's German refusal text.
util::Result<std::string> validate_base_url(std::string_view base);

}  // namespace ruva::credentials
