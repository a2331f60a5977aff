// UI Automation as the insertion context reads it: the automation object, the focused field of
// the foreground window with its cached runtime id, and text ranges over the field's text.
#include <string>
#include <thread>

#include "com_rig.hpp"
#include "conformance.hpp"
#include "uia_rig.hpp"

namespace ruva::conformance {
namespace {

using UiaConformance = ConformanceTest;
using win32::ComRef;

// Runs `body` with an automation object on a thread of its own inside the multithreaded
// apartment, as the insertion context does; every object is released before the thread leaves.
template <class Body>
void with_automation(win32::Api& os, Body body) {
  std::thread([&] {
    ASSERT_EQ(os.CoInitializeEx(nullptr, win32::kCOINIT_MULTITHREADED), win32::kS_OK);
    {
      ComRef<win32::IUIAutomation> automation;
      HRESULT hr = os.CoCreateInstance_CUIAutomation(win32::kCLSCTX_INPROC_SERVER, &automation);
      EXPECT_DOCUMENTED(hr == win32::kS_OK && automation, "uia.cuiautomation_created");
      if (automation) body(automation.get());
    }
    os.CoUninitialize();
  }).join();
}

// CoCreateInstance answers CO_E_NOTINITIALIZED on a thread that has not initialized COM, unless
// the process has an MTA, which such a thread then belongs to implicitly (CoGetApartmentType's
// APTTYPEQUALIFIER_IMPLICIT_MTA); the CUIAutomation object is created in process
// (CLSCTX_INPROC_SERVER) once it has.
TEST_F(UiaConformance, TheAutomationObjectNeedsAnApartment) {
  const bool implicit_mta = process_has_mta();
  std::thread([&] {
    ComRef<win32::IUIAutomation> none;
    HRESULT hr = os().CoCreateInstance_CUIAutomation(win32::kCLSCTX_INPROC_SERVER, &none);
    if (implicit_mta) {
      EXPECT_NE(hr, win32::kCO_E_NOTINITIALIZED);
    } else {
      EXPECT_EQ(hr, win32::kCO_E_NOTINITIALIZED);
      EXPECT_FALSE(none);
    }
  }).join();
  with_automation(os(), [](win32::IUIAutomation) {});
}

// GetFocusedElementBuildCache: "the UI Automation element that has the input focus", with the
// request's properties cached; UIA_RuntimeIdPropertyId is "an array of integers" (VT_I4 | VT_ARRAY,
// one dimension). UIA_IsReadOnlyAttributeId is a VT_BOOL for a field that answers it.
TEST_F(UiaConformance, TheFocusedElementIsTheForegroundField) {
  SIMWIN_ONLY_UNDER_WINE("Wine registers no CUIAutomation class");
  HWND window = uia_rig::focused_field(u"hello world", 6, 11);
  ASSERT_NE(window, 0u);
  with_automation(os(), [&](win32::IUIAutomation automation) {
    ComRef<win32::IUIAutomationCacheRequest> request;
    ASSERT_EQ(os().IUIAutomation_CreateCacheRequest(automation, &request), win32::kS_OK);
    ASSERT_EQ(os().IUIAutomationCacheRequest_AddProperty(request.get(), win32::kUIA_RuntimeIdPropertyId), win32::kS_OK);
    ComRef<win32::IUIAutomationElement> focused;
    ASSERT_EQ(os().IUIAutomation_GetFocusedElementBuildCache(automation, request.get(), &focused), win32::kS_OK);
    ASSERT_TRUE(focused);
    win32::CONTROLTYPEID type = 0;
    ASSERT_EQ(os().IUIAutomationElement_get_CurrentControlType(focused.get(), &type), win32::kS_OK);
    EXPECT_TRUE(type == win32::kUIA_EditControlTypeId || type == win32::kUIA_DocumentControlTypeId) << type;
    BOOL has_focus = 0;
    ASSERT_EQ(os().IUIAutomationElement_get_CurrentHasKeyboardFocus(focused.get(), &has_focus), win32::kS_OK);
    EXPECT_TRUE(has_focus);

    win32::VARIANT id;
    ASSERT_EQ(os().IUIAutomationElement_GetCachedPropertyValue(focused.get(), win32::kUIA_RuntimeIdPropertyId, &id),
              win32::kS_OK);
    ASSERT_EQ(id.vt, win32::kVT_ARRAY | win32::kVT_I4);
    EXPECT_EQ(os().SafeArrayGetDim(id.parray.get()), 1u);
    LONG lower = -1, upper = -1, first = 0;
    ASSERT_EQ(os().SafeArrayGetLBound(id.parray.get(), 1, &lower), win32::kS_OK);
    ASSERT_EQ(os().SafeArrayGetUBound(id.parray.get(), 1, &upper), win32::kS_OK);
    EXPECT_LE(lower, upper);
    EXPECT_EQ(os().SafeArrayGetElement(id.parray.get(), lower, &first), win32::kS_OK);
    EXPECT_EQ(os().SafeArrayGetElement(id.parray.get(), upper + 1, &first), win32::kDISP_E_BADINDEX);

    // The field belongs to the foreground window: walking up the raw view reaches its element.
    ComRef<win32::IUIAutomationElement> window_element;
    ASSERT_EQ(os().IUIAutomation_ElementFromHandle(automation, window, &window_element), win32::kS_OK);
    ComRef<win32::IUIAutomationTreeWalker> walker;
    ASSERT_EQ(os().IUIAutomation_get_RawViewWalker(automation, &walker), win32::kS_OK);
    ComRef<win32::IUIAutomationElement> at;
    ASSERT_EQ(os().IUIAutomationTreeWalker_GetParentElement(walker.get(), focused.get(), &at), win32::kS_OK);
    BOOL reached = 0;
    for (int depth = 0; at && !reached && depth < 16; ++depth) {
      ASSERT_EQ(os().IUIAutomation_CompareElements(automation, at.get(), window_element.get(), &reached), win32::kS_OK);
      if (reached) break;
      ComRef<win32::IUIAutomationElement> parent;
      ASSERT_EQ(os().IUIAutomationTreeWalker_GetParentElement(walker.get(), at.get(), &parent), win32::kS_OK);
      at = std::move(parent);
    }
    EXPECT_TRUE(reached);

    ComRef<win32::IUIAutomationTextPattern> text;
    ASSERT_EQ(os().IUIAutomationElement_GetCurrentPatternAs(focused.get(), win32::kUIA_TextPatternId, &text),
              win32::kS_OK);
    ASSERT_TRUE(text);
    ComRef<win32::IUIAutomationTextRange> document;
    ASSERT_EQ(os().IUIAutomationTextPattern_get_DocumentRange(text.get(), &document), win32::kS_OK);
    win32::VARIANT read_only;
    ASSERT_EQ(
        os().IUIAutomationTextRange_GetAttributeValue(document.get(), win32::kUIA_IsReadOnlyAttributeId, &read_only),
        win32::kS_OK);
    BOOL is_read_only = 1;
    EXPECT_EQ(read_only.vt, win32::kVT_BOOL);
    EXPECT_EQ(win32::VariantToBoolean(read_only, &is_read_only), win32::kS_OK);
    EXPECT_FALSE(is_read_only);
  });
  uia_rig::close_field(window);
}

// IUIAutomationTextRange: GetSelection answers the selected span; MoveEndpointByUnit moves by
// TextUnit_Character and reports in pMoved how far it went, stopping at the document's ends;
// GetText(maxLength) "returns the plain text of the text range, possibly truncated at a specified
// maximum length", -1 meaning no limit.
TEST_F(UiaConformance, RangesMoveByCharactersWithinTheDocument) {
  SIMWIN_ONLY_UNDER_WINE("Wine registers no CUIAutomation class");
  HWND window = uia_rig::focused_field(u"hello world", 6, 11);
  ASSERT_NE(window, 0u);
  with_automation(os(), [&](win32::IUIAutomation automation) {
    ComRef<win32::IUIAutomationCacheRequest> request;
    ASSERT_EQ(os().IUIAutomation_CreateCacheRequest(automation, &request), win32::kS_OK);
    ComRef<win32::IUIAutomationElement> focused;
    ASSERT_EQ(os().IUIAutomation_GetFocusedElementBuildCache(automation, request.get(), &focused), win32::kS_OK);
    ASSERT_TRUE(focused);
    ComRef<win32::IUIAutomationTextPattern> text;
    ASSERT_EQ(os().IUIAutomationElement_GetCurrentPatternAs(focused.get(), win32::kUIA_TextPatternId, &text),
              win32::kS_OK);
    ASSERT_TRUE(text);
    ComRef<win32::IUIAutomationTextRangeArray> selection;
    ASSERT_EQ(os().IUIAutomationTextPattern_GetSelection(text.get(), &selection), win32::kS_OK);
    int length = 0;
    ASSERT_EQ(os().IUIAutomationTextRangeArray_get_Length(selection.get(), &length), win32::kS_OK);
    ASSERT_EQ(length, 1);
    ComRef<win32::IUIAutomationTextRange> selected;
    ASSERT_EQ(os().IUIAutomationTextRangeArray_GetElement(selection.get(), 0, &selected), win32::kS_OK);
    std::u16string got;
    ASSERT_EQ(os().IUIAutomationTextRange_GetText(selected.get(), -1, &got), win32::kS_OK);
    EXPECT_EQ(got, u"world");

    ComRef<win32::IUIAutomationTextRange> before;
    ASSERT_EQ(os().IUIAutomationTextRange_Clone(selected.get(), &before), win32::kS_OK);
    struct Move {
      win32::TextPatternRangeEndpoint endpoint;
      int count;
      int moved;
      const char16_t* text;
    } moves[] = {
        {win32::TextPatternRangeEndpoint_Start, -2, -2, u"o world"},
        {win32::TextPatternRangeEndpoint_Start, -100, -4, u"hello world"},  // stops at the start
        {win32::TextPatternRangeEndpoint_End, 100, 0, u"hello world"},      // already at the end
        {win32::TextPatternRangeEndpoint_End, -6, -6, u"hello"},
    };
    for (const Move& m : moves) {
      int moved = 99;
      ASSERT_EQ(os().IUIAutomationTextRange_MoveEndpointByUnit(before.get(), m.endpoint, win32::TextUnit_Character,
                                                               m.count, &moved),
                win32::kS_OK);
      EXPECT_EQ(moved, m.moved) << m.count;
      ASSERT_EQ(os().IUIAutomationTextRange_GetText(before.get(), -1, &got), win32::kS_OK);
      EXPECT_EQ(got, m.text) << m.count;
    }
    ASSERT_EQ(os().IUIAutomationTextRange_GetText(before.get(), 3, &got), win32::kS_OK);
    EXPECT_EQ(got, u"hel");
    int order = 0;
    ASSERT_EQ(
        os().IUIAutomationTextRange_CompareEndpoints(before.get(), win32::TextPatternRangeEndpoint_End, selected.get(),
                                                     win32::TextPatternRangeEndpoint_Start, &order),
        win32::kS_OK);
    EXPECT_LT(order, 0);  // "hello" ends before "world" starts
  });
  uia_rig::close_field(window);
}

}  // namespace
}  // namespace ruva::conformance
