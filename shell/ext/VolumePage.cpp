// The root's volume page: its dialog, how it is filled and how the
// swatches and the pie are drawn.
#include "VolumePage.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "IconOverlay.h"
#include "ShellUtils.h"

using tvcom::ComPtr;
using tvshell::ScopedPropVariant;

namespace {

// clang-format off
// The flags row's label and value keys (no description: the template's
// label stays).
constexpr PROPERTYKEY kFlagsLabelKey = {{0x5DA84765, 0xE3FF, 0x4278, {0x86, 0xB0, 0xA2, 0x79, 0x67, 0xFB, 0xDD, 0x03}}, 100};
constexpr PROPERTYKEY kFlagsValueKey = {{0xDC54FD2E, 0x189D, 0x4871, {0xAA, 0x01, 0x08, 0xC2, 0xF5, 0x7A, 0x4A, 0xBC}}, 100};
// clang-format on

struct LabelRow {
    int control;
    PROPERTYKEY key;
};
const LabelRow kLabels[] = {
    {32320, PKEY_ItemNameDisplay}, {32322, PKEY_ItemTypeText}, {32323, PKEY_Volume_FileSystem}, {32333, kFlagsLabelKey},
    {32324, PKEY_UsedSpace},       {32325, PKEY_FreeSpace},    {32326, PKEY_Capacity},
};

// The value valueRows in reading order; the used space reads two keys into one.
struct ValueSlot {
    int control;
    std::vector<PROPERTYKEY> keys;
};
const std::vector<ValueSlot>& valueSlots() {
    static const std::vector<ValueSlot> valueRows = {
        {32321, {PKEY_ItemNameDisplay}}, {32330, {PKEY_ItemTypeText}},         {32331, {PKEY_Volume_FileSystem}},
        {32334, {kFlagsValueKey}},       {32327, {PKEY_UsedSpace, PKEY_Size}}, {32328, {PKEY_FreeSpace}},
        {32329, {PKEY_Capacity}},
    };
    return valueRows;
}
constexpr size_t kUsedSlot = 4;
constexpr size_t kFreeSlot = 5;
constexpr size_t kCapacitySlot = 6;

constexpr float kFullCircle = 360.0f;
constexpr float kDegreesPerPercent = kFullCircle / 100.0f;
constexpr unsigned kAllUsed = 100;

uint64_t unsignedValue(const PROPVARIANT& v) {
    switch (v.vt) {
    case VT_I4: return static_cast<uint64_t>(static_cast<uint32_t>(v.lVal));
    case VT_UI4: return v.ulVal;
    case VT_I8: return static_cast<uint64_t>(v.hVal);
    default: return 0;
    }
}

// Replaces slot with a copy of value when value holds something.
void takeIfSet(PROPVARIANT* slot, const PROPVARIANT& value) {
    if (value.vt == VT_EMPTY) return;
    PropVariantClear(slot);
    PropVariantCopy(slot, &value);
}

}  // namespace

CNseFileRootPropertyPage::CNseFileRootPropertyPage() {
    registerTemplate();
    m_templateId = kTemplateId;
    m_title = Didez::loadStringResource(kTitleString);
    if (m_title.empty()) m_title = Didez::loadStringResource(kFallbackTitleString);
    // The volume page is the one the sheet opens on.
    m_result = 1;
}

void CNseFileRootPropertyPage::registerTemplate() {
    static std::once_flag once;
    std::call_once(once, [] {
        using tvui::ControlKind;
        tvui::DialogTemplate t;
        t.caption = u"Volume";
        t.cx = 226;
        t.cy = 203;
        t.controls = {
            {32320, ControlKind::Static, u"Name:", 7, 10, 60, 8},
            {32321, ControlKind::ReadOnlyEdit, u"", 70, 8, 149, 12},
            {32322, ControlKind::Static, u"Type:", 7, 30, 60, 8},
            {32330, ControlKind::Static, u"", 70, 30, 149, 8},
            {32323, ControlKind::Static, u"File system:", 7, 44, 60, 8},
            {32331, ControlKind::Static, u"", 70, 44, 149, 8},
            {32333, ControlKind::Static, u"Flags:", 7, 58, 60, 8},
            {32334, ControlKind::Static, u"", 70, 58, 149, 8},
            {kUsedSwatch, ControlKind::OwnerDraw, u"", 7, 76, 10, 10},
            {32324, ControlKind::Static, u"Used space:", 21, 77, 55, 8},
            {32327, ControlKind::Static, u"", 80, 77, 139, 8},
            {kFreeSwatch, ControlKind::OwnerDraw, u"", 7, 92, 10, 10},
            {32325, ControlKind::Static, u"Free space:", 21, 93, 55, 8},
            {32328, ControlKind::Static, u"", 80, 93, 139, 8},
            {32326, ControlKind::Static, u"Capacity:", 21, 111, 55, 8},
            {32329, ControlKind::Static, u"", 80, 111, 139, 8},
            {kChart, ControlKind::OwnerDraw, u"", 33, 130, 160, 57},
        };
        tvui::registerDialogTemplate(Didez::extensionInstance(), kTemplateId, t);
    });
}

bool CNseFileRootPropertyPage::ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM lparam, LRESULT& result, DWORD) {
    switch (message) {
    case WM_INITDIALOG:
        fill();
        result = 0;
        return true;
    case WM_DRAWITEM:
        if (lparam) draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
        result = 0;
        return true;
    default: return false;
    }
}

void CNseFileRootPropertyPage::fill() {
    // The page is made only for a selection with an item.
    CNseItem* item = m_items && !m_items->empty() ? m_items->front().get() : nullptr;
    ComPtr<IShellItem> shellItem;
    if (m_shellItems && FAILED(m_shellItems->GetItemAt(0, shellItem.put()))) shellItem.reset();
    ComPtr<IPropertyStore> store;
    if (shellItem && FAILED(shellItem->BindToHandler(nullptr, BHID_PropertyStore, IID_IPropertyStore, store.putVoid())))
        store.reset();

    for (const LabelRow& row : kLabels) SetLabelFromProperty(row.control, row.key, u"", u":");

    const std::vector<ValueSlot>& valueRows = valueSlots();
    std::vector<ScopedPropVariant> values(valueRows.size());
    for (size_t i = 0; i < valueRows.size(); ++i) {
        for (const PROPERTYKEY& key : valueRows[i].keys) {
            ScopedPropVariant v;
            if (item && SUCCEEDED(item->GetProperty(key, &v.v))) takeIfSet(&values[i].v, v.v);
        }
    }
    if (store) {
        for (size_t i = 0; i < valueRows.size(); ++i) {
            for (const PROPERTYKEY& key : valueRows[i].keys) {
                ScopedPropVariant v;
                if (SUCCEEDED(store->GetValue(key, &v.v))) takeIfSet(&values[i].v, v.v);
            }
        }
    }

    if (values[kCapacitySlot].v.vt == VT_EMPTY) {
        // The free space of the drive the item's path starts at: paths here
        // name no drive root, so there is none to ask and it is 0.
        const uint64_t free = 0;
        const uint64_t used = unsignedValue(values[kUsedSlot].v);
        PropVariantClear(&values[kFreeSlot].v);
        InitPropVariantFromInt64(static_cast<LONGLONG>(free), &values[kFreeSlot].v);
        PropVariantClear(&values[kCapacitySlot].v);
        InitPropVariantFromInt64(static_cast<LONGLONG>(free + used), &values[kCapacitySlot].v);
    }

    for (size_t i = 0; i < valueRows.size(); ++i)
        for (const PROPERTYKEY& key : valueRows[i].keys) SetValueText(valueRows[i].control, key, values[i].v);

    const uint64_t capacity = unsignedValue(values[kCapacitySlot].v);
    if (capacity != 0) {
        const double used = static_cast<double>(unsignedValue(values[kUsedSlot].v));
        const double share = used / static_cast<double>(capacity) * 100.0;
        m_usedPercent = share >= kAllUsed ? kAllUsed : static_cast<unsigned>(share);
    }
}

void CNseFileRootPropertyPage::draw(const DRAWITEMSTRUCT& item) {
    if (item.CtlID == static_cast<UINT>(kUsedSwatch) || item.CtlID == static_cast<UINT>(kFreeSwatch)) {
        SetBkColor(item.hDC, item.CtlID == static_cast<UINT>(kUsedSwatch) ? kUsedColor : kFreeColor);
        ExtTextOutW(item.hDC, 0, 0, ETO_OPAQUE, &item.rcItem, u"", 0, nullptr);
        return;
    }
    if (item.CtlID != static_cast<UINT>(kChart)) return;
    const int x = (item.rcItem.right - item.rcItem.left) / 2;
    const int y = (item.rcItem.bottom - item.rcItem.top) / 2;
    const DWORD radius = static_cast<DWORD>(std::min(x, y));
    const float usedSweep = static_cast<float>(m_usedPercent) * kDegreesPerPercent;
    drawSector(item.hDC, x, y, radius, 0.0f, usedSweep, kUsedColor);
    drawSector(item.hDC, x, y, radius, usedSweep, kFullCircle - usedSweep, kFreeColor);
}

void CNseFileRootPropertyPage::drawSector(HDC dc, int x, int y, DWORD radius, float start, float sweep,
                                          COLORREF color) {
    if (m_pieRecorder) m_pieRecorder(NsePieSector{start, sweep, color});
    HBRUSH brush = CreateSolidBrush(color);
    HGDIOBJ old = SelectObject(dc, brush);
    BeginPath(dc);
    MoveToEx(dc, x, y, nullptr);
    AngleArc(dc, x, y, radius, start, sweep);
    LineTo(dc, x, y);
    EndPath(dc);
    StrokeAndFillPath(dc);
    SelectObject(dc, old);
    DeleteObject(brush);
}
