#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

HRESULT
WindowsApi::CoCreateInstance_CUIAutomation(DWORD cls_context,
                                           ComRef<IUIAutomation> *automation) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomation_CreateCacheRequest(
    IUIAutomation automation, ComRef<IUIAutomationCacheRequest> *request) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationCacheRequest_AddProperty(
    IUIAutomationCacheRequest request, PROPERTYID property) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomation_GetFocusedElementBuildCache(
    IUIAutomation automation, IUIAutomationCacheRequest request,
    ComRef<IUIAutomationElement> *element) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomation_ElementFromHandle(
    IUIAutomation automation, HWND window,
    ComRef<IUIAutomationElement> *element) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomation_get_RawViewWalker(
    IUIAutomation automation, ComRef<IUIAutomationTreeWalker> *walker) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomation_CompareElements(IUIAutomation automation,
                                                  IUIAutomationElement first,
                                                  IUIAutomationElement second,
                                                  BOOL *same) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationTreeWalker_GetParentElement(
    IUIAutomationTreeWalker walker, IUIAutomationElement element,
    ComRef<IUIAutomationElement> *parent) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationElement_GetCachedPropertyValue(
    IUIAutomationElement element, PROPERTYID property, VARIANT *value) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationElement_get_CurrentProcessId(
    IUIAutomationElement element, int *process_id) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationElement_get_CurrentControlType(
    IUIAutomationElement element, CONTROLTYPEID *control_type) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationElement_get_CurrentIsPassword(
    IUIAutomationElement element, BOOL *value) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationElement_get_CurrentIsEnabled(
    IUIAutomationElement element, BOOL *value) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationElement_get_CurrentIsKeyboardFocusable(
    IUIAutomationElement element, BOOL *value) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationElement_get_CurrentHasKeyboardFocus(
    IUIAutomationElement element, BOOL *value) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationElement_get_CurrentIsOffscreen(
    IUIAutomationElement element, BOOL *value) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationElement_GetCurrentPatternAs(
    IUIAutomationElement element, PATTERNID pattern,
    ComRef<IUIAutomationValuePattern> *value_pattern) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationElement_GetCurrentPatternAs(
    IUIAutomationElement element, PATTERNID pattern,
    ComRef<IUIAutomationTextPattern> *text_pattern) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationValuePattern_get_CurrentIsReadOnly(
    IUIAutomationValuePattern pattern, BOOL *read_only) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationTextPattern_GetSelection(
    IUIAutomationTextPattern pattern,
    ComRef<IUIAutomationTextRangeArray> *ranges) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationTextPattern_get_DocumentRange(
    IUIAutomationTextPattern pattern, ComRef<IUIAutomationTextRange> *range) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationTextRangeArray_get_Length(
    IUIAutomationTextRangeArray ranges, int *length) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationTextRangeArray_GetElement(
    IUIAutomationTextRangeArray ranges, int index,
    ComRef<IUIAutomationTextRange> *range) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationTextRange_Clone(
    IUIAutomationTextRange range, ComRef<IUIAutomationTextRange> *clone) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationTextRange_Compare(IUIAutomationTextRange range,
                                                   IUIAutomationTextRange other,
                                                   BOOL *same) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationTextRange_CompareEndpoints(
    IUIAutomationTextRange range, TextPatternRangeEndpoint endpoint,
    IUIAutomationTextRange target, TextPatternRangeEndpoint target_endpoint,
    int *comparison) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationTextRange_MoveEndpointByRange(
    IUIAutomationTextRange range, TextPatternRangeEndpoint endpoint,
    IUIAutomationTextRange target, TextPatternRangeEndpoint target_endpoint) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationTextRange_MoveEndpointByUnit(
    IUIAutomationTextRange range, TextPatternRangeEndpoint endpoint,
    TextUnit unit, int count, int *moved) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationTextRange_ExpandToEnclosingUnit(
    IUIAutomationTextRange range, TextUnit unit) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationTextRange_GetText(IUIAutomationTextRange range,
                                                   int max_length,
                                                   std::u16string *text) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUIAutomationTextRange_GetAttributeValue(
    IUIAutomationTextRange range, TEXTATTRIBUTEID attribute, VARIANT *value) {
  return not_yet<HRESULT>();
}

UINT WindowsApi::SafeArrayGetDim(SAFEARRAY array) { return not_yet<UINT>(); }

HRESULT WindowsApi::SafeArrayGetLBound(SAFEARRAY array, UINT dimension,
                                       LONG *bound) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::SafeArrayGetUBound(SAFEARRAY array, UINT dimension,
                                       LONG *bound) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::SafeArrayGetElement(SAFEARRAY array, LONG index,
                                        LONG *value) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::GetErrorInfo(DWORD reserved, ComRef<IErrorInfo> *info) {
  return not_yet<HRESULT>();
}

ULONG WindowsApi::UiaObject_Release(std::uintptr_t object) {
  return not_yet<ULONG>();
}

} // namespace ruva::win32::windows
