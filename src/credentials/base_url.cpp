#include "credentials/base_url.hpp"

#include "credentials/absolute_url.hpp"
#include "credentials/build_constants.hpp"
#include "util/utf.hpp"

namespace ruva::credentials {

namespace {
std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}
}  // namespace

std::string service_base_url() { return service_base_url(SERVICE_API_BASE_URL); }

std::string service_base_url(std::string_view raw) { return without_trailing_slashes(util::trim_whitespace(raw)); }

util::Result<std::string> validate_base_url(std::string_view base) {
  // The refresh address is built from exactly the text that was checked: a control character the
  // reader drops would otherwise stay in the address that is requested.
  const std::string trimmed = url_reader_text(util::trim_whitespace(base));
  auto url = parse_absolute_url(trimmed);
  if (!url) return util::fail("Ungültige Basis-URL");
  if (!url->username.empty() || !url->password.empty())
    return util::fail("Basis-URL darf keine Zugangsdaten enthalten");
  if (url->has_query || url->has_fragment) return util::fail("Basis-URL darf keine Query/Fragment enthalten");
  if (url->scheme == "http") {
    // Exactly the parsed host: another loopback address or "localhost." is refused.
    if (url->host != "localhost" && url->host != "127.0.0.1" && url->host != "[::1]")
      return util::fail("http ist nur für localhost erlaubt");
  } else if (url->scheme != "https") {
    return util::fail("Nur http(s)-Basis-URLs sind erlaubt");
  }
  return without_trailing_slashes(trimmed) + "/auth/refresh";
}

}  // namespace ruva::credentials
