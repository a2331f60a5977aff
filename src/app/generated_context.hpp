#pragma once
#include "fw/core/types.hpp"

namespace ruva::app {

// The application configuration compiled into the program, as the framework's Context.
// A malformed configuration is a build defect: evaluating it panics.
fw::Context generated_context();

}  // namespace ruva::app
