/*
 * Wraps the UI Automation client calls used to inspect elements, their value and text patterns,
 * and text ranges, along with the SAFEARRAY and error calls that go with them. The seam's integer
 * handles are turned back into interface pointers by as, and new pointers are given to the caller
 * as owned ComRef references through give. Property and attribute values pass through variant_call
 * and take_variant, which move ownership out of the system's VARIANT. Arrays share the handle
 * scheme with interfaces, so a locked set records which handles are arrays, and UiaObject_Release
 * consults it to choose between destroying and releasing.
 */
#include "win32/windows/windows_calls.hpp"
// windows_calls.hpp keeps <windows.h> lean, which leaves COM and OLE Automation out.
#include <objbase.h>
#include <oleauto.h>

#include <mutex>
#include <set>

#include "win32/windows/windows_api.hpp"

namespace ruva::win32::windows {

namespace {

// The UI Automation client interfaces this backend calls, declared from the documented
// interfaces, since the installed headers do not declare them. Each interface lists its methods
// in the documented order up to the last one used; the methods not called keep their vtable
// slot and no parameters.
namespace abi {

// Declared ahead because the interfaces below take pointers to these two before their definitions
// appear.
struct IUIAutomationElement;
struct IUIAutomationTextRange;

// Only the first method after IUnknown's three is needed, so the declaration stops at slot 3.
// Objects are made by the system and used through pointers, so the missing tail of the vtable does
// no harm.
struct IUIAutomationCacheRequest : ::IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddProperty(PROPERTYID property) = 0;
};

struct IUIAutomationTreeWalker : ::IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetParentElement(IUIAutomationElement* element, IUIAutomationElement** parent) = 0;
};

// Slots count from 0 with IUnknown in 0 to 2, which puts CompareElements at 3, ElementFromHandle
// at 6, GetFocusedElementBuildCache at 12, get_RawViewWalker at 16 and CreateCacheRequest at 20.
// To start using one of the placeholders, give it its full parameter list first; calling it with
// none would pass the callee garbage arguments.
struct IUIAutomation : ::IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CompareElements(IUIAutomationElement* first, IUIAutomationElement* second,
                                                    ::BOOL* same) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElement() = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(void* window, IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromPoint() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElement() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElementBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandleBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromPointBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElementBuildCache(IUIAutomationCacheRequest* request,
                                                                IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTreeWalker() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ControlViewWalker() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentViewWalker() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RawViewWalker(IUIAutomationTreeWalker** walker) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RawViewCondition() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ControlViewCondition() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentViewCondition() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCacheRequest(IUIAutomationCacheRequest** request) = 0;
};

// The position of each line is what binds it to the real method: GetCachedPropertyValue is slot
// 12, GetCurrentPatternAs 14, get_CurrentProcessId 20 and get_CurrentIsOffscreen 38. Inserting,
// removing or reordering a line, or adding a virtual destructor, redirects the calls after it
// without any compile error.
struct IUIAutomationElement : ::IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeId() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirst() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAll() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue(PROPERTYID property, ::VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx() = 0;
  // Returns the pattern as the interface named by iid, so the pointer written to object must be
  // read as that same interface.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(PATTERNID pattern, REFIID iid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPatternAs() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPattern() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedParent() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedChildren() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentProcessId(int* process_id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentControlType(CONTROLTYPEID* control_type) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentLocalizedControlType() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentName() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentAcceleratorKey() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentAccessKey() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentHasKeyboardFocus(::BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsKeyboardFocusable(::BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsEnabled(::BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentAutomationId() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentClassName() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentHelpText() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentCulture() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsControlElement() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsContentElement() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsPassword(::BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentNativeWindowHandle() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentItemType() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsOffscreen(::BOOL* value) = 0;
};

// The two placeholders keep get_CurrentIsReadOnly at slot 5.
struct IUIAutomationValuePattern : ::IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentValue() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsReadOnly(::BOOL* read_only) = 0;
};

struct IUIAutomationTextRangeArray : ::IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetElement(int index, IUIAutomationTextRange** range) = 0;
};

// GetSelection is slot 5 and get_DocumentRange slot 7; GetVisibleRanges is kept between them only
// for its slot.
struct IUIAutomationTextPattern : ::IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RangeFromPoint() = 0;
  virtual HRESULT STDMETHODCALLTYPE RangeFromChild() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSelection(IUIAutomationTextRangeArray** ranges) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVisibleRanges() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentRange(IUIAutomationTextRange** range) = 0;
};

// Endpoints and units are plain ints here, standing in the argument places of the real interface's
// enumerations. The last method used, MoveEndpointByRange, is slot 15.
struct IUIAutomationTextRange : ::IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Clone(IUIAutomationTextRange** clone) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compare(IUIAutomationTextRange* other, ::BOOL* same) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareEndpoints(int endpoint, IUIAutomationTextRange* target, int target_endpoint,
                                                     int* comparison) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(int unit) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAttribute() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindText() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAttributeValue(TEXTATTRIBUTEID attribute, ::VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEnclosingElement() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetText(int max_length, BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE Move() = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveEndpointByUnit(int endpoint, int unit, int count, int* moved) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveEndpointByRange(int endpoint, IUIAutomationTextRange* target,
                                                        int target_endpoint) = 0;
};

// The class and interface identifiers must match the system's exactly. A wrong interface
// identifier makes the query fail or, worse, returns a pointer whose vtable does not fit the
// declarations above.
constexpr CLSID kCLSID_CUIAutomation{0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
constexpr IID kIID_IUIAutomation{0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
constexpr IID kIID_IUIAutomationValuePattern{
    0xa94cd8b1, 0x0844, 0x4cd6, {0x9d, 0x2d, 0x64, 0x05, 0x37, 0xab, 0x39, 0xe9}};
constexpr IID kIID_IUIAutomationTextPattern{
    0x32eba289, 0x3583, 0x42c9, {0x9c, 0x59, 0x3b, 0x6d, 0x9a, 0x1e, 0x9b, 0x6a}};

}  // namespace abi

// The seam's object handle as the interface pointer it is, and an interface pointer handed to
// the caller as an owned reference.
template <class Interface, class Handle>
Interface* as(Handle handle) {
  // The cast does no checking and adds no reference. The handle must come from a call that
  // produced this very interface and must stay owned by the caller for as long as the pointer is
  // used.
  return reinterpret_cast<Interface*>(static_cast<std::uintptr_t>(handle));
}
template <class Handle, class Interface>
void give(ComRef<Handle>* out, Interface* object) {
  *out = ComRef<Handle>(static_cast<Handle>(reinterpret_cast<std::uintptr_t>(object)));
}

// A call that answers an interface through an out pointer: handed to the caller's reference when it succeeds.
template <class Interface, class Handle, class Call>
HRESULT receive(ComRef<Handle>* out, Call call) {
  // On failure the caller's reference is left as it was. On success the pointer is handed over
  // even when null, so a call that succeeds without an object gives a reference to handle 0, and
  // callers should test for that too.
  Interface* object = nullptr;
  HRESULT hr = call(&object);
  if (SUCCEEDED(hr)) give(out, object);
  return hr;
}

// Arrays travel through the seam as objects too, but are destroyed rather than released: the
// ones handed out are remembered so a release can tell them from interface pointers.
std::mutex arrays_lock;
// The set is built on first use, which avoids depending on the initialization order of other
// statics. Callers must hold arrays_lock for as long as they use the returned reference.
std::set<std::uintptr_t>& arrays_handed_out() {
  static std::set<std::uintptr_t> arrays;
  return arrays;
}

// The system's VARIANT as the seam's, which takes over its references (an interface or array);
// a kind the seam does not carry keeps only its type, so conversions report a mismatch.
void take_variant(::VARIANT& from, VARIANT* to) {
  // The type is copied first and the other fields are emptied, so a VARIANT used again does not
  // keep a value or reference from an earlier call. A VT_I4 result of 7, for example, ends with
  // lVal 7, boolVal false and both references empty.
  to->vt = from.vt;
  to->boolVal = kVARIANT_FALSE;
  to->lVal = 0;
  to->punkVal.reset();
  to->parray.reset();
  switch (from.vt) {
    case VT_EMPTY:
      return;
    case VT_BOOL:
      to->boolVal = from.boolVal;
      return;
    case VT_I4:
      to->lVal = from.lVal;
      return;
    case VT_UNKNOWN:
      // The reference the system returned moves across without an AddRef. Marking the source empty
      // afterwards keeps a later clear from releasing it a second time.
      to->punkVal = ComRef<IUnknown>(static_cast<IUnknown>(reinterpret_cast<std::uintptr_t>(from.punkVal)));
      from.vt = VT_EMPTY;
      return;
    // Only arrays of 32-bit integers are carried, which is what lets SafeArrayGetElement read into
    // a LONG.
    case VT_ARRAY | VT_I4: {
      const auto array = reinterpret_cast<std::uintptr_t>(from.parray);
      {
        // The address is recorded before the ComRef exists, so a release through that reference
        // finds it in the set. Unrecorded, the array would be taken for an interface pointer and
        // called through a vtable it does not have. The lock covers just the insertion.
        std::lock_guard guard(arrays_lock);
        arrays_handed_out().insert(array);
      }
      to->parray = ComRef<SAFEARRAY>(static_cast<SAFEARRAY>(array));
      from.vt = VT_EMPTY;
      return;
    }
    // The contents are freed here because nobody else will own them. A VT_BSTR result, for
    // instance, arrives with vt set to VT_BSTR and no text.
    default:
      ::VariantClear(&from);
      return;
  }
}

// Runs a call that fills a system VARIANT and converts the outcome. When the call fails, the
// caller's value is not touched, so it may still hold what it held before and must not be read as
// the answer.
template <class Call>
HRESULT variant_call(VARIANT* value, Call call) {
  ::VARIANT result;
  ::VariantInit(&result);
  HRESULT hr = call(&result);
  if (SUCCEEDED(hr)) take_variant(result, value);
  return hr;
}

}  // namespace

// The calling thread must have COM initialized. The object created here is the starting point for
// cache requests, elements and the tree walker, and the reference is written only on success.
HRESULT WindowsApi::CoCreateInstance_CUIAutomation(DWORD cls_context, ComRef<IUIAutomation>* automation) {
  abi::IUIAutomation* object = nullptr;
  HRESULT hr = ::CoCreateInstance(abi::kCLSID_CUIAutomation, nullptr, cls_context, abi::kIID_IUIAutomation,
                                  reinterpret_cast<void**>(&object));
  if (SUCCEEDED(hr)) give(automation, object);
  return hr;
}

// A new request is filled through AddProperty before it is passed to GetFocusedElementBuildCache;
// properties added afterwards do not reach elements already fetched.
HRESULT WindowsApi::IUIAutomation_CreateCacheRequest(IUIAutomation automation,
                                                     ComRef<IUIAutomationCacheRequest>* request) {
  return receive<abi::IUIAutomationCacheRequest>(request, [&](abi::IUIAutomationCacheRequest** object) {
    return as<abi::IUIAutomation>(automation)->CreateCacheRequest(object);
  });
}

HRESULT WindowsApi::IUIAutomationCacheRequest_AddProperty(IUIAutomationCacheRequest request, PROPERTYID property) {
  return as<abi::IUIAutomationCacheRequest>(request)->AddProperty(property);
}

// Fetches the focused element together with the properties the request lists, so they can then be
// read with GetCachedPropertyValue without asking the other process again for each one.
HRESULT WindowsApi::IUIAutomation_GetFocusedElementBuildCache(IUIAutomation automation,
                                                              IUIAutomationCacheRequest request,
                                                              ComRef<IUIAutomationElement>* element) {
  return receive<abi::IUIAutomationElement>(element, [&](abi::IUIAutomationElement** object) {
    return as<abi::IUIAutomation>(automation)
        ->GetFocusedElementBuildCache(as<abi::IUIAutomationCacheRequest>(request), object);
  });
}

// An element obtained this way is fetched without a cache request, so it suits the get_Current
// calls rather than GetCachedPropertyValue.
HRESULT WindowsApi::IUIAutomation_ElementFromHandle(IUIAutomation automation, HWND window,
                                                    ComRef<IUIAutomationElement>* element) {
  return receive<abi::IUIAutomationElement>(element, [&](abi::IUIAutomationElement** object) {
    return as<abi::IUIAutomation>(automation)->ElementFromHandle(system_handle<void*>(window), object);
  });
}

// The raw view is the unfiltered element tree, so walking up from an element can pass through
// parents that the control and content views leave out.
HRESULT WindowsApi::IUIAutomation_get_RawViewWalker(IUIAutomation automation, ComRef<IUIAutomationTreeWalker>* walker) {
  return receive<abi::IUIAutomationTreeWalker>(walker, [&](abi::IUIAutomationTreeWalker** object) {
    return as<abi::IUIAutomation>(automation)->get_RawViewWalker(object);
  });
}

// Two different handles can stand for the same element, because separate calls may return separate
// objects. Comparing the handles themselves is therefore not enough, and the system is asked
// instead.
HRESULT WindowsApi::IUIAutomation_CompareElements(IUIAutomation automation, IUIAutomationElement first,
                                                  IUIAutomationElement second, BOOL* same) {
  return as<abi::IUIAutomation>(automation)
      ->CompareElements(as<abi::IUIAutomationElement>(first), as<abi::IUIAutomationElement>(second), same);
}

// Climbing past the root succeeds with a null parent, which arrives as handle 0. A loop that walks
// upward must stop on that as well as on a failed HRESULT.
HRESULT WindowsApi::IUIAutomationTreeWalker_GetParentElement(IUIAutomationTreeWalker walker,
                                                             IUIAutomationElement element,
                                                             ComRef<IUIAutomationElement>* parent) {
  abi::IUIAutomationElement* object = nullptr;
  HRESULT hr =
      as<abi::IUIAutomationTreeWalker>(walker)->GetParentElement(as<abi::IUIAutomationElement>(element), &object);
  if (SUCCEEDED(hr)) give(parent, object);
  return hr;
}

// Works only for a property that was in the cache request the element was fetched with. The value
// comes back through take_variant, so a string property keeps its type but loses its text.
HRESULT WindowsApi::IUIAutomationElement_GetCachedPropertyValue(IUIAutomationElement element, PROPERTYID property,
                                                                VARIANT* value) {
  return variant_call(value, [&](::VARIANT* result) {
    return as<abi::IUIAutomationElement>(element)->GetCachedPropertyValue(property, result);
  });
}

// This and the other get_Current calls ask for the state at the time of the call. They can fail
// once the element has gone, so the output is meaningful only when the HRESULT reports success.
HRESULT WindowsApi::IUIAutomationElement_get_CurrentProcessId(IUIAutomationElement element, int* process_id) {
  return as<abi::IUIAutomationElement>(element)->get_CurrentProcessId(process_id);
}

HRESULT WindowsApi::IUIAutomationElement_get_CurrentControlType(IUIAutomationElement element,
                                                                CONTROLTYPEID* control_type) {
  return as<abi::IUIAutomationElement>(element)->get_CurrentControlType(control_type);
}

HRESULT WindowsApi::IUIAutomationElement_get_CurrentIsPassword(IUIAutomationElement element, BOOL* value) {
  return as<abi::IUIAutomationElement>(element)->get_CurrentIsPassword(value);
}

HRESULT WindowsApi::IUIAutomationElement_get_CurrentIsEnabled(IUIAutomationElement element, BOOL* value) {
  return as<abi::IUIAutomationElement>(element)->get_CurrentIsEnabled(value);
}

HRESULT WindowsApi::IUIAutomationElement_get_CurrentIsKeyboardFocusable(IUIAutomationElement element, BOOL* value) {
  return as<abi::IUIAutomationElement>(element)->get_CurrentIsKeyboardFocusable(value);
}

HRESULT WindowsApi::IUIAutomationElement_get_CurrentHasKeyboardFocus(IUIAutomationElement element, BOOL* value) {
  return as<abi::IUIAutomationElement>(element)->get_CurrentHasKeyboardFocus(value);
}

HRESULT WindowsApi::IUIAutomationElement_get_CurrentIsOffscreen(IUIAutomationElement element, BOOL* value) {
  return as<abi::IUIAutomationElement>(element)->get_CurrentIsOffscreen(value);
}

// The overload is picked by the type of the reference passed in, and it fixes the interface
// requested. The pattern identifier must be the value pattern's to match; the two are not checked
// against each other here.
HRESULT WindowsApi::IUIAutomationElement_GetCurrentPatternAs(IUIAutomationElement element, PATTERNID pattern,
                                                             ComRef<IUIAutomationValuePattern>* value_pattern) {
  abi::IUIAutomationValuePattern* object = nullptr;
  HRESULT hr = as<abi::IUIAutomationElement>(element)->GetCurrentPatternAs(pattern, abi::kIID_IUIAutomationValuePattern,
                                                                           reinterpret_cast<void**>(&object));
  // The object began as null, so a success that supplies no pattern leaves a reference to handle
  // 0.
  if (SUCCEEDED(hr)) give(value_pattern, object);
  return hr;
}

// The text pattern counterpart of the overload above: it differs in the interface identifier and
// in the handle type, which decides which pattern calls accept the result.
HRESULT WindowsApi::IUIAutomationElement_GetCurrentPatternAs(IUIAutomationElement element, PATTERNID pattern,
                                                             ComRef<IUIAutomationTextPattern>* text_pattern) {
  abi::IUIAutomationTextPattern* object = nullptr;
  HRESULT hr = as<abi::IUIAutomationElement>(element)->GetCurrentPatternAs(pattern, abi::kIID_IUIAutomationTextPattern,
                                                                           reinterpret_cast<void**>(&object));
  if (SUCCEEDED(hr)) give(text_pattern, object);
  return hr;
}

HRESULT WindowsApi::IUIAutomationValuePattern_get_CurrentIsReadOnly(IUIAutomationValuePattern pattern,
                                                                    BOOL* read_only) {
  return as<abi::IUIAutomationValuePattern>(pattern)->get_CurrentIsReadOnly(read_only);
}

// The selection is a list because a control may allow several selected ranges at once. Its length
// comes from get_Length, and each range fetched from it is a separate reference.
HRESULT WindowsApi::IUIAutomationTextPattern_GetSelection(IUIAutomationTextPattern pattern,
                                                          ComRef<IUIAutomationTextRangeArray>* ranges) {
  return receive<abi::IUIAutomationTextRangeArray>(ranges, [&](abi::IUIAutomationTextRangeArray** object) {
    return as<abi::IUIAutomationTextPattern>(pattern)->GetSelection(object);
  });
}

// The range spans the whole document, which makes it a useful fixed point for comparing or moving
// the endpoints of other ranges.
HRESULT WindowsApi::IUIAutomationTextPattern_get_DocumentRange(IUIAutomationTextPattern pattern,
                                                               ComRef<IUIAutomationTextRange>* range) {
  return receive<abi::IUIAutomationTextRange>(range, [&](abi::IUIAutomationTextRange** object) {
    return as<abi::IUIAutomationTextPattern>(pattern)->get_DocumentRange(object);
  });
}

HRESULT WindowsApi::IUIAutomationTextRangeArray_get_Length(IUIAutomationTextRangeArray ranges, int* length) {
  return as<abi::IUIAutomationTextRangeArray>(ranges)->get_Length(length);
}

// Valid indexes run from 0 to the length minus 1, so a single selection is read with index 0 and
// an empty list has none.
HRESULT WindowsApi::IUIAutomationTextRangeArray_GetElement(IUIAutomationTextRangeArray ranges, int index,
                                                           ComRef<IUIAutomationTextRange>* range) {
  return receive<abi::IUIAutomationTextRange>(range, [&](abi::IUIAutomationTextRange** object) {
    return as<abi::IUIAutomationTextRangeArray>(ranges)->GetElement(index, object);
  });
}

// The move and expand calls below change a range in place. Cloning first keeps the original
// endpoints available while the copy is moved.
HRESULT WindowsApi::IUIAutomationTextRange_Clone(IUIAutomationTextRange range, ComRef<IUIAutomationTextRange>* clone) {
  return receive<abi::IUIAutomationTextRange>(clone, [&](abi::IUIAutomationTextRange** object) {
    return as<abi::IUIAutomationTextRange>(range)->Clone(object);
  });
}

HRESULT WindowsApi::IUIAutomationTextRange_Compare(IUIAutomationTextRange range, IUIAutomationTextRange other,
                                                   BOOL* same) {
  return as<abi::IUIAutomationTextRange>(range)->Compare(as<abi::IUIAutomationTextRange>(other), same);
}

// The sign of the comparison gives the order: negative when this range's endpoint comes before the
// target's, zero when they coincide and positive when it comes after. Only the sign should be
// relied on, not its size.
HRESULT WindowsApi::IUIAutomationTextRange_CompareEndpoints(IUIAutomationTextRange range,
                                                            TextPatternRangeEndpoint endpoint,
                                                            IUIAutomationTextRange target,
                                                            TextPatternRangeEndpoint target_endpoint, int* comparison) {
  return as<abi::IUIAutomationTextRange>(range)->CompareEndpoints(endpoint, as<abi::IUIAutomationTextRange>(target),
                                                                  target_endpoint, comparison);
}

// Sets one endpoint to the position of an endpoint of the target, which itself stays unchanged. If
// the moved endpoint would pass the range's other one, both end up at the new position, so the
// range becomes empty rather than reversed.
HRESULT WindowsApi::IUIAutomationTextRange_MoveEndpointByRange(IUIAutomationTextRange range,
                                                               TextPatternRangeEndpoint endpoint,
                                                               IUIAutomationTextRange target,
                                                               TextPatternRangeEndpoint target_endpoint) {
  return as<abi::IUIAutomationTextRange>(range)->MoveEndpointByRange(endpoint, as<abi::IUIAutomationTextRange>(target),
                                                                     target_endpoint);
}

// A negative count moves backward. The number of units really moved is reported in moved and may
// be smaller than asked: with 3 characters left, a count of 10 moves 3.
HRESULT WindowsApi::IUIAutomationTextRange_MoveEndpointByUnit(IUIAutomationTextRange range,
                                                              TextPatternRangeEndpoint endpoint, TextUnit unit,
                                                              int count, int* moved) {
  return as<abi::IUIAutomationTextRange>(range)->MoveEndpointByUnit(endpoint, unit, count, moved);
}

// Grows or shrinks the range in place until it covers the unit, so a caret's empty range can
// become the word or line around it.
HRESULT WindowsApi::IUIAutomationTextRange_ExpandToEnclosingUnit(IUIAutomationTextRange range, TextUnit unit) {
  return as<abi::IUIAutomationTextRange>(range)->ExpandToEnclosingUnit(unit);
}

// A max_length of -1 asks for the whole text; any other limit bounds what is fetched, which
// matters for long documents.
HRESULT WindowsApi::IUIAutomationTextRange_GetText(IUIAutomationTextRange range, int max_length, std::u16string* text) {
  BSTR result = nullptr;
  HRESULT hr = as<abi::IUIAutomationTextRange>(range)->GetText(max_length, &result);
  // The length is taken from the BSTR itself, so a zero character inside the text does not cut it
  // short. A null BSTR counts as empty text, and on failure the caller's string keeps its old
  // contents.
  if (SUCCEEDED(hr)) *text = result ? utf16(result, ::SysStringLen(result)) : std::u16string();
  ::SysFreeString(result);
  return hr;
}

// The answer's type depends on the attribute. A range with mixed values yields an interface object
// instead of a plain value, which take_variant carries as VT_UNKNOWN, so callers must check vt
// before reading a field.
HRESULT WindowsApi::IUIAutomationTextRange_GetAttributeValue(IUIAutomationTextRange range, TEXTATTRIBUTEID attribute,
                                                             VARIANT* value) {
  return variant_call(value, [&](::VARIANT* result) {
    return as<abi::IUIAutomationTextRange>(range)->GetAttributeValue(attribute, result);
  });
}

// SafeArrayGetElement below passes a single index, so callers can use this count to make sure the
// array has exactly one dimension.
UINT WindowsApi::SafeArrayGetDim(SAFEARRAY array) { return ::SafeArrayGetDim(as<::SAFEARRAY>(array)); }

// Dimensions are numbered from 1, not 0. The bound is written only on success.
HRESULT WindowsApi::SafeArrayGetLBound(SAFEARRAY array, UINT dimension, LONG* bound) {
  ::LONG value = 0;
  HRESULT hr = ::SafeArrayGetLBound(as<::SAFEARRAY>(array), dimension, &value);
  if (SUCCEEDED(hr)) *bound = value;
  return hr;
}

// The upper bound is inclusive: bounds 0 and 3 mean 4 elements, and an empty array has an upper
// bound one below its lower.
HRESULT WindowsApi::SafeArrayGetUBound(SAFEARRAY array, UINT dimension, LONG* bound) {
  ::LONG value = 0;
  HRESULT hr = ::SafeArrayGetUBound(as<::SAFEARRAY>(array), dimension, &value);
  if (SUCCEEDED(hr)) *bound = value;
  return hr;
}

// The index counts from the lower bound rather than from 0. The system copies a whole element into
// the local LONG, so the array must hold 32-bit integers, as those handed out by take_variant do.
HRESULT WindowsApi::SafeArrayGetElement(SAFEARRAY array, LONG index, LONG* value) {
  ::LONG at = index;
  ::LONG element = 0;
  HRESULT hr = ::SafeArrayGetElement(as<::SAFEARRAY>(array), &at, &element);
  if (SUCCEEDED(hr)) *value = element;
  return hr;
}

HRESULT WindowsApi::GetErrorInfo(DWORD reserved, ComRef<IErrorInfo>* info) {
  ::IErrorInfo* object = nullptr;
  HRESULT hr = ::GetErrorInfo(reserved, &object);
  // S_FALSE means the thread has no error object, and SUCCEEDED would accept it, so S_OK is tested
  // for exactly. Fetching the object also takes it from the thread, so a second call does not
  // return it again.
  if (hr == S_OK && object) give(info, object);
  return hr;
}

// Gives back either kind of handle the seam hands out. A handle must be released once for each
// reference owned.
ULONG WindowsApi::UiaObject_Release(std::uintptr_t object) {
  {
    std::lock_guard guard(arrays_lock);
    // Erasing is both the test and the removal, done before the memory is freed. If the address is
    // later reused for an interface object, it is no longer mistaken for an array.
    if (arrays_handed_out().erase(object) != 0) {
      ::SafeArrayDestroy(reinterpret_cast<::SAFEARRAY*>(object));
      // An array has one owner and no reference count, so 0 reports that nothing remains.
      return 0;
    }
  }
  // The lock has already been dropped here, since the final Release may run arbitrary code in the
  // object and other threads should not wait on that.
  return reinterpret_cast<::IUnknown*>(object)->Release();
}

}  // namespace ruva::win32::windows
