#pragma once
// Checks of rules the code relies on but cannot express in types (which thread may call what).
// On when the build sets RUVA_DEBUG_ASSERTS (the CMake option of that name, on by default);
// a failed check panics with its message, so it shows at the faulty call instead of as a hang.
#include <string>

#include "util/panic.hpp"

#if defined(RUVA_DEBUG_ASSERTS) && RUVA_DEBUG_ASSERTS
#define RUVA_DEBUG_ASSERTS_ON 1
#define RUVA_DEBUG_ASSERT(condition, message)                                              \
  do {                                                                                     \
    if (!(condition)) ::ruva::util::panic(std::string("debug assertion failed: ") + (message)); \
  } while (0)
#else
#define RUVA_DEBUG_ASSERTS_ON 0
#define RUVA_DEBUG_ASSERT(condition, message) \
  do {                                        \
    (void)sizeof(!(condition));               \
  } while (0)
#endif
