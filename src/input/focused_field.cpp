/*
 * Checks that the element with keyboard focus in a target window is a text field that can be
 * written to, then captures the text around its single selection through UI Automation.
 * analyse_focused_field runs the checks in order, get_single_selection yields the range, and
 * read_context_windows cuts a window of text on each side of it. Failures travel back as short
 * reason codes, not as exceptions. Focus can move while these cross-process calls run, so the
 * foreground window is compared with the target again after slow steps.
 */
#include "input/focused_field.hpp"

#include <algorithm>

#include "input/target_checks.hpp"
#include "util/utf.hpp"
#include "win32/window_manager.hpp"

namespace ruva::input {

using namespace win32;

namespace {

// Stands both for a check that refuses the field and for a failed call behind that check, so a
// caller cannot tell the two apart.
constexpr ContextReason kUnsupported = "unsupported_field";
constexpr ContextReason kContextUnavailable = "context_unavailable";

HWND foreground() { return window_manager().GetForegroundWindow(); }

// The cached RuntimeId: a one-dimensional VT_I4 array of 1 to 64 readable elements.
std::optional<std::vector<std::int32_t>> read_runtime_id(IUIAutomationElement element) {
  auto& u = uia();
  VARIANT value;
  // This reads the cache only, so the element must come from a cache request that added the
  // RuntimeId property, as analyse_focused_field builds it.
  if (!uia_ok(u.IUIAutomationElement_GetCachedPropertyValue(element, kUIA_RuntimeIdPropertyId, &value)))
    return std::nullopt;
  if (value.vt != (kVT_ARRAY | kVT_I4) || !value.parray) return std::nullopt;
  const SAFEARRAY array = value.parray.get();
  if (u.SafeArrayGetDim(array) != 1) return std::nullopt;
  LONG lower = 0;
  LONG upper = -1;
  if (!uia_ok(u.SafeArrayGetLBound(array, 1, &lower)) || !uia_ok(u.SafeArrayGetUBound(array, 1, &upper)))
    return std::nullopt;
  // Widened before subtracting, because the bounds may span more than a LONG holds: 0 to
  // 2147483647 gives 2147483648. Bounds 0 to 3 give 4 elements; an empty array, 0 to -1, gives 0
  // and is refused.
  const long long count = static_cast<long long>(upper) - lower + 1;
  if (count < 1 || count > static_cast<long long>(kMaxRuntimeIdLength)) return std::nullopt;
  std::vector<std::int32_t> id;
  for (LONG i = lower; i <= upper; ++i) {
    LONG element_value = 0;
    // One unreadable element drops the whole id, since a shortened id would no longer identify the
    // element.
    if (!uia_ok(u.SafeArrayGetElement(array, i, &element_value))) return std::nullopt;
    id.push_back(element_value);
  }
  return id;
}

// The focused element of another process belongs to the target when the target window's element
// is among the first 128 of its raw-view ancestors (the element itself counting as the first).
bool target_is_ancestor(IUIAutomation automation, IUIAutomationElement focused, HWND target) {
  auto& u = uia();
  ComRef<IUIAutomationElement> window;
  if (!uia_ok(u.IUIAutomation_ElementFromHandle(automation, target, &window)) || !window) return false;
  ComRef<IUIAutomationTreeWalker> walker;
  if (!uia_ok(u.IUIAutomation_get_RawViewWalker(automation, &walker)) || !walker) return false;
  ComRef<IUIAutomationElement> ancestor;
  // `current` is a borrowed handle: first the caller's element, later the one that `ancestor`
  // holds.
  IUIAutomationElement current = focused;
  for (int i = 0; i < kMaxAncestors; ++i) {
    BOOL same = kFALSE;
    if (!uia_ok(u.IUIAutomation_CompareElements(automation, current, window.get(), &same))) return false;
    // The walk can take many calls, so a match counts only while the target is still the
    // foreground window.
    if (same) return foreground() == target;
    ComRef<IUIAutomationElement> parent;
    if (!uia_ok(u.IUIAutomationTreeWalker_GetParentElement(walker.get(), current, &parent)) || !parent) return false;
    // The parent is fetched before this assignment releases the previous ancestor; `current` must
    // then be set again, as it still names the old one.
    ancestor = std::move(parent);
    current = ancestor.get();
  }
  return false;
}

// Moves an endpoint that lies outside the document onto the document's own endpoint.
bool clamp_to_document(IUIAutomationTextRange range, TextPatternRangeEndpoint endpoint,
                       IUIAutomationTextRange document) {
  auto& u = uia();
  int comparison = 0;
  if (!uia_ok(u.IUIAutomationTextRange_CompareEndpoints(range, endpoint, document, endpoint, &comparison)))
    return false;
  // The comparison is negative when the range's endpoint comes first. A start is therefore outside
  // below zero and an end above zero; zero means both lie at the same place and nothing moves.
  const bool outside = endpoint == TextPatternRangeEndpoint_Start ? comparison < 0 : comparison > 0;
  if (!outside) return true;
  return uia_ok(u.IUIAutomationTextRange_MoveEndpointByRange(range, endpoint, document, endpoint));
}

// One LF for a caret at the start of an empty line, so that fitting sees the line break; nothing
// to add gives false, a failed call an error.
std::expected<bool, ContextReason> caret_on_empty_line(IUIAutomationTextRange selection,
                                                       IUIAutomationTextRange document) {
  auto& u = uia();
  int past_end = 0;
  if (!uia_ok(u.IUIAutomationTextRange_CompareEndpoints(selection, TextPatternRangeEndpoint_Start, document,
                                                        TextPatternRangeEndpoint_End, &past_end)))
    return std::unexpected(kContextUnavailable);
  // A selection that starts behind the document's end has no line to look at, so nothing is added.
  if (past_end > 0) return false;
  ComRef<IUIAutomationTextRange> line;
  if (!uia_ok(u.IUIAutomationTextRange_Clone(selection, &line)) || !line) return std::unexpected(kContextUnavailable);
  // The copy is collapsed onto the selection's start before it grows to a line, so that a
  // selection over several lines is judged by the line it starts in. Working on a copy leaves the
  // caller's range as it was.
  if (!uia_ok(u.IUIAutomationTextRange_MoveEndpointByRange(line.get(), TextPatternRangeEndpoint_End, selection,
                                                           TextPatternRangeEndpoint_Start)) ||
      !uia_ok(u.IUIAutomationTextRange_ExpandToEnclosingUnit(line.get(), TextUnit_Line)))
    return std::unexpected(kContextUnavailable);
  int at_line_start = 0;
  if (!uia_ok(u.IUIAutomationTextRange_CompareEndpoints(selection, TextPatternRangeEndpoint_Start, line.get(),
                                                        TextPatternRangeEndpoint_Start, &at_line_start)))
    return std::unexpected(kContextUnavailable);
  // Any difference means that text precedes the caret on its line, so the line is not empty.
  if (at_line_start != 0) return false;
  std::u16string first;
  // Only the first unit is tested. In "ab\n\ncd" a caret at index 3 has a line that starts with LF
  // and gives true; at index 4 the line starts with "c" and gives false.
  if (!uia_ok(u.IUIAutomationTextRange_GetText(line.get(), 2, &first))) return std::unexpected(kContextUnavailable);
  return !first.empty() && (first[0] == u'\r' || first[0] == u'\n');
}

}  // namespace

bool uia_ok(HRESULT hr) {
  if (succeeded(hr)) return true;
  // GetErrorInfo hands over the thread's pending error object and clears it. Left in place, it
  // could be taken for the error of a later call.
  ComRef<IErrorInfo> info;
  (void)uia().GetErrorInfo(0, &info);
  return false;
}

// The member pointer lets one function serve every BOOL getter. Callers must test the optional as
// well as the value, because an unreadable flag is neither true nor false.
std::optional<bool> read_element_flag(HRESULT (Uia::*getter)(IUIAutomationElement, BOOL*),
                                      IUIAutomationElement element) {
  BOOL value = kFALSE;
  if (!uia_ok((uia().*getter)(element, &value))) return std::nullopt;
  return value != kFALSE;
}

std::string prepared_process_name(std::string_view stem) {
  std::string name(stem);
  // Lowering comes first because the suffix test below is case-sensitive: "Code.EXE" becomes
  // "code.exe", then "code". Folding only A to Z leaves the bytes of other letters alone and does
  // not depend on the locale.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  while (name.size() >= 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

std::expected<std::string, ContextReason> read_range_text(IUIAutomationTextRange range) {
  std::u16string text;
  // One unit more than the limit is requested, so that a full read can be told from a cut one: 512
  // units pass, 513 mean there was more. A window of 256 characters with two units each still fits
  // exactly.
  if (!uia_ok(uia().IUIAutomationTextRange_GetText(range, kMaxRangeUnits + 1, &text)))
    return std::unexpected(kContextUnavailable);
  if (text.size() > static_cast<std::size_t>(kMaxRangeUnits)) return std::unexpected(ContextReason("truncated_range"));
  return util::utf16_to_utf8_lossy(text);
}

std::optional<ComRef<IUIAutomationTextRange>> get_single_selection(IUIAutomationTextPattern text_pattern) {
  auto& u = uia();
  ComRef<IUIAutomationTextRangeArray> ranges;
  if (!uia_ok(u.IUIAutomationTextPattern_GetSelection(text_pattern, &ranges)) || !ranges) return std::nullopt;
  int length = 0;
  // A bare caret also arrives as one range, an empty one, so it passes this test.
  if (!uia_ok(u.IUIAutomationTextRangeArray_get_Length(ranges.get(), &length)) || length != 1) return std::nullopt;
  ComRef<IUIAutomationTextRange> range;
  if (!uia_ok(u.IUIAutomationTextRangeArray_GetElement(ranges.get(), 0, &range)) || !range) return std::nullopt;
  VARIANT value;
  if (!uia_ok(u.IUIAutomationTextRange_GetAttributeValue(range.get(), kUIA_IsReadOnlyAttributeId, &value)))
    return std::nullopt;
  BOOL read_only = kFALSE;
  // A value that does not convert to a boolean is treated like read-only text: the field must be
  // known to be writable.
  if (failed(VariantToBoolean(value, &read_only)) || read_only) return std::nullopt;
  return range;
}

// For a selection from 300 to 310 the windows cover 44 to 300 and 310 to 566, counted in
// characters. Any failed call ends the whole read, so a result has all three texts.
std::expected<ContextWindows, ContextReason> read_context_windows(IUIAutomationTextPattern text_pattern,
                                                                  IUIAutomationTextRange selection) {
  auto& u = uia();
  const auto unavailable = std::unexpected(kContextUnavailable);
  ComRef<IUIAutomationTextRange> document;
  if (!uia_ok(u.IUIAutomationTextPattern_get_DocumentRange(text_pattern, &document)) || !document) return unavailable;
  ComRef<IUIAutomationTextRange> before;
  ComRef<IUIAutomationTextRange> after;
  // Moving an endpoint changes a range in place, so both windows start as copies; the selection
  // itself is still needed for its text and for the snapshot.
  if (!uia_ok(u.IUIAutomationTextRange_Clone(selection, &before)) || !before ||
      !uia_ok(u.IUIAutomationTextRange_Clone(selection, &after)) || !after)
    return unavailable;
  // The distance really moved is not used: near an edge it is less than 256, and the endpoint
  // comparisons further down tell whether the edge was reached.
  int moved = 0;
  // Each copy is first collapsed onto one side of the selection and then stretched away from it.
  // Stretching first would leave the selected text inside the window.
  if (!uia_ok(u.IUIAutomationTextRange_MoveEndpointByRange(before.get(), TextPatternRangeEndpoint_End, selection,
                                                           TextPatternRangeEndpoint_Start)) ||
      !uia_ok(u.IUIAutomationTextRange_MoveEndpointByUnit(before.get(), TextPatternRangeEndpoint_Start,
                                                          TextUnit_Character, -kContextWindowUnits, &moved)) ||
      !uia_ok(u.IUIAutomationTextRange_MoveEndpointByRange(after.get(), TextPatternRangeEndpoint_Start, selection,
                                                           TextPatternRangeEndpoint_End)) ||
      !uia_ok(u.IUIAutomationTextRange_MoveEndpointByUnit(after.get(), TextPatternRangeEndpoint_End,
                                                          TextUnit_Character, kContextWindowUnits, &moved)))
    return unavailable;
  // Providers move endpoints past the document's edges in their own ways; clamp them all.
  if (!clamp_to_document(before.get(), TextPatternRangeEndpoint_Start, document.get()) ||
      !clamp_to_document(before.get(), TextPatternRangeEndpoint_End, document.get()) ||
      !clamp_to_document(after.get(), TextPatternRangeEndpoint_End, document.get()) ||
      !clamp_to_document(after.get(), TextPatternRangeEndpoint_Start, document.get()))
    return unavailable;
  // Zero means that the window touches the document's edge, so its text is not cut off there. Both
  // start as non-zero, the cautious answer.
  int at_start = 1;
  int at_end = 1;
  if (!uia_ok(u.IUIAutomationTextRange_CompareEndpoints(before.get(), TextPatternRangeEndpoint_Start, document.get(),
                                                        TextPatternRangeEndpoint_Start, &at_start)) ||
      !uia_ok(u.IUIAutomationTextRange_CompareEndpoints(after.get(), TextPatternRangeEndpoint_End, document.get(),
                                                        TextPatternRangeEndpoint_End, &at_end)))
    return unavailable;

  ContextWindows windows;
  windows.before_at_document_start = at_start == 0;
  windows.after_at_document_end = at_end == 0;
  auto before_text = read_range_text(before.get());
  if (!before_text) return std::unexpected(before_text.error());
  windows.before = std::move(*before_text);
  // Some providers leave the line break out of the text before a caret on an empty line. If "ab"
  // comes back there, it becomes "ab\n"; a text that already ends in whitespace needs no such
  // help, and an empty one has no line before it to separate.
  if (!windows.before.empty() && util::trim_whitespace_end(windows.before).size() == windows.before.size()) {
    auto empty_line = caret_on_empty_line(selection, document.get());
    if (!empty_line) return std::unexpected(empty_line.error());
    if (*empty_line) windows.before.push_back('\n');
  }
  auto after_text = read_range_text(after.get());
  if (!after_text) return std::unexpected(after_text.error());
  windows.after = std::move(*after_text);
  // The selection has no window of its own, so one longer than 512 UTF-16 units makes the whole
  // read fail with "truncated_range".
  auto selection_text = read_range_text(selection);
  if (!selection_text) return std::unexpected(selection_text.error());
  windows.selection = std::move(*selection_text);
  windows.language = kUnknownLanguage;
  return windows;
}

// Up to the visibility test, most refusals share one code. After it, a field that is writable but
// cannot give its context gets a code that names what was lacking.
std::expected<ContextSnapshot, ContextReason> analyse_focused_field(IUIAutomation automation, HWND target) {
  auto& u = uia();
  const auto unsupported = std::unexpected(kUnsupported);
  if (foreground() != target) return std::unexpected(ContextReason("focus_changed"));
  // An unreadable process name is no refusal; only this test is skipped. "Code.exe" is compared as
  // "code" and found in the list.
  if (auto name = target_process_name(target)) {
    const std::string prepared = prepared_process_name(*name);
    if (std::find(kStructuredEditors.begin(), kStructuredEditors.end(), prepared) != kStructuredEditors.end())
      return std::unexpected(ContextReason("structured_editor"));
  }
  const WindowProcess process = window_process_id(target);
  if (!process.found) return unsupported;

  // Asking for the RuntimeId in the same call that finds the focused element ties the id to that
  // element and saves a second round trip.
  ComRef<IUIAutomationCacheRequest> request;
  if (!uia_ok(u.IUIAutomation_CreateCacheRequest(automation, &request)) || !request ||
      !uia_ok(u.IUIAutomationCacheRequest_AddProperty(request.get(), kUIA_RuntimeIdPropertyId)))
    return unsupported;
  ComRef<IUIAutomationElement> element;
  if (!uia_ok(u.IUIAutomation_GetFocusedElementBuildCache(automation, request.get(), &element)) || !element)
    return unsupported;
  // A missing id is not reported until later, so that an unsupported field is named as such first.
  const auto runtime_id = read_runtime_id(element.get());

  int element_process = 0;
  if (!uia_ok(u.IUIAutomationElement_get_CurrentProcessId(element.get(), &element_process))) return unsupported;
  // The focused element is looked up for the whole desktop, not for the target, so the target must
  // still be in front for the element to count as its own.
  if (foreground() != target) return unsupported;
  // The same process is enough. An element hosted by another process must be traced up to the
  // target window, which is slower and so tried second.
  if (static_cast<DWORD>(element_process) != process.process_id &&
      !target_is_ancestor(automation, element.get(), target))
    return unsupported;
  const auto password = read_element_flag(&Uia::IUIAutomationElement_get_CurrentIsPassword, element.get());
  // A flag that cannot be read counts as a password field, so its text is never captured.
  if (!password || *password) return unsupported;
  CONTROLTYPEID control_type = 0;
  if (!uia_ok(u.IUIAutomationElement_get_CurrentControlType(element.get(), &control_type)) ||
      (control_type != kUIA_EditControlTypeId && control_type != kUIA_DocumentControlTypeId))
    return unsupported;
  const auto enabled = read_element_flag(&Uia::IUIAutomationElement_get_CurrentIsEnabled, element.get());
  const auto focusable = read_element_flag(&Uia::IUIAutomationElement_get_CurrentIsKeyboardFocusable, element.get());
  const auto focused = read_element_flag(&Uia::IUIAutomationElement_get_CurrentHasKeyboardFocus, element.get());
  if (!enabled || !*enabled || !focusable || !*focusable) return unsupported;
  if (!focused || !*focused) return unsupported;

  ComRef<IUIAutomationValuePattern> value;
  // Where there is a value pattern, its read-only flag decides. Otherwise the selected text must
  // prove writable. A field with a value pattern but no text pattern passes here and ends below as
  // "selection_unavailable".
  const bool has_value =
      uia_ok(u.IUIAutomationElement_GetCurrentPatternAs(element.get(), kUIA_ValuePatternId, &value)) && value;
  if (has_value) {
    BOOL read_only = kFALSE;
    if (!uia_ok(u.IUIAutomationValuePattern_get_CurrentIsReadOnly(value.get(), &read_only)) || read_only)
      return unsupported;
  } else {
    ComRef<IUIAutomationTextPattern> text;
    if (!uia_ok(u.IUIAutomationElement_GetCurrentPatternAs(element.get(), kUIA_TextPatternId, &text)) || !text ||
        !get_single_selection(text.get()))
      return unsupported;
  }

  const auto offscreen = read_element_flag(&Uia::IUIAutomationElement_get_CurrentIsOffscreen, element.get());
  if (!offscreen) return std::unexpected(ContextReason("context_visibility_unknown"));
  if (*offscreen) return std::unexpected(ContextReason("offscreen_context"));
  if (!runtime_id) return std::unexpected(ContextReason("identity_unavailable"));
  ComRef<IUIAutomationTextPattern> text_pattern;
  if (!uia_ok(u.IUIAutomationElement_GetCurrentPatternAs(element.get(), kUIA_TextPatternId, &text_pattern)) ||
      !text_pattern)
    return std::unexpected(ContextReason("selection_unavailable"));
  // Read afresh for both kinds of field; for one with a value pattern this is the first test of
  // the selected text's own read-only attribute.
  auto selection = get_single_selection(text_pattern.get());
  if (!selection) return std::unexpected(ContextReason("readonly_or_unknown"));
  auto windows = read_context_windows(text_pattern.get(), selection->get());
  if (!windows) return std::unexpected(windows.error());

  // The references move into the snapshot, which keeps the element, pattern and selection range
  // alive after this call. The time is taken once the text has been read.
  return ContextSnapshot{.runtime_id = *runtime_id,
                         .windows = std::move(*windows),
                         .captured_at = util::clock().now(),
                         .element = std::move(element),
                         .text_pattern = std::move(text_pattern),
                         .selection_range = std::move(*selection),
                         .target = target};
}

}  // namespace ruva::input
