#pragma once
// The checkout the tests were built from, for those that read its files (the shipped
// configuration, the case tables, the icons) or write snapshots into it.
#include <string>

namespace testing_support {

// Without a trailing separator: callers append "/config/app.json" and the like.
std::string source_dir();

}  // namespace testing_support
