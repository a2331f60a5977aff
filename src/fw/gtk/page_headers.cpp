/*
 * Compares only the part before any `;`, so `text/html; charset=utf-8` counts as `text/html`; case
 * matters.
 */
#include "fw/gtk/page_headers.hpp"

namespace ruva::fw::gtk {

bool carries_content_security_policy(std::string_view content_type) {
  auto essence = content_type.substr(0, content_type.find(';'));
  return essence == "text/html" || essence == "text/javascript" || essence == "application/javascript";
}

}  // namespace ruva::fw::gtk
