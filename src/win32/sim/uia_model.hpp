#pragma once
// SimWin's UI Automation: an element tree over the desktop's windows, with text fields that
// simulated applications expose (an editor's Edit or Document element, a browser's document in
// its renderer process, a password box), and every object handed out counted until released.
// Text ranges are UTF-16 offsets into the field's own text, read afresh on every call, so an
// edit, a moved selection or a read-only switch shows at once.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "win32/sim/desktop_lock.hpp"
#include "win32/uia.hpp"

namespace ruva::win32::sim {

namespace apps {
class TextEditor;
}

// What the field's text answers for UIA_IsReadOnlyAttributeId.
enum class ReadOnlyAttribute {
  FollowsEditor,  // the editor's read-only flag, as VT_BOOL
  False,
  True,
  Mixed,          // the reserved mixed-attribute marker
  NotSupported,   // the reserved not-supported marker
};

struct UiaFieldSpec {
  CONTROLTYPEID control_type = kUIA_EditControlTypeId;
  bool value_pattern = true;
  bool text_pattern = true;
  bool password = false;
  bool enabled = true;
  bool keyboard_focusable = true;
  bool has_keyboard_focus = true;
  bool offscreen = false;
  ReadOnlyAttribute read_only_attribute = ReadOnlyAttribute::FollowsEditor;
  bool has_runtime_id = true;
  std::vector<LONG> runtime_id;  // empty: one made up from the window and the element
  DWORD process_id = 0;          // 0: the window's process
  // Where the window's own element is in the field's raw-view ancestor chain, the field itself
  // being the first; the elements between belong to the field's process.
  unsigned window_position = 2;
  // GetText leaves out a line break that ends a range with other text in it, as providers that
  // keep paragraph marks to themselves do.
  bool text_drops_final_line_break = false;
};

// A browser window with a document field in its renderer process.
struct BrowserSpec {
  std::u16string text;
  std::size_t selection_start = 0;  // equal ends: a caret
  std::size_t selection_end = 0;
  DWORD process_id = 7100;  // the browser's, which owns the window
  DWORD renderer_process_id = 7200;
  unsigned window_position = 6;  // as in UiaFieldSpec
};

class UiaModel {
 public:
  // A text range: UTF-16 offsets into a field's text.
  struct Range {
    std::size_t node = 0;
    std::size_t start = 0;
    std::size_t end = 0;
  };
  // An object handed out: one reference.
  struct Object {
    enum class Kind { Automation, CacheRequest, Element, Walker, ValuePattern, TextPattern, Range, RangeArray,
                      Marker, Array, ErrorInfo };
    Kind kind;
    std::size_t node = 0;                                     // elements, patterns and ranges
    std::vector<PROPERTYID> properties;                       // a cache request's, or an element's cached ones
    Range range;                                              // Range
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // RangeArray
    std::vector<LONG> values;                                 // Array
  };

  // The field a window's focus is in; it replaces the window's earlier one.
  void expose_field(const DesktopLock&, HWND window, DWORD window_process, std::shared_ptr<apps::TextEditor> editor,
                    UiaFieldSpec spec);
  // The provider's own answers change (focus lost, scrolled out of view).
  void set_field_focus(const DesktopLock&, HWND window, bool has_keyboard_focus);
  void set_field_offscreen(const DesktopLock&, HWND window, bool offscreen);
  // Objects handed out and not released, error information left on threads included.
  std::size_t live_references(const DesktopLock&) const;

  // The calls: `thread` is the caller's. A failed call leaves error information on the thread.
  HRESULT create_automation(const DesktopLock&, ComRef<IUIAutomation>* automation);
  HRESULT create_cache_request(const DesktopLock&, IUIAutomation automation, ComRef<IUIAutomationCacheRequest>* out);
  HRESULT add_property(const DesktopLock&, IUIAutomationCacheRequest request, PROPERTYID property);
  HRESULT focused_element(const DesktopLock&, IUIAutomation automation, IUIAutomationCacheRequest request,
                          HWND foreground, DWORD foreground_process, ComRef<IUIAutomationElement>* out);
  HRESULT element_from_handle(const DesktopLock&, IUIAutomation automation, HWND window, DWORD process,
                              ComRef<IUIAutomationElement>* out);
  HRESULT raw_view_walker(const DesktopLock&, IUIAutomation automation, ComRef<IUIAutomationTreeWalker>* out);
  HRESULT compare_elements(const DesktopLock&, IUIAutomationElement first, IUIAutomationElement second, BOOL* same);
  HRESULT parent_element(const DesktopLock&, IUIAutomationTreeWalker walker, IUIAutomationElement element,
                         ComRef<IUIAutomationElement>* out);
  HRESULT cached_property(const DesktopLock&, IUIAutomationElement element, PROPERTYID property, VARIANT* value);

  enum class Property { ProcessId, ControlType, IsPassword, IsEnabled, IsKeyboardFocusable, HasKeyboardFocus,
                        IsOffscreen };
  HRESULT property(const DesktopLock&, IUIAutomationElement element, Property property, int* value);
  HRESULT value_pattern(const DesktopLock&, IUIAutomationElement element, PATTERNID pattern,
                        ComRef<IUIAutomationValuePattern>* out);
  HRESULT text_pattern(const DesktopLock&, IUIAutomationElement element, PATTERNID pattern,
                       ComRef<IUIAutomationTextPattern>* out);
  HRESULT value_read_only(const DesktopLock&, IUIAutomationValuePattern pattern, BOOL* read_only);
  HRESULT selection(const DesktopLock&, IUIAutomationTextPattern pattern, ComRef<IUIAutomationTextRangeArray>* out);
  HRESULT document_range(const DesktopLock&, IUIAutomationTextPattern pattern, ComRef<IUIAutomationTextRange>* out);
  HRESULT array_length(const DesktopLock&, IUIAutomationTextRangeArray ranges, int* length);
  HRESULT array_element(const DesktopLock&, IUIAutomationTextRangeArray ranges, int index,
                        ComRef<IUIAutomationTextRange>* out);
  HRESULT clone(const DesktopLock&, IUIAutomationTextRange range, ComRef<IUIAutomationTextRange>* out);
  HRESULT compare(const DesktopLock&, IUIAutomationTextRange range, IUIAutomationTextRange other, BOOL* same);
  HRESULT compare_endpoints(const DesktopLock&, IUIAutomationTextRange range, TextPatternRangeEndpoint endpoint,
                            IUIAutomationTextRange target, TextPatternRangeEndpoint target_endpoint, int* comparison);
  HRESULT move_endpoint_by_range(const DesktopLock&, IUIAutomationTextRange range, TextPatternRangeEndpoint endpoint,
                                 IUIAutomationTextRange target, TextPatternRangeEndpoint target_endpoint);
  HRESULT move_endpoint_by_unit(const DesktopLock&, IUIAutomationTextRange range, TextPatternRangeEndpoint endpoint,
                                TextUnit unit, int count, int* moved);
  HRESULT expand(const DesktopLock&, IUIAutomationTextRange range, TextUnit unit);
  HRESULT text(const DesktopLock&, IUIAutomationTextRange range, int max_length, std::u16string* text);
  HRESULT attribute(const DesktopLock&, IUIAutomationTextRange range, TEXTATTRIBUTEID attribute, VARIANT* value);

  UINT array_dimensions(const DesktopLock&, SAFEARRAY array);
  HRESULT array_bound(const DesktopLock&, SAFEARRAY array, UINT dimension, bool upper, LONG* bound);
  HRESULT array_value(const DesktopLock&, SAFEARRAY array, LONG index, LONG* value);

  void leave_error_info(const DesktopLock&, DWORD thread);
  HRESULT take_error_info(const DesktopLock&, DWORD thread, ComRef<IErrorInfo>* out);
  ULONG release(const DesktopLock&, std::uintptr_t object);

 private:
  struct Node {
    HWND window = 0;
    DWORD process_id = 0;
    CONTROLTYPEID control_type = kUIA_PaneControlTypeId;
    std::size_t parent = 0;  // the root's is itself
    bool is_field = false;
  };
  struct Field {
    std::shared_ptr<apps::TextEditor> editor;
    UiaFieldSpec spec;
  };
  std::uintptr_t hand_out(Object object);
  Object* find(std::uintptr_t handle);
  std::size_t window_node(HWND window, DWORD process);
  const Field* field_of(std::size_t node) const;
  Field* field_of(std::size_t node);
  std::u16string document(std::size_t node) const;
  Range* range(IUIAutomationTextRange handle);
  std::size_t& endpoint_of(Range& range, TextPatternRangeEndpoint endpoint);
  ComRef<IUnknown> marker();

  std::vector<Node> nodes_{Node{}};  // 0: the desktop's root element
  std::map<HWND, std::size_t> window_nodes_;
  std::map<std::size_t, Field> fields_;        // by the field's node
  std::map<HWND, std::size_t> window_fields_;  // the field each window's focus is in
  std::map<std::uintptr_t, std::unique_ptr<Object>> objects_;
  std::map<DWORD, std::uintptr_t> error_info_;  // per thread, left by its last failed call
  std::uintptr_t next_handle_ = 0x10000;
};

}  // namespace ruva::win32::sim
