// clang-format off
#include "windows_rig.hpp"
// clang-format on
#include <objbase.h>

#include <thread>

#include "com_rig.hpp"

namespace ruva::conformance {

// CoGetApartmentType on a thread that never initialized COM: S_OK with
// APTTYPEQUALIFIER_IMPLICIT_MTA when the process has an MTA, CO_E_NOTINITIALIZED when not.
bool process_has_mta() {
  bool implicit = false;
  std::thread([&] {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    implicit = ::CoGetApartmentType(&type, &qualifier) == S_OK && qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA;
  }).join();
  return implicit;
}

}  // namespace ruva::conformance
