/*
 * Checks which base URLs are accepted, and the refresh address or German error text each one
 * gives. The loop folds success and refusal into one string, so a single table covers both. The
 * second test puts the built-in base URL through the same function.
 */
#include <gtest/gtest.h>

#include "credentials/base_url.hpp"

using namespace ruva;
using namespace ruva::credentials;

namespace {

// Accepted or refused as a WHATWG URL parser reads the text (checked against one).
TEST(ValidateBaseUrl, AcceptsHttpsAndLoopbackHttpOnly) {
  // Given for text that does not parse as an absolute URL. Port 99999 exceeds 65535, and 1.09 has
  // a 9 in a part read as octal. A leading \x7f is kept and spoils the scheme, while a leading
  // \x01 is dropped.
  const std::string invalid = "error: Ungültige Basis-URL";
  const std::string credentials = "error: Basis-URL darf keine Zugangsdaten enthalten";
  const std::string query = "error: Basis-URL darf keine Query/Fragment enthalten";
  const std::string not_local = "error: http ist nur für localhost erlaubt";
  const std::string scheme = "error: Nur http(s)-Basis-URLs sind erlaubt";
  struct Case {
    std::string base;
    std::string expected;
  };
  const Case cases[] = {
      {" \u00a0https://api.ruvadi.app/v1/ \n", "https://api.ruvadi.app/v1/auth/refresh"},
      {"https://api.ruvadi.app/v1///", "https://api.ruvadi.app/v1/auth/refresh"},
      {"HTTPS://API.INVALID/v1", "HTTPS://API.INVALID/v1/auth/refresh"},
      {"https:api.invalid/v1", "https:api.invalid/v1/auth/refresh"},
      {"https://:@h.invalid/v1", "https://:@h.invalid/v1/auth/refresh"},
      {"http://LocalHost:8080/v1", "http://LocalHost:8080/v1/auth/refresh"},
      {"http://127.0.0.1:3000/v1", "http://127.0.0.1:3000/v1/auth/refresh"},
      {"http://[::1]:8080/v1", "http://[::1]:8080/v1/auth/refresh"},
      {"http://[0:0:0:0:0:0:0:1]/v1", "http://[0:0:0:0:0:0:0:1]/v1/auth/refresh"},
      {"http://127.1/v1", "http://127.1/v1/auth/refresh"},
      {"http://0x7f.0.0.1/v1", "http://0x7f.0.0.1/v1/auth/refresh"},
      {"http://2130706433/v1", "http://2130706433/v1/auth/refresh"},
      {"http://127.0.0.1./v1", "http://127.0.0.1./v1/auth/refresh"},
      {"http://%6Cocalhost/v1", "http://%6Cocalhost/v1/auth/refresh"},
      {"http:\\\\localhost\\v1", "http:\\\\localhost\\v1/auth/refresh"},
      // What the reader drops is not kept in the address requested either.
      {"http://localhost/v1\x01", "http://localhost/v1/auth/refresh"},
      {"\x7f\x01https://h.invalid/v\t1\r/", "error: Ungültige Basis-URL"},
      {"\x01https://h.invalid/v\t1\r/", "https://h.invalid/v1/auth/refresh"},
      {"http://localhost./v1", not_local},
      {"http://127.0.0.2/v1", not_local},
      {"http://192.168.1.10/v1", not_local},
      {"http://[::ffff:127.0.0.1]/v1", not_local},
      {"http://127.16777215/v1", not_local},
      {"https://u:@h.invalid/v1", credentials},
      {"https://user:pw@h.invalid/v1", credentials},
      {"https://user@h.invalid/v1?x=1", credentials},
      {"ftp://u:p@h.invalid/v1", credentials},
      {"https://h.invalid/v1?", query},
      {"https://h.invalid/v1#", query},
      {"ftp://h.invalid/v1", scheme},
      {"file:///etc/passwd", scheme},
      {"mailto:x@y.invalid", scheme},
      {"", invalid},
      {"api.invalid/v1", invalid},
      {"/v1", invalid},
      {"http://local host/v1", invalid},
      {"https://h.invalid:99999/v1", invalid},
      {"https://h.invalid:8a/v1", invalid},
      {"https://[::1/v1", invalid},
      {"https://u@/v1", invalid},
      {"http://1.09/v1", invalid},
      {"http://256.0.0.1/v1", invalid},
      {"http://127.0.0.1.5/v1", invalid},
  };
  for (const auto& c : cases) {
    auto refresh = validate_base_url(c.base);
    EXPECT_EQ(refresh ? *refresh : "error: " + refresh.error(), c.expected) << c.base;
  }
}

TEST(ServiceBaseUrl, IsTheTrimmedConstantAndPassesTheCheck) {
  auto base = service_base_url();
  // With no slash at the end there is nothing for the check to trim, so the next comparison can
  // simply append to the base.
  EXPECT_FALSE(base.ends_with("/"));
  EXPECT_EQ(validate_base_url(base), base + "/auth/refresh");
}

}  // namespace
