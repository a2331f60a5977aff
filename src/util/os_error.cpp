/*
 * Formats an error code as its message and number; errno values take the generic category.
 */
#include "util/os_error.hpp"

#include <fmt/format.h>

namespace ruva::util {

std::string os_error_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

std::string os_error_text(int error_number) { return os_error_text({error_number, std::generic_category()}); }

}  // namespace ruva::util
