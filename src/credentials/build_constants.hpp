#pragma once
// Names and addresses fixed at build time.
#include <string_view>

namespace ruva::credentials {

// The credential service: the application identifier, which also names the data folders.
extern const std::string_view CREDENTIAL_SERVICE;
// The earlier product's application identifier; its credentials are read, never written.
inline constexpr std::string_view LEGACY_CREDENTIAL_SERVICE = "app.vexoki.desktop";
// The service's API base address (https, no query, no fragment, no trailing "/").
extern const std::string_view SERVICE_API_BASE_URL;

}  // namespace ruva::credentials
