// SimWin's UI Automation: the calls and scenario controls over UiaModel.
#include "util/panic.hpp"
#include "win32/sim/simwin.hpp"

namespace ruva::win32::sim {

// Carries the UI Automation and SAFEARRAY calls to the automation model. Most go through uia_call,
// which first asks for an injected failure, otherwise runs the body under the desktop lock, and on
// a failing result from either source leaves error info for the calling thread, which GetErrorInfo
// hands out. The lock of the body ends before the one for the error info is taken, so the two are
// never nested. Bodies receive the held lock and must not take another. Calls that return no
// HRESULT, and GetErrorInfo itself, bypass this path.
template <class Body>
HRESULT SimWin::uia_call(Op op, Body body, std::u16string_view target) {
  HRESULT hr;
  if (auto failure = injected<HRESULT>(op, HRESULT{}, target)) {
    hr = *failure;
  } else {
    DesktopLock lock(desktop_);
    hr = body(lock);
  }
  if (failed(hr)) {
    DesktopLock lock(desktop_);
    desktop_.uia.leave_error_info(lock, desktop_.threads.current_thread_id(lock));
  }
  return hr;
}

// ---- scenario controls ----

void SimWin::expose_uia_field(const std::shared_ptr<apps::TextEditor>& editor, UiaFieldSpec spec) {
  DesktopLock lock(desktop_);
  DWORD process = 0;
  // Zero means that the editor's window is gone or was never made. The call also fills in the
  // owning process, which the model gets beside the spec, since the spec can name a process of its
  // own.
  if (desktop_.windows.GetWindowThreadProcessId(lock, editor->window(), &process) == 0)
    util::panic("a field needs its editor's window");
  desktop_.uia.expose_field(lock, editor->window(), process, editor, std::move(spec));
}

std::shared_ptr<apps::TextEditor> SimWin::add_browser(const BrowserSpec& spec) {
  // The editor comes first, because expose_uia_field panics without its window.
  auto browser = add_text_editor({.text = spec.text,
                                  .selection_start = spec.selection_start,
                                  .selection_end = spec.selection_end,
                                  .process_id = spec.process_id,
                                  .class_name = u"Chrome_WidgetWin_1",
                                  .image_path = u"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"});
  // The document element carries the renderer's process id, while the window above belongs to
  // spec.process_id. Code that compares the two therefore meets the split between a browser's
  // window and its page content.
  expose_uia_field(browser, {.control_type = kUIA_DocumentControlTypeId,
                             .process_id = spec.renderer_process_id,
                             .window_position = spec.window_position});
  return browser;
}

void SimWin::set_uia_field_focus(HWND window, bool has_keyboard_focus) {
  // The window handle given here is the one the field was exposed under, that of its editor.
  DesktopLock lock(desktop_);
  desktop_.uia.set_field_focus(lock, window, has_keyboard_focus);
}

void SimWin::set_uia_field_offscreen(HWND window, bool offscreen) {
  DesktopLock lock(desktop_);
  desktop_.uia.set_field_offscreen(lock, window, offscreen);
}

std::size_t SimWin::uia_live_references() const {
  DesktopLock lock(desktop_);
  // References are handed out by the calls below and given back through UiaObject_Release.
  return desktop_.uia.live_references(lock);
}

// ---- Uia ----

HRESULT SimWin::CoCreateInstance_CUIAutomation(DWORD cls_context, ComRef<IUIAutomation>* automation) {
  // The body has no declared return type, so each of its return statements must have the same
  // type, HRESULT.
  return uia_call(Op::CoCreateInstance_CUIAutomation, [&](DesktopLock& lock) {
    // Only the in-process bit is tested, and other bits may be set with it: a mask of 1 or 5
    // passes, while 4, the local server alone, is refused.
    if (!(cls_context & kCLSCTX_INPROC_SERVER)) return kREGDB_E_CLASSNOTREG;
    // COM state belongs to the thread, so CoInitializeEx must have succeeded on this same thread,
    // not just somewhere in the process.
    if (!desktop_.com.in_apartment(lock, desktop_.threads.current_thread_id(lock))) return kCO_E_NOTINITIALIZED;
    return desktop_.uia.create_automation(lock, automation);
  });
}

HRESULT SimWin::IUIAutomation_CreateCacheRequest(IUIAutomation automation, ComRef<IUIAutomationCacheRequest>* request) {
  return uia_call(Op::IUIAutomation_CreateCacheRequest,
                  [&](DesktopLock& lock) { return desktop_.uia.create_cache_request(lock, automation, request); });
}

HRESULT SimWin::IUIAutomationCacheRequest_AddProperty(IUIAutomationCacheRequest request, PROPERTYID property) {
  // Properties are added before the request is used in GetFocusedElementBuildCache; the cached
  // values are read back from the element later.
  return uia_call(Op::IUIAutomationCacheRequest_AddProperty,
                  [&](DesktopLock& lock) { return desktop_.uia.add_property(lock, request, property); });
}

HRESULT SimWin::IUIAutomation_GetFocusedElementBuildCache(IUIAutomation automation, IUIAutomationCacheRequest request,
                                                          ComRef<IUIAutomationElement>* element) {
  return uia_call(Op::IUIAutomation_GetFocusedElementBuildCache, [&](DesktopLock& lock) {
    // Window and process are read under the same lock as the focus lookup, so the foreground can't
    // change between the steps.
    const HWND front = desktop_.windows.GetForegroundWindow(lock);
    DWORD process = 0;
    // With no foreground window both values stay zero, and the model is still called and decides
    // the result.
    if (front) desktop_.windows.GetWindowThreadProcessId(lock, front, &process);
    return desktop_.uia.focused_element(lock, automation, request, front, process, element);
  });
}

HRESULT SimWin::IUIAutomation_ElementFromHandle(IUIAutomation automation, HWND window,
                                                ComRef<IUIAutomationElement>* element) {
  return uia_call(Op::IUIAutomation_ElementFromHandle, [&](DesktopLock& lock) {
    DWORD process = 0;
    // The return value is not checked, so a bad handle is not turned away here; process starts at
    // zero and the model judges the window.
    desktop_.windows.GetWindowThreadProcessId(lock, window, &process);
    return desktop_.uia.element_from_handle(lock, automation, window, process, element);
  });
}

HRESULT SimWin::IUIAutomation_get_RawViewWalker(IUIAutomation automation, ComRef<IUIAutomationTreeWalker>* walker) {
  return uia_call(Op::IUIAutomation_get_RawViewWalker,
                  [&](DesktopLock& lock) { return desktop_.uia.raw_view_walker(lock, automation, walker); });
}

// The automation object is accepted but unused: only the two elements reach the model.
HRESULT SimWin::IUIAutomation_CompareElements(IUIAutomation, IUIAutomationElement first, IUIAutomationElement second,
                                              BOOL* same) {
  return uia_call(Op::IUIAutomation_CompareElements,
                  [&](DesktopLock& lock) { return desktop_.uia.compare_elements(lock, first, second, same); });
}

HRESULT SimWin::IUIAutomationTreeWalker_GetParentElement(IUIAutomationTreeWalker walker, IUIAutomationElement element,
                                                         ComRef<IUIAutomationElement>* parent) {
  // Walker and element are both passed on, so the model can judge each of the two handles.
  return uia_call(Op::IUIAutomationTreeWalker_GetParentElement,
                  [&](DesktopLock& lock) { return desktop_.uia.parent_element(lock, walker, element, parent); });
}

HRESULT SimWin::IUIAutomationElement_GetCachedPropertyValue(IUIAutomationElement element, PROPERTYID property,
                                                            VARIANT* value) {
  // Reads what the cache request collected, in contrast to the get_Current calls below, which ask
  // the model for the property at the time of the call.
  return uia_call(Op::IUIAutomationElement_GetCachedPropertyValue,
                  [&](DesktopLock& lock) { return desktop_.uia.cached_property(lock, element, property, value); });
}

namespace {
// Lets the property getters share one path, although their results differ in type between int,
// BOOL and a control type id. The model answers with an int, which is cast to the caller's type.
template <class Out>
HRESULT read_property(UiaModel& model, DesktopLock& lock, IUIAutomationElement element, UiaModel::Property property,
                      Out* out) {
  int value = 0;
  HRESULT hr = model.property(lock, element, property, &value);
  // Written on success only, so after a failure the caller's variable keeps its old value and must
  // not be read as an answer. The pointer has to be valid, as it is dereferenced without a check.
  if (succeeded(hr)) *out = static_cast<Out>(value);
  return hr;
}
}  // namespace

HRESULT SimWin::IUIAutomationElement_get_CurrentProcessId(IUIAutomationElement element, int* process_id) {
  return uia_call(Op::IUIAutomationElement_get_CurrentProcessId, [&](DesktopLock& lock) {
    // For a browser field this is where the renderer's process id matters, as it can differ from
    // that of the window's owner.
    return read_property(desktop_.uia, lock, element, UiaModel::Property::ProcessId, process_id);
  });
}

HRESULT SimWin::IUIAutomationElement_get_CurrentControlType(IUIAutomationElement element,
                                                            CONTROLTYPEID* control_type) {
  return uia_call(Op::IUIAutomationElement_get_CurrentControlType, [&](DesktopLock& lock) {
    // The control type is an id such as the document type that add_browser gives its field.
    return read_property(desktop_.uia, lock, element, UiaModel::Property::ControlType, control_type);
  });
}

HRESULT SimWin::IUIAutomationElement_get_CurrentIsPassword(IUIAutomationElement element, BOOL* value) {
  return uia_call(Op::IUIAutomationElement_get_CurrentIsPassword, [&](DesktopLock& lock) {
    // An injected failure returns before this body runs, leaving value unset. A caller has to
    // check the HRESULT before it takes the field for an ordinary one.
    return read_property(desktop_.uia, lock, element, UiaModel::Property::IsPassword, value);
  });
}

HRESULT SimWin::IUIAutomationElement_get_CurrentIsEnabled(IUIAutomationElement element, BOOL* value) {
  return uia_call(Op::IUIAutomationElement_get_CurrentIsEnabled, [&](DesktopLock& lock) {
    return read_property(desktop_.uia, lock, element, UiaModel::Property::IsEnabled, value);
  });
}

HRESULT SimWin::IUIAutomationElement_get_CurrentIsKeyboardFocusable(IUIAutomationElement element, BOOL* value) {
  return uia_call(Op::IUIAutomationElement_get_CurrentIsKeyboardFocusable, [&](DesktopLock& lock) {
    return read_property(desktop_.uia, lock, element, UiaModel::Property::IsKeyboardFocusable, value);
  });
}

HRESULT SimWin::IUIAutomationElement_get_CurrentHasKeyboardFocus(IUIAutomationElement element, BOOL* value) {
  return uia_call(Op::IUIAutomationElement_get_CurrentHasKeyboardFocus, [&](DesktopLock& lock) {
    // The answer comes from the model that set_uia_field_focus changes, under the same lock, so a
    // change made before this call is already seen.
    return read_property(desktop_.uia, lock, element, UiaModel::Property::HasKeyboardFocus, value);
  });
}

HRESULT SimWin::IUIAutomationElement_get_CurrentIsOffscreen(IUIAutomationElement element, BOOL* value) {
  return uia_call(Op::IUIAutomationElement_get_CurrentIsOffscreen, [&](DesktopLock& lock) {
    // The counterpart on the scenario side is set_uia_field_offscreen, which works on the same
    // model.
    return read_property(desktop_.uia, lock, element, UiaModel::Property::IsOffscreen, value);
  });
}

// The overload is chosen by the type of the result pointer, but the pattern id is still passed on,
// so type and id have to agree.
HRESULT SimWin::IUIAutomationElement_GetCurrentPatternAs(IUIAutomationElement element, PATTERNID pattern,
                                                         ComRef<IUIAutomationValuePattern>* value_pattern) {
  // Both overloads share one operation. The target name at the end is what lets an injected
  // failure hit the value pattern and spare the text pattern.
  return uia_call(
      Op::IUIAutomationElement_GetCurrentPatternAs,
      [&](DesktopLock& lock) { return desktop_.uia.value_pattern(lock, element, pattern, value_pattern); },
      u"ValuePattern");
}

HRESULT SimWin::IUIAutomationElement_GetCurrentPatternAs(IUIAutomationElement element, PATTERNID pattern,
                                                         ComRef<IUIAutomationTextPattern>* text_pattern) {
  // As the text pattern has its own target name, a scenario can make a control that offers its
  // value but fails to give its text.
  return uia_call(
      Op::IUIAutomationElement_GetCurrentPatternAs,
      [&](DesktopLock& lock) { return desktop_.uia.text_pattern(lock, element, pattern, text_pattern); },
      u"TextPattern");
}

HRESULT SimWin::IUIAutomationValuePattern_get_CurrentIsReadOnly(IUIAutomationValuePattern pattern, BOOL* read_only) {
  return uia_call(Op::IUIAutomationValuePattern_get_CurrentIsReadOnly,
                  [&](DesktopLock& lock) { return desktop_.uia.value_read_only(lock, pattern, read_only); });
}

HRESULT SimWin::IUIAutomationTextPattern_GetSelection(IUIAutomationTextPattern pattern,
                                                      ComRef<IUIAutomationTextRangeArray>* ranges) {
  // The result is an array of ranges, not a single one: read its length first, then fetch ranges
  // by index through the two array calls below.
  return uia_call(Op::IUIAutomationTextPattern_GetSelection,
                  [&](DesktopLock& lock) { return desktop_.uia.selection(lock, pattern, ranges); });
}

HRESULT SimWin::IUIAutomationTextPattern_get_DocumentRange(IUIAutomationTextPattern pattern,
                                                           ComRef<IUIAutomationTextRange>* range) {
  return uia_call(Op::IUIAutomationTextPattern_get_DocumentRange,
                  [&](DesktopLock& lock) { return desktop_.uia.document_range(lock, pattern, range); });
}

HRESULT SimWin::IUIAutomationTextRangeArray_get_Length(IUIAutomationTextRangeArray ranges, int* length) {
  return uia_call(Op::IUIAutomationTextRangeArray_get_Length,
                  [&](DesktopLock& lock) { return desktop_.uia.array_length(lock, ranges, length); });
}

HRESULT SimWin::IUIAutomationTextRangeArray_GetElement(IUIAutomationTextRangeArray ranges, int index,
                                                       ComRef<IUIAutomationTextRange>* range) {
  // The index is passed on unchecked; a bad one comes back as the model's failure and so leaves
  // error info too.
  return uia_call(Op::IUIAutomationTextRangeArray_GetElement,
                  [&](DesktopLock& lock) { return desktop_.uia.array_element(lock, ranges, index, range); });
}

HRESULT SimWin::IUIAutomationTextRange_Clone(IUIAutomationTextRange range, ComRef<IUIAutomationTextRange>* clone) {
  // The endpoint calls below change a range in place, so a caller that still needs the original
  // moves a clone.
  return uia_call(Op::IUIAutomationTextRange_Clone,
                  [&](DesktopLock& lock) { return desktop_.uia.clone(lock, range, clone); });
}

HRESULT SimWin::IUIAutomationTextRange_Compare(IUIAutomationTextRange range, IUIAutomationTextRange other,
                                               BOOL* same) {
  // The answer is in same; the HRESULT only says whether the comparison could be made.
  return uia_call(Op::IUIAutomationTextRange_Compare,
                  [&](DesktopLock& lock) { return desktop_.uia.compare(lock, range, other, same); });
}

HRESULT SimWin::IUIAutomationTextRange_CompareEndpoints(IUIAutomationTextRange range,
                                                        TextPatternRangeEndpoint endpoint,
                                                        IUIAutomationTextRange target,
                                                        TextPatternRangeEndpoint target_endpoint, int* comparison) {
  return uia_call(Op::IUIAutomationTextRange_CompareEndpoints, [&](DesktopLock& lock) {
    // Each range comes with its own endpoint choice, so a start can be compared with an end. The
    // order is reported through comparison, not through the HRESULT.
    return desktop_.uia.compare_endpoints(lock, range, endpoint, target, target_endpoint, comparison);
  });
}

HRESULT SimWin::IUIAutomationTextRange_MoveEndpointByRange(IUIAutomationTextRange range,
                                                           TextPatternRangeEndpoint endpoint,
                                                           IUIAutomationTextRange target,
                                                           TextPatternRangeEndpoint target_endpoint) {
  return uia_call(Op::IUIAutomationTextRange_MoveEndpointByRange, [&](DesktopLock& lock) {
    // Only the first range is meant to move; the target just supplies the position. There is no
    // result pointer, because the range itself is changed.
    return desktop_.uia.move_endpoint_by_range(lock, range, endpoint, target, target_endpoint);
  });
}

HRESULT SimWin::IUIAutomationTextRange_MoveEndpointByUnit(IUIAutomationTextRange range,
                                                          TextPatternRangeEndpoint endpoint, TextUnit unit, int count,
                                                          int* moved) {
  return uia_call(Op::IUIAutomationTextRange_MoveEndpointByUnit, [&](DesktopLock& lock) {
    // The distance covered comes back in moved, apart from the requested count, since a move can
    // stop early at the edge of the document. Success alone does not mean that the whole count was
    // covered.
    return desktop_.uia.move_endpoint_by_unit(lock, range, endpoint, unit, count, moved);
  });
}

HRESULT SimWin::IUIAutomationTextRange_ExpandToEnclosingUnit(IUIAutomationTextRange range, TextUnit unit) {
  // Changes the given range itself, so the old endpoints are lost unless a clone was made before.
  return uia_call(Op::IUIAutomationTextRange_ExpandToEnclosingUnit,
                  [&](DesktopLock& lock) { return desktop_.uia.expand(lock, range, unit); });
}

HRESULT SimWin::IUIAutomationTextRange_GetText(IUIAutomationTextRange range, int max_length, std::u16string* text) {
  // The limit goes to the model as given; in UI Automation -1 asks for the whole text.
  return uia_call(Op::IUIAutomationTextRange_GetText,
                  [&](DesktopLock& lock) { return desktop_.uia.text(lock, range, max_length, text); });
}

HRESULT SimWin::IUIAutomationTextRange_GetAttributeValue(IUIAutomationTextRange range, TEXTATTRIBUTEID attribute,
                                                         VARIANT* value) {
  // The result is a VARIANT because the type of the value depends on the attribute asked for.
  return uia_call(Op::IUIAutomationTextRange_GetAttributeValue,
                  [&](DesktopLock& lock) { return desktop_.uia.attribute(lock, range, attribute, value); });
}

// Returns a plain number, with no HRESULT to carry a failure, so it uses delayed and leaves no
// error info.
UINT SimWin::SafeArrayGetDim(SAFEARRAY array) {
  delayed(Op::SafeArrayGetDim);
  DesktopLock lock(desktop_);
  return desktop_.uia.array_dimensions(lock, array);
}

HRESULT SimWin::SafeArrayGetLBound(SAFEARRAY array, UINT dimension, LONG* bound) {
  // Lower and upper bound share one model call; false picks the lower and true, in
  // SafeArrayGetUBound, the upper.
  return uia_call(Op::SafeArrayGetLBound,
                  [&](DesktopLock& lock) { return desktop_.uia.array_bound(lock, array, dimension, false, bound); });
}

HRESULT SimWin::SafeArrayGetUBound(SAFEARRAY array, UINT dimension, LONG* bound) {
  // The upper bound is the last valid index, not the count: bounds 0 and 3 mean four elements, so
  // a loop has to include the bound.
  return uia_call(Op::SafeArrayGetUBound,
                  [&](DesktopLock& lock) { return desktop_.uia.array_bound(lock, array, dimension, true, bound); });
}

HRESULT SimWin::SafeArrayGetElement(SAFEARRAY array, LONG index, LONG* value) {
  // A single index is taken, so this reads arrays of one dimension; SafeArrayGetDim lets the
  // caller check that first.
  return uia_call(Op::SafeArrayGetElement,
                  [&](DesktopLock& lock) { return desktop_.uia.array_value(lock, array, index, value); });
}

HRESULT SimWin::GetErrorInfo(DWORD, ComRef<IErrorInfo>* info) {
  // Doesn't go through uia_call, because a failure there would leave new error info in place of
  // the one being asked for.
  if (auto failure = injected<HRESULT>(Op::GetErrorInfo)) return *failure;
  DesktopLock lock(desktop_);
  // Looked up by thread, so it must be called on the thread whose call failed; another thread's
  // failures are not seen here.
  return desktop_.uia.take_error_info(lock, desktop_.threads.current_thread_id(lock), info);
}

// Takes the bare object value, so one function serves elements, patterns, ranges and the rest. No
// failure can be injected, so the release reaches the model each time.
ULONG SimWin::UiaObject_Release(std::uintptr_t object) {
  delayed(Op::UiaObject_Release);
  DesktopLock lock(desktop_);
  return desktop_.uia.release(lock, object);
}

}  // namespace ruva::win32::sim
