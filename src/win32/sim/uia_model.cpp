/*
 * Simulates the client side of UI Automation over text editors: a caller creates an automation
 * object, gets an element, takes a pattern from it and then reads or moves text ranges. Two stores
 * work together: nodes_ holds the element tree, and objects_ holds what was handed out, under
 * fresh numbers that stay valid until released. Elements, patterns and ranges refer to a node by
 * its index. Text is fetched from the editor when a call needs it, so a range's offsets may lie
 * beyond a text that has shrunk since. The methods run under the desktop lock.
 */
#include "win32/sim/uia_model.hpp"

#include <algorithm>

#include "util/panic.hpp"
#include "win32/monitors.hpp"
#include "win32/sim/apps/text_editor.hpp"

namespace ruva::win32::sim {

namespace {

using Kind = UiaModel::Object::Kind;

// The model answers under the desktop lock, where releasing a reference would deadlock: an out
// parameter that already holds one is a caller's mistake.
template <class I>
void give(ComRef<I>* out, std::uintptr_t handle) {
  if (*out) util::panic("a UI Automation out parameter must be empty");
  *out = ComRef<I>(static_cast<I>(handle));
}

void clear(VARIANT* value) {
  // Setting vt alone would leave an old reference hidden behind an empty tag, so both reference
  // members are checked first.
  if (value->punkVal || value->parray) util::panic("a VARIANT out parameter must be cleared first");
  value->vt = kVT_EMPTY;
}

bool is_line_break(char16_t unit) { return unit == u'\n' || unit == u'\r'; }

}  // namespace

// Numbers are not reused, so a stale handle finds nothing instead of a newer object. The
// unique_ptr keeps an object's address fixed while others are added.
std::uintptr_t UiaModel::hand_out(Object object) {
  const std::uintptr_t handle = next_handle_++;
  objects_.emplace(handle, std::make_unique<Object>(std::move(object)));
  return handle;
}

// Gives nullptr for an unknown or released number. Objects of different kinds share one numbering,
// so the caller must also check the kind.
UiaModel::Object* UiaModel::find(std::uintptr_t handle) {
  auto it = objects_.find(handle);
  return it == objects_.end() ? nullptr : it->second.get();
}

// Creates the window's element on first need and gives the same index afterwards, so references
// obtained by different routes compare equal. The process id of the first call stays with the
// node.
std::size_t UiaModel::window_node(HWND window, DWORD process) {
  if (auto it = window_nodes_.find(window); it != window_nodes_.end()) return it->second;
  nodes_.push_back(Node{.window = window, .process_id = process, .control_type = kUIA_WindowControlTypeId});
  window_nodes_[window] = nodes_.size() - 1;
  return nodes_.size() - 1;
}

// A null result tells a window, a pane or the root from a field; the property and pattern calls
// rely on that.
const UiaModel::Field* UiaModel::field_of(std::size_t node) const {
  auto it = fields_.find(node);
  return it == fields_.end() ? nullptr : &it->second;
}

UiaModel::Field* UiaModel::field_of(std::size_t node) {
  auto it = fields_.find(node);
  return it == fields_.end() ? nullptr : &it->second;
}

// Reads the editor afresh on each call; a node without a field has an empty document.
std::u16string UiaModel::document(std::size_t node) const {
  const Field* field = field_of(node);
  return field ? field->editor->text() : std::u16string();
}

// The pointer leads into the stored object, so writing through it changes the caller's range in
// place. It must not be kept past the release of that handle.
UiaModel::Range* UiaModel::range(IUIAutomationTextRange handle) {
  Object* object = find(static_cast<std::uintptr_t>(handle));
  return object && object->kind == Kind::Range ? &object->range : nullptr;
}

// Returns a reference so that the same helper serves for reading an endpoint and for moving it.
std::size_t& UiaModel::endpoint_of(Range& r, TextPatternRangeEndpoint endpoint) {
  return endpoint == TextPatternRangeEndpoint_Start ? r.start : r.end;
}

// Each marker is a new handed-out object and counts as a live reference until it is released.
ComRef<IUnknown> UiaModel::marker() { return ComRef<IUnknown>(static_cast<IUnknown>(hand_out({Kind::Marker}))); }

// Hangs a field below its window's element. Positions count upwards with the field as 1:
// window_position 2 puts the field directly under the window, and 4 puts two panes between them (i
// = 2 and 3). Exposing another field for the same window keeps the earlier nodes, but the window's
// lookups then lead to the newer field.
void UiaModel::expose_field(const DesktopLock&, HWND window, DWORD window_process,
                            std::shared_ptr<apps::TextEditor> editor, UiaFieldSpec spec) {
  if (spec.window_position < 2) util::panic("a field's window element comes after the field in its chain");
  // A spec may place the field and its panes in a process other than the window's; zero means the
  // window's own.
  const DWORD process = spec.process_id ? spec.process_id : window_process;
  std::size_t parent = window_node(window, window_process);
  // The chain is built from the window down: the elements between, then the field.
  for (unsigned i = 2; i < spec.window_position; ++i) {
    nodes_.push_back(Node{.window = window, .process_id = process, .control_type = kUIA_PaneControlTypeId,
                          .parent = parent});
    parent = nodes_.size() - 1;
  }
  nodes_.push_back(Node{.window = window, .process_id = process, .control_type = spec.control_type,
                        .parent = parent, .is_field = true});
  const std::size_t node = nodes_.size() - 1;
  // This has to follow the append, because the node's index is the last part of the id and keeps
  // two fields of one window apart. An id given in the spec is kept as it is.
  if (spec.has_runtime_id && spec.runtime_id.empty())
    spec.runtime_id = {42, static_cast<LONG>(window), static_cast<LONG>(node)};
  // The spec is moved last, after the lines above have read what they need from it.
  fields_[node] = Field{std::move(editor), std::move(spec)};
  window_fields_[window] = node;
}

// Changes only the reported property. focused_element goes by the foreground window and does not
// look at this flag, so a field can be the focused element and yet deny having the focus.
void UiaModel::set_field_focus(const DesktopLock&, HWND window, bool has_keyboard_focus) {
  auto it = window_fields_.find(window);
  if (it == window_fields_.end()) util::panic("the window exposes no field");
  fields_[it->second].spec.has_keyboard_focus = has_keyboard_focus;
}

void UiaModel::set_field_offscreen(const DesktopLock&, HWND window, bool offscreen) {
  auto it = window_fields_.find(window);
  if (it == window_fields_.end()) util::panic("the window exposes no field");
  fields_[it->second].spec.offscreen = offscreen;
}

// Error information still waiting for its thread to take it is counted too.
std::size_t UiaModel::live_references(const DesktopLock&) const { return objects_.size(); }

HRESULT UiaModel::create_automation(const DesktopLock&, ComRef<IUIAutomation>* automation) {
  give(automation, hand_out({Kind::Automation}));
  return kS_OK;
}

HRESULT UiaModel::create_cache_request(const DesktopLock&, IUIAutomation automation,
                                       ComRef<IUIAutomationCacheRequest>* out) {
  Object* a = find(static_cast<std::uintptr_t>(automation));
  if (!a || a->kind != Kind::Automation) return kE_POINTER;
  give(out, hand_out({Kind::CacheRequest}));
  return kS_OK;
}

HRESULT UiaModel::add_property(const DesktopLock&, IUIAutomationCacheRequest request, PROPERTYID property) {
  Object* r = find(static_cast<std::uintptr_t>(request));
  if (!r || r->kind != Kind::CacheRequest) return kE_POINTER;
  r->properties.push_back(property);
  return kS_OK;
}

HRESULT UiaModel::focused_element(const DesktopLock&, IUIAutomation automation, IUIAutomationCacheRequest request,
                                  HWND foreground, DWORD foreground_process, ComRef<IUIAutomationElement>* out) {
  Object* a = find(static_cast<std::uintptr_t>(automation));
  Object* r = find(static_cast<std::uintptr_t>(request));
  if (!a || a->kind != Kind::Automation || !r || r->kind != Kind::CacheRequest) return kE_POINTER;
  // Node 0 is the root, which is reported when there is no foreground window.
  std::size_t node = 0;
  if (foreground) {
    auto it = window_fields_.find(foreground);
    // A window with a field reports the field; any other window reports its own element, which is
    // created if needed.
    node = it != window_fields_.end() ? it->second : window_node(foreground, foreground_process);
  }
  Object element{Kind::Element};
  element.node = node;
  // The element gets its own copy of the list, so a property added to the request later cannot be
  // read from this element.
  element.properties = r->properties;
  give(out, hand_out(std::move(element)));
  return kS_OK;
}

HRESULT UiaModel::element_from_handle(const DesktopLock&, IUIAutomation automation, HWND window, DWORD process,
                                      ComRef<IUIAutomationElement>* out) {
  Object* a = find(static_cast<std::uintptr_t>(automation));
  if (!a || a->kind != Kind::Automation) return kE_POINTER;
  // Refused before window_node runs, so that no node is recorded with a process id of 0.
  if (process == 0) return kUIA_E_ELEMENTNOTAVAILABLE;
  // The property list stays empty, so cached_property refuses every property of an element
  // obtained this way. The element is the window's own, even when the window has a field.
  Object element{Kind::Element};
  element.node = window_node(window, process);
  give(out, hand_out(std::move(element)));
  return kS_OK;
}

HRESULT UiaModel::raw_view_walker(const DesktopLock&, IUIAutomation automation,
                                  ComRef<IUIAutomationTreeWalker>* out) {
  Object* a = find(static_cast<std::uintptr_t>(automation));
  if (!a || a->kind != Kind::Automation) return kE_POINTER;
  give(out, hand_out({Kind::Walker}));
  return kS_OK;
}

// Compares nodes, not handles: two separately fetched references to one window have different
// numbers but are the same element.
HRESULT UiaModel::compare_elements(const DesktopLock&, IUIAutomationElement first, IUIAutomationElement second,
                                   BOOL* same) {
  Object* a = find(static_cast<std::uintptr_t>(first));
  Object* b = find(static_cast<std::uintptr_t>(second));
  if (!a || a->kind != Kind::Element || !b || b->kind != Kind::Element) return kE_POINTER;
  *same = a->node == b->node ? kTRUE : kFALSE;
  return kS_OK;
}

HRESULT UiaModel::parent_element(const DesktopLock&, IUIAutomationTreeWalker walker, IUIAutomationElement element,
                                 ComRef<IUIAutomationElement>* out) {
  Object* w = find(static_cast<std::uintptr_t>(walker));
  Object* e = find(static_cast<std::uintptr_t>(element));
  if (!w || w->kind != Kind::Walker || !e || e->kind != Kind::Element) return kE_POINTER;
  // Success with the out parameter left empty is how a caller walking upwards learns that it has
  // reached the top.
  if (e->node == 0) return kS_OK;  // the root has no parent
  Object parent{Kind::Element};
  // The parent carries no cached properties, even if the child had some. From a field with
  // window_position 3, the first step gives the pane and the second the window.
  parent.node = nodes_[e->node].parent;
  give(out, hand_out(std::move(parent)));
  return kS_OK;
}

HRESULT UiaModel::cached_property(const DesktopLock&, IUIAutomationElement element, PROPERTYID property,
                                  VARIANT* value) {
  Object* e = find(static_cast<std::uintptr_t>(element));
  if (!e || e->kind != Kind::Element) return kE_POINTER;
  // Only what the cache request listed when the element was fetched can be read here.
  if (std::find(e->properties.begin(), e->properties.end(), property) == e->properties.end()) return kE_INVALIDARG;
  clear(value);
  // Another listed property succeeds with an empty value, since the runtime id is the only one
  // answered through the cache.
  if (property != kUIA_RuntimeIdPropertyId) return kS_OK;
  std::vector<LONG> id;
  if (const Field* field = field_of(e->node)) {
    // A field set up without a runtime id also succeeds with an empty value, so callers must look
    // at vt and not only at the result code.
    if (!field->spec.has_runtime_id) return kS_OK;
    id = field->spec.runtime_id;
  } else {
    // Has the same form as the default id of a field; the node index keeps it distinct from the
    // ids of other nodes in the window.
    id = {42, static_cast<LONG>(nodes_[e->node].window), static_cast<LONG>(e->node)};
  }
  Object array{Kind::Array};
  array.values = std::move(id);
  value->vt = kVT_ARRAY | kVT_I4;
  value->parray = ComRef<SAFEARRAY>(static_cast<SAFEARRAY>(hand_out(std::move(array))));
  return kS_OK;
}

// Reads the present state and needs no cache request. Elements that are not fields answer as
// enabled, but not as passwords, focusable, focused or offscreen.
HRESULT UiaModel::property(const DesktopLock&, IUIAutomationElement element, Property property, int* value) {
  Object* e = find(static_cast<std::uintptr_t>(element));
  if (!e || e->kind != Kind::Element) return kE_POINTER;
  const Node& node = nodes_[e->node];
  const Field* field = field_of(e->node);
  switch (property) {
    case Property::ProcessId: *value = static_cast<int>(node.process_id); break;
    case Property::ControlType: *value = node.control_type; break;
    case Property::IsPassword: *value = field && field->spec.password; break;
    case Property::IsEnabled: *value = field ? field->spec.enabled : kTRUE; break;
    case Property::IsKeyboardFocusable: *value = field && field->spec.keyboard_focusable; break;
    case Property::HasKeyboardFocus: *value = field && field->spec.has_keyboard_focus; break;
    case Property::IsOffscreen: *value = field && field->spec.offscreen; break;
  }
  return kS_OK;
}

HRESULT UiaModel::value_pattern(const DesktopLock&, IUIAutomationElement element, PATTERNID pattern,
                                ComRef<IUIAutomationValuePattern>* out) {
  Object* e = find(static_cast<std::uintptr_t>(element));
  if (!e || e->kind != Kind::Element) return kE_POINTER;
  if (pattern != kUIA_ValuePatternId) return kE_NOINTERFACE;
  const Field* field = field_of(e->node);
  // A missing pattern is not an error: the call succeeds and leaves the out parameter empty, so
  // the caller must test it.
  if (!field || !field->spec.value_pattern) return kS_OK;
  Object p{Kind::ValuePattern};
  p.node = e->node;
  give(out, hand_out(std::move(p)));
  return kS_OK;
}

HRESULT UiaModel::text_pattern(const DesktopLock&, IUIAutomationElement element, PATTERNID pattern,
                               ComRef<IUIAutomationTextPattern>* out) {
  Object* e = find(static_cast<std::uintptr_t>(element));
  if (!e || e->kind != Kind::Element) return kE_POINTER;
  if (pattern != kUIA_TextPatternId) return kE_NOINTERFACE;
  const Field* field = field_of(e->node);
  // Patterns are made only for nodes that have a field, and ranges come from text patterns. This
  // is why later calls use field_of on their nodes without a null check.
  if (!field || !field->spec.text_pattern) return kS_OK;
  Object p{Kind::TextPattern};
  p.node = e->node;
  give(out, hand_out(std::move(p)));
  return kS_OK;
}

// Asks the editor itself. The text attribute can be set separately through read_only_attribute, so
// a scenario can make the two answers disagree.
HRESULT UiaModel::value_read_only(const DesktopLock&, IUIAutomationValuePattern pattern, BOOL* read_only) {
  Object* p = find(static_cast<std::uintptr_t>(pattern));
  if (!p || p->kind != Kind::ValuePattern) return kE_POINTER;
  *read_only = field_of(p->node)->editor->read_only() ? kTRUE : kFALSE;
  return kS_OK;
}

HRESULT UiaModel::selection(const DesktopLock&, IUIAutomationTextPattern pattern,
                            ComRef<IUIAutomationTextRangeArray>* out) {
  Object* p = find(static_cast<std::uintptr_t>(pattern));
  if (!p || p->kind != Kind::TextPattern) return kE_POINTER;
  Object array{Kind::RangeArray};
  array.node = p->node;
  // The array keeps the selections of this moment; a later change of selection in the editor does
  // not reach it.
  array.ranges = field_of(p->node)->editor->selections();
  give(out, hand_out(std::move(array)));
  return kS_OK;
}

HRESULT UiaModel::document_range(const DesktopLock&, IUIAutomationTextPattern pattern,
                                 ComRef<IUIAutomationTextRange>* out) {
  Object* p = find(static_cast<std::uintptr_t>(pattern));
  if (!p || p->kind != Kind::TextPattern) return kE_POINTER;
  Object r{Kind::Range};
  // The end is fixed at the present length and does not follow text added later.
  r.range = Range{p->node, 0, document(p->node).size()};
  give(out, hand_out(std::move(r)));
  return kS_OK;
}

HRESULT UiaModel::array_length(const DesktopLock&, IUIAutomationTextRangeArray ranges, int* length) {
  Object* a = find(static_cast<std::uintptr_t>(ranges));
  if (!a || a->kind != Kind::RangeArray) return kE_POINTER;
  *length = static_cast<int>(a->ranges.size());
  return kS_OK;
}

HRESULT UiaModel::array_element(const DesktopLock&, IUIAutomationTextRangeArray ranges, int index,
                                ComRef<IUIAutomationTextRange>* out) {
  Object* a = find(static_cast<std::uintptr_t>(ranges));
  if (!a || a->kind != Kind::RangeArray) return kE_POINTER;
  if (index < 0 || static_cast<std::size_t>(index) >= a->ranges.size()) return kE_INVALIDARG;
  Object r{Kind::Range};
  // The array stores bare offset pairs, so the node is added here. Each call makes a separate
  // range, and moving it leaves the array as it was.
  r.range = Range{a->node, a->ranges[static_cast<std::size_t>(index)].first,
                  a->ranges[static_cast<std::size_t>(index)].second};
  give(out, hand_out(std::move(r)));
  return kS_OK;
}

// The copy has endpoints of its own, so a caller can move one range and keep the other as a
// reference point.
HRESULT UiaModel::clone(const DesktopLock&, IUIAutomationTextRange handle, ComRef<IUIAutomationTextRange>* out) {
  Range* r = range(handle);
  if (!r) return kE_POINTER;
  Object copy{Kind::Range};
  copy.range = *r;
  give(out, hand_out(std::move(copy)));
  return kS_OK;
}

// Compares positions, not text: equal words at different places are different ranges. Ranges of
// two fields simply differ, whereas compare_endpoints refuses them.
HRESULT UiaModel::compare(const DesktopLock&, IUIAutomationTextRange handle, IUIAutomationTextRange other,
                          BOOL* same) {
  Range* a = range(handle);
  Range* b = range(other);
  if (!a || !b) return kE_POINTER;
  *same = a->node == b->node && a->start == b->start && a->end == b->end ? kTRUE : kFALSE;
  return kS_OK;
}

HRESULT UiaModel::compare_endpoints(const DesktopLock&, IUIAutomationTextRange handle,
                                    TextPatternRangeEndpoint endpoint, IUIAutomationTextRange target,
                                    TextPatternRangeEndpoint target_endpoint, int* comparison) {
  Range* a = range(handle);
  Range* b = range(target);
  if (!a || !b) return kE_POINTER;
  // Offsets into two different documents have no common order.
  if (a->node != b->node) return kE_INVALIDARG;
  // For the ranges 3 to 8 and 8 to 10, the End of the first against the Start of the second gives
  // 0: they touch.
  const std::size_t x = endpoint_of(*a, endpoint);
  const std::size_t y = endpoint_of(*b, target_endpoint);
  *comparison = x < y ? -1 : (x > y ? 1 : 0);
  return kS_OK;
}

HRESULT UiaModel::move_endpoint_by_range(const DesktopLock&, IUIAutomationTextRange handle,
                                         TextPatternRangeEndpoint endpoint, IUIAutomationTextRange target,
                                         TextPatternRangeEndpoint target_endpoint) {
  Range* a = range(handle);
  Range* b = range(target);
  if (!a || !b) return kE_POINTER;
  if (a->node != b->node) return kE_INVALIDARG;
  // Both handles may name the same range: moving its End to its own Start collapses it.
  endpoint_of(*a, endpoint) = endpoint_of(*b, target_endpoint);
  // An endpoint moved past the other one takes it along: a range never runs backwards.
  if (a->start > a->end) {
    // In a range 2 to 5, moving Start to 9 gives 9 to 9, and moving End to 1 gives 1 to 1.
    if (endpoint == TextPatternRangeEndpoint_Start) a->end = a->start;
    else a->start = a->end;
  }
  return kS_OK;
}

HRESULT UiaModel::move_endpoint_by_unit(const DesktopLock&, IUIAutomationTextRange handle,
                                        TextPatternRangeEndpoint endpoint, TextUnit unit, int count, int* moved) {
  Range* r = range(handle);
  if (!r) return kE_POINTER;
  if (unit != TextUnit_Character) return kE_INVALIDARG;
  const auto length = static_cast<long long>(document(r->node).size());
  std::size_t& point = endpoint_of(*r, endpoint);
  // The stored offset may lie beyond a text that has shrunk, so the move starts from the nearest
  // valid position and the reported distance stays within the text.
  const long long from = std::min(static_cast<long long>(point), length);
  // The signed 64-bit sum may go below zero before it is clamped. From 3 in a text of 10, a count
  // of -5 ends at 0 and reports -3, and a count of 20 ends at 10 and reports 7.
  const long long to = std::clamp(from + count, 0LL, length);
  point = static_cast<std::size_t>(to);
  // An endpoint that is taken along does not change the reported distance, which covers only the
  // one asked for.
  if (r->start > r->end) {
    if (endpoint == TextPatternRangeEndpoint_Start) r->end = r->start;
    else r->start = r->end;
  }
  *moved = static_cast<int>(to - from);
  return kS_OK;
}

HRESULT UiaModel::expand(const DesktopLock&, IUIAutomationTextRange handle, TextUnit unit) {
  Range* r = range(handle);
  if (!r) return kE_POINTER;
  const std::u16string text = document(r->node);
  // Only the start decides which unit is chosen; the old end is dropped.
  const std::size_t at = std::min(r->start, text.size());
  switch (unit) {
    case TextUnit_Character:
      r->start = at;
      // At the end of the text there is no character left, and the range becomes empty.
      r->end = std::min(at + 1, text.size());
      return kS_OK;
    case TextUnit_Line: {
      // A line runs from after the previous line break to after its own (CR LF counts as one).
      std::size_t begin = at;
      while (begin > 0 && !is_line_break(text[begin - 1])) --begin;
      std::size_t end = begin;
      while (end < text.size() && !is_line_break(text[end])) ++end;
      // In "ab\r\ncd" a start of 1 gives 0 to 4, with both units of the break. A start of 5 gives
      // 4 to 6, since the last line has no break to include.
      if (end < text.size()) end += (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ? 2 : 1;
      r->start = begin;
      r->end = end;
      return kS_OK;
    }
    case TextUnit_Document:
      r->start = 0;
      r->end = text.size();
      return kS_OK;
    default:
      // An unsupported unit leaves the range as it was.
      return kE_INVALIDARG;
  }
}

HRESULT UiaModel::text(const DesktopLock&, IUIAutomationTextRange handle, int max_length, std::u16string* out) {
  Range* r = range(handle);
  if (!r) return kE_POINTER;
  const std::u16string text = document(r->node);
  const std::size_t start = std::min(r->start, text.size());
  // The start was limited to the text size first, because clamp needs its lower bound not to
  // exceed the upper. The limits apply to this read only: the range keeps its stored offsets.
  const std::size_t end = std::clamp(r->end, start, text.size());
  std::size_t count = end - start;
  // A negative max_length means no limit.
  if (max_length >= 0) count = std::min(count, static_cast<std::size_t>(max_length));
  *out = text.substr(start, count);
  // The break is dropped after max_length was applied, so it is the end of the shortened text that
  // counts.
  if (field_of(r->node)->spec.text_drops_final_line_break) {
    std::size_t keep = out->size();
    // CR LF has to be tested before a single break, or only the LF would be removed.
    if (keep >= 2 && (*out)[keep - 2] == u'\r' && (*out)[keep - 1] == u'\n') keep -= 2;
    else if (keep >= 1 && is_line_break((*out)[keep - 1])) keep -= 1;
    // "ab\r\n" becomes "ab", but a text that is nothing except one line break is returned whole.
    if (keep > 0) out->resize(keep);
  }
  return kS_OK;
}

HRESULT UiaModel::attribute(const DesktopLock&, IUIAutomationTextRange handle, TEXTATTRIBUTEID attribute,
                            VARIANT* value) {
  Range* r = range(handle);
  if (!r) return kE_POINTER;
  clear(value);
  const Field* field = field_of(r->node);
  // This stays the answer for attributes other than the read-only one.
  ReadOnlyAttribute answer = ReadOnlyAttribute::NotSupported;
  if (attribute == kUIA_IsReadOnlyAttributeId && field) answer = field->spec.read_only_attribute;
  switch (answer) {
    case ReadOnlyAttribute::FollowsEditor:
      value->vt = kVT_BOOL;
      value->boolVal = field->editor->read_only() ? kVARIANT_TRUE : kVARIANT_FALSE;
      break;
    case ReadOnlyAttribute::False:
    case ReadOnlyAttribute::True:
      value->vt = kVT_BOOL;
      value->boolVal = answer == ReadOnlyAttribute::True ? kVARIANT_TRUE : kVARIANT_FALSE;
      break;
    case ReadOnlyAttribute::Mixed:
    case ReadOnlyAttribute::NotSupported:
      value->vt = kVT_UNKNOWN;
      // Mixed and unsupported values look alike here: both arrive as an object reference that the
      // caller must release, not as a boolean.
      value->punkVal = marker();
      break;
  }
  return kS_OK;
}

UINT UiaModel::array_dimensions(const DesktopLock&, SAFEARRAY array) {
  Object* a = find(static_cast<std::uintptr_t>(array));
  return a && a->kind == Kind::Array ? 1 : 0;
}

HRESULT UiaModel::array_bound(const DesktopLock&, SAFEARRAY array, UINT dimension, bool upper, LONG* bound) {
  Object* a = find(static_cast<std::uintptr_t>(array));
  if (!a || a->kind != Kind::Array) return kE_INVALIDARG;
  // Dimensions are counted from 1, while the indexes within one start at 0.
  if (dimension != 1) return kDISP_E_BADINDEX;
  *bound = upper ? static_cast<LONG>(a->values.size()) - 1 : 0;
  return kS_OK;
}

HRESULT UiaModel::array_value(const DesktopLock&, SAFEARRAY array, LONG index, LONG* value) {
  Object* a = find(static_cast<std::uintptr_t>(array));
  if (!a || a->kind != Kind::Array) return kE_INVALIDARG;
  if (index < 0 || static_cast<std::size_t>(index) >= a->values.size()) return kDISP_E_BADINDEX;
  *value = a->values[static_cast<std::size_t>(index)];
  return kS_OK;
}

void UiaModel::leave_error_info(const DesktopLock&, DWORD thread) {
  // The thread keeps only its latest error information; the one it replaces is released.
  if (auto it = error_info_.find(thread); it != error_info_.end()) objects_.erase(it->second);
  // The map holds this reference until take_error_info passes it on or newer information replaces
  // it.
  error_info_[thread] = hand_out({Kind::ErrorInfo});
}

HRESULT UiaModel::take_error_info(const DesktopLock&, DWORD thread, ComRef<IErrorInfo>* out) {
  auto it = error_info_.find(thread);
  if (it == error_info_.end()) return kS_FALSE;
  // Ownership moves to the caller: the entry goes, but the object stays in objects_ for the caller
  // to release. If the entry stayed, the next leave_error_info would erase an object the caller
  // still holds.
  give(out, it->second);
  error_info_.erase(it);
  return kS_OK;
}

// An object has a single reference, so one release destroys it and the remaining count is 0. A
// second release of the same number panics. Nodes are not touched, so a window or field can be
// fetched again.
ULONG UiaModel::release(const DesktopLock&, std::uintptr_t object) {
  if (objects_.erase(object) == 0) util::panic("released a UI Automation object that is not held");
  return 0;
}

}  // namespace ruva::win32::sim
