#pragma once
// UI Automation as a client reaches it: the CUIAutomation object, elements, the raw-view tree
// walker, the value and text patterns, text ranges and their arrays, VARIANTs with the reserved
// marker values and SAFEARRAYs. Every object is a handle the caller owns through `ComRef`, which
// releases it on every path; a failed call leaves error information on the thread that the caller
// fetches with GetErrorInfo and releases like any object.
#include <cstdint>
#include <string>
#include <utility>

#include "win32/com.hpp"

namespace ruva::win32 {

using ULONG = std::uint32_t;
using PROPERTYID = int;
using PATTERNID = int;
using CONTROLTYPEID = int;
using TEXTATTRIBUTEID = int;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;

// Objects of this area; 0 is none.
enum class IUIAutomation : std::uintptr_t {};
enum class IUIAutomationCacheRequest : std::uintptr_t {};
enum class IUIAutomationElement : std::uintptr_t {};
enum class IUIAutomationTreeWalker : std::uintptr_t {};
enum class IUIAutomationValuePattern : std::uintptr_t {};
enum class IUIAutomationTextPattern : std::uintptr_t {};
enum class IUIAutomationTextRange : std::uintptr_t {};
enum class IUIAutomationTextRangeArray : std::uintptr_t {};
enum class IUnknown : std::uintptr_t {};
enum class IErrorInfo : std::uintptr_t {};
enum class SAFEARRAY : std::uintptr_t {};

inline constexpr DWORD kCLSCTX_INPROC_SERVER = 0x1;

inline constexpr PROPERTYID kUIA_RuntimeIdPropertyId = 30000;
inline constexpr PATTERNID kUIA_ValuePatternId = 10002;
inline constexpr PATTERNID kUIA_TextPatternId = 10014;
inline constexpr CONTROLTYPEID kUIA_EditControlTypeId = 50004;
inline constexpr CONTROLTYPEID kUIA_DocumentControlTypeId = 50030;
inline constexpr CONTROLTYPEID kUIA_WindowControlTypeId = 50032;
inline constexpr CONTROLTYPEID kUIA_PaneControlTypeId = 50033;
inline constexpr TEXTATTRIBUTEID kUIA_IsReadOnlyAttributeId = 40015;

enum TextUnit { TextUnit_Character = 0, TextUnit_Format, TextUnit_Word, TextUnit_Line, TextUnit_Paragraph,
                TextUnit_Page, TextUnit_Document };
enum TextPatternRangeEndpoint { TextPatternRangeEndpoint_Start = 0, TextPatternRangeEndpoint_End = 1 };

inline constexpr VARTYPE kVT_EMPTY = 0;
inline constexpr VARTYPE kVT_I4 = 3;
inline constexpr VARTYPE kVT_BOOL = 11;
inline constexpr VARTYPE kVT_UNKNOWN = 13;
inline constexpr VARTYPE kVT_ARRAY = 0x2000;
inline constexpr VARIANT_BOOL kVARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL kVARIANT_FALSE = 0;

inline constexpr HRESULT kDISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
inline constexpr HRESULT kTYPE_E_TYPEMISMATCH = static_cast<HRESULT>(0x80028CA0);
inline constexpr HRESULT kUIA_E_ELEMENTNOTAVAILABLE = static_cast<HRESULT>(0x80040201);

// Releases one reference of any object of this area (SafeArrayDestroy for an array).
void release_uia_object(std::uintptr_t object);

// One owned reference.
template <class I>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(I raw) : raw_(raw) {}
  ComRef(ComRef&& other) noexcept : raw_(std::exchange(other.raw_, I{})) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      reset();
      raw_ = std::exchange(other.raw_, I{});
    }
    return *this;
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { reset(); }

  I get() const { return raw_; }
  explicit operator bool() const { return raw_ != I{}; }
  void reset() {
    if (raw_ != I{}) release_uia_object(static_cast<std::uintptr_t>(std::exchange(raw_, I{})));
  }

 private:
  I raw_{};
};

// A VARIANT of the kinds UI Automation answers here; destroying it is VariantClear.
struct VARIANT {
  VARTYPE vt = kVT_EMPTY;
  VARIANT_BOOL boolVal = kVARIANT_FALSE;  // VT_BOOL
  LONG lVal = 0;                         // VT_I4
  ComRef<IUnknown> punkVal;              // VT_UNKNOWN: a reserved marker value, say
  ComRef<SAFEARRAY> parray;              // VT_ARRAY | element type
};

// VariantToBoolean's conversion: VT_BOOL as it is, VT_EMPTY as FALSE, VT_I4 nonzero as TRUE;
// any other kind (the mixed and not-supported markers among them) is a type mismatch.
HRESULT VariantToBoolean(const VARIANT& value, BOOL* result);

class Uia {
 public:
  virtual ~Uia() = default;

  // CoCreateInstance(CLSID_CUIAutomation, nullptr, cls_context, IID_IUIAutomation, ...);
  // CO_E_NOTINITIALIZED while the calling thread is in no apartment.
  virtual HRESULT CoCreateInstance_CUIAutomation(DWORD cls_context, ComRef<IUIAutomation>* automation) = 0;

  virtual HRESULT IUIAutomation_CreateCacheRequest(IUIAutomation automation,
                                                   ComRef<IUIAutomationCacheRequest>* request) = 0;
  virtual HRESULT IUIAutomationCacheRequest_AddProperty(IUIAutomationCacheRequest request, PROPERTYID property) = 0;
  // The element with the keyboard focus, with the request's properties cached (none: S_OK and no element).
  virtual HRESULT IUIAutomation_GetFocusedElementBuildCache(IUIAutomation automation,
                                                            IUIAutomationCacheRequest request,
                                                            ComRef<IUIAutomationElement>* element) = 0;
  virtual HRESULT IUIAutomation_ElementFromHandle(IUIAutomation automation, HWND window,
                                                  ComRef<IUIAutomationElement>* element) = 0;
  virtual HRESULT IUIAutomation_get_RawViewWalker(IUIAutomation automation,
                                                  ComRef<IUIAutomationTreeWalker>* walker) = 0;
  virtual HRESULT IUIAutomation_CompareElements(IUIAutomation automation, IUIAutomationElement first,
                                                IUIAutomationElement second, BOOL* same) = 0;
  // The parent in the raw view (the root has none: S_OK and no element).
  virtual HRESULT IUIAutomationTreeWalker_GetParentElement(IUIAutomationTreeWalker walker,
                                                           IUIAutomationElement element,
                                                           ComRef<IUIAutomationElement>* parent) = 0;

  // A cached property (only those the element was built with); VT_EMPTY when the element has none.
  virtual HRESULT IUIAutomationElement_GetCachedPropertyValue(IUIAutomationElement element, PROPERTYID property,
                                                              VARIANT* value) = 0;
  virtual HRESULT IUIAutomationElement_get_CurrentProcessId(IUIAutomationElement element, int* process_id) = 0;
  virtual HRESULT IUIAutomationElement_get_CurrentControlType(IUIAutomationElement element,
                                                              CONTROLTYPEID* control_type) = 0;
  virtual HRESULT IUIAutomationElement_get_CurrentIsPassword(IUIAutomationElement element, BOOL* value) = 0;
  virtual HRESULT IUIAutomationElement_get_CurrentIsEnabled(IUIAutomationElement element, BOOL* value) = 0;
  virtual HRESULT IUIAutomationElement_get_CurrentIsKeyboardFocusable(IUIAutomationElement element,
                                                                      BOOL* value) = 0;
  virtual HRESULT IUIAutomationElement_get_CurrentHasKeyboardFocus(IUIAutomationElement element, BOOL* value) = 0;
  virtual HRESULT IUIAutomationElement_get_CurrentIsOffscreen(IUIAutomationElement element, BOOL* value) = 0;
  // GetCurrentPatternAs with the pattern's id and interface (S_OK and none when not offered).
  virtual HRESULT IUIAutomationElement_GetCurrentPatternAs(IUIAutomationElement element, PATTERNID pattern,
                                                           ComRef<IUIAutomationValuePattern>* value_pattern) = 0;
  virtual HRESULT IUIAutomationElement_GetCurrentPatternAs(IUIAutomationElement element, PATTERNID pattern,
                                                           ComRef<IUIAutomationTextPattern>* text_pattern) = 0;

  virtual HRESULT IUIAutomationValuePattern_get_CurrentIsReadOnly(IUIAutomationValuePattern pattern,
                                                                  BOOL* read_only) = 0;

  virtual HRESULT IUIAutomationTextPattern_GetSelection(IUIAutomationTextPattern pattern,
                                                        ComRef<IUIAutomationTextRangeArray>* ranges) = 0;
  virtual HRESULT IUIAutomationTextPattern_get_DocumentRange(IUIAutomationTextPattern pattern,
                                                             ComRef<IUIAutomationTextRange>* range) = 0;
  virtual HRESULT IUIAutomationTextRangeArray_get_Length(IUIAutomationTextRangeArray ranges, int* length) = 0;
  virtual HRESULT IUIAutomationTextRangeArray_GetElement(IUIAutomationTextRangeArray ranges, int index,
                                                         ComRef<IUIAutomationTextRange>* range) = 0;

  virtual HRESULT IUIAutomationTextRange_Clone(IUIAutomationTextRange range,
                                               ComRef<IUIAutomationTextRange>* clone) = 0;
  virtual HRESULT IUIAutomationTextRange_Compare(IUIAutomationTextRange range, IUIAutomationTextRange other,
                                                 BOOL* same) = 0;
  // Negative, zero or positive as `endpoint` of `range` lies before, at or after `target_endpoint` of `target`.
  virtual HRESULT IUIAutomationTextRange_CompareEndpoints(IUIAutomationTextRange range,
                                                          TextPatternRangeEndpoint endpoint,
                                                          IUIAutomationTextRange target,
                                                          TextPatternRangeEndpoint target_endpoint,
                                                          int* comparison) = 0;
  virtual HRESULT IUIAutomationTextRange_MoveEndpointByRange(IUIAutomationTextRange range,
                                                             TextPatternRangeEndpoint endpoint,
                                                             IUIAutomationTextRange target,
                                                             TextPatternRangeEndpoint target_endpoint) = 0;
  // Moves by `count` units (negative: backwards) within the document; `moved` is how far it went.
  virtual HRESULT IUIAutomationTextRange_MoveEndpointByUnit(IUIAutomationTextRange range,
                                                            TextPatternRangeEndpoint endpoint, TextUnit unit,
                                                            int count, int* moved) = 0;
  virtual HRESULT IUIAutomationTextRange_ExpandToEnclosingUnit(IUIAutomationTextRange range, TextUnit unit) = 0;
  // At most `max_length` UTF-16 units of the range's text (-1: all of it).
  virtual HRESULT IUIAutomationTextRange_GetText(IUIAutomationTextRange range, int max_length,
                                                 std::u16string* text) = 0;
  virtual HRESULT IUIAutomationTextRange_GetAttributeValue(IUIAutomationTextRange range,
                                                           TEXTATTRIBUTEID attribute, VARIANT* value) = 0;

  virtual UINT SafeArrayGetDim(SAFEARRAY array) = 0;
  virtual HRESULT SafeArrayGetLBound(SAFEARRAY array, UINT dimension, LONG* bound) = 0;
  virtual HRESULT SafeArrayGetUBound(SAFEARRAY array, UINT dimension, LONG* bound) = 0;
  // Element `index` of a one-dimensional VT_I4 array.
  virtual HRESULT SafeArrayGetElement(SAFEARRAY array, LONG index, LONG* value) = 0;

  // The error information the thread's last failed call left (S_FALSE and none when there is none);
  // taking it clears it from the thread.
  virtual HRESULT GetErrorInfo(DWORD reserved, ComRef<IErrorInfo>* info) = 0;

  virtual ULONG UiaObject_Release(std::uintptr_t object) = 0;
};

Uia& uia();

}  // namespace ruva::win32
