#pragma once
// What the system itself keeps in the registry, for the registry suite.
namespace ruva::conformance {

// The machine's version key (HKEY_LOCAL_MACHINE) holds "CurrentBuildNumber" as Windows writes it.
void system_records_its_build_number();

}  // namespace ruva::conformance
