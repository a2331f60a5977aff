#pragma once
// The process's COM state that tests of other areas depend on.

namespace ruva::conformance {

// Whether the process has a multithreaded apartment (a thread in it, or one kept by
// CoIncrementMTAUsage). A thread that never initialized COM then belongs to it implicitly.
bool process_has_mta();

}  // namespace ruva::conformance
