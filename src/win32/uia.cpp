#include "win32/uia.hpp"

namespace ruva::win32 {

void release_uia_object(std::uintptr_t object) { (void)uia().UiaObject_Release(object); }

HRESULT VariantToBoolean(const VARIANT& value, BOOL* result) {
  switch (value.vt) {
    case VT_BOOL: *result = value.boolVal != VARIANT_FALSE ? TRUE : FALSE; return S_OK;
    case VT_EMPTY: *result = FALSE; return S_OK;
    case VT_I4: *result = value.lVal != 0 ? TRUE : FALSE; return S_OK;
    default: *result = FALSE; return TYPE_E_TYPEMISMATCH;
  }
}

}  // namespace ruva::win32
