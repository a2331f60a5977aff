#pragma once
// Headers of the embedded pages' responses on the page scheme.
#include <string_view>

namespace ruva::fw::gtk {

// Whether a response of this type carries the Content-Security-Policy header: documents, and
// scripts, since a worker takes its policy from its own script's response.
bool carries_content_security_policy(std::string_view content_type);

}  // namespace ruva::fw::gtk
