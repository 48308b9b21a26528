// The namespace root's volume page (CNseFileRootPropertyPage): a drive-like
// page of the root's name, type, file system, flags, used and free space
// and capacity, with a pie chart of used against free space.
//
// The values come from the root item's properties, overridden by the first
// selected shell item's property store when it has one. Without a capacity
// the free space is asked of the drive the item's file-system path names;
// a path that names no drive root (every path of this system) gives free
// space 0, so the capacity is the used space.
//
// The pie goes through a recorder seam: each sector drawn (start and sweep
// in degrees, colour) is told to the recorder before it is painted.
//
// Thread rule: the property sheet's thread, as its base.
#pragma once

#include <functional>

#include "PropertySheet.h"
#include "ui_window_qt.h"

// One sector of the pie as drawn.
struct NsePieSector {
    float start;
    float sweep;
    COLORREF color;
};
using NsePieRecorder = std::function<void(const NsePieSector&)>;

class CNseFileRootPropertyPage : public CNsePropertyPage {
public:
    static constexpr UINT kTemplateId = 32400;
    static constexpr UINT kTitleString = 206;
    static constexpr UINT kFallbackTitleString = 32416;
    // The owner-drawn controls: the two swatches and the chart.
    static constexpr int kUsedSwatch = 32351;
    static constexpr int kFreeSwatch = 32352;
    static constexpr int kChart = 32332;
    // Used space in blue, free space in magenta.
    static constexpr COLORREF kUsedColor = 0xFF0000;
    static constexpr COLORREF kFreeColor = 0xFF00FF;

    CNseFileRootPropertyPage();

    bool ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result,
                              DWORD mapId) override;

    // 0 to 100; set once the page is filled.
    unsigned usedPercent() const { return m_usedPercent; }
    void setPieRecorder(NsePieRecorder recorder) { m_pieRecorder = std::move(recorder); }

    // Registers dialog 32400 under the extension's instance (once).
    static void registerTemplate();

private:
    void fill();
    void draw(const DRAWITEMSTRUCT& item);
    void drawSector(HDC dc, int x, int y, DWORD radius, float start, float sweep, COLORREF color);

    unsigned m_usedPercent = 0;
    NsePieRecorder m_pieRecorder;
};
