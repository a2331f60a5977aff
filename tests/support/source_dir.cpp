// The one object that holds the checkout's absolute path: a compile definition on every test
// source would make each of them miss the compiler cache in a clone at another path.
#include "support/source_dir.hpp"

#ifndef RUVA_SOURCE_DIR
#error "RUVA_SOURCE_DIR names the checkout the tests were built from"
#endif

namespace testing_support {

std::string source_dir() { return RUVA_SOURCE_DIR; }

}  // namespace testing_support
