/*
 * Passes object releases on to the UI Automation interface and converts a VARIANT to a BOOL by its
 * kind.
 */
#include "win32/uia.hpp"

namespace ruva::win32 {

void release_uia_object(std::uintptr_t object) { (void)uia().UiaObject_Release(object); }

HRESULT VariantToBoolean(const VARIANT& value, BOOL* result) {
  switch (value.vt) {
    case kVT_BOOL: *result = value.boolVal != kVARIANT_FALSE ? kTRUE : kFALSE; return kS_OK;
    case kVT_EMPTY: *result = kFALSE; return kS_OK;
    case kVT_I4: *result = value.lVal != 0 ? kTRUE : kFALSE; return kS_OK;
    // FALSE is stored here too, so only the HRESULT tells a mismatch from a real false.
    default: *result = kFALSE; return kTYPE_E_TYPEMISMATCH;
  }
}

}  // namespace ruva::win32
