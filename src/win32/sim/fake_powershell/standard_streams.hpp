#pragma once

namespace ruva::win32::sim {

// Makes the standard streams carry bytes as they are, and a write to a reader that is gone fail
// instead of ending the program.
void prepare_standard_streams();

}  // namespace ruva::win32::sim
