// The namespace's property sheet handler (CPropSheetExt) and the base of the
// pages it shows (CNsePropertyPage).
//
// The file manager makes the handler for a selection, initialises it with
// the selection's data object and asks it for its pages. The handler finds
// the namespace item behind each selected shell item (through the item's
// framework folder, or, for the namespace root shown by an ordinary folder,
// through a new root folder) and asks the first item for its page. A page is
// a dialog template, a title and a message map; CreatePage turns it into a
// property sheet page whose callback keeps the handler alive while the sheet
// holds the page, so the page and the items it reads outlive every message.
//
// Thread rule: apartment model; Initialize, AddPages, the dialog procedure
// and the page callback all run on the property sheet's thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "NseItem.h"
#include "com_object.h"
#include "shell_nsapi.h"
#include "ui_window.h"

class CPropSheetExt;

class CNsePropertyPage {
public:
    CNsePropertyPage() = default;
    virtual ~CNsePropertyPage() = default;
    CNsePropertyPage(const CNsePropertyPage&) = delete;
    CNsePropertyPage& operator=(const CNsePropertyPage&) = delete;

    // The page's message map: true when it handled the message, with its
    // answer in result. The base handles nothing.
    virtual bool ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result,
                                      DWORD mapId);

    // Makes the page's sheet page and hands it to addPage: the page's result
    // value when the sheet took it; E_FAIL (the page handle destroyed) when
    // it refused; E_OUTOFMEMORY when no page could be made.
    static HRESULT CreatePage(CNsePropertyPage* page, LPFNADDPROPSHEETPAGE addPage, LPARAM data);
    static INT_PTR DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    static UINT PageCallback(HWND hwnd, UINT message, PROPSHEETPAGEW* record);

    // The control's text becomes prefix, the key's display name and suffix
    // (at most 199 units); false, the text untouched, when the key has no
    // description or name, or the text could not be set.
    bool SetLabelFromProperty(int controlId, REFPROPERTYKEY key, LPCWSTR prefix, LPCWSTR suffix);
    // The control's text becomes the value as displayed for the key (at most
    // 299 units); whether it was set.
    bool SetValueText(int controlId, REFPROPERTYKEY key, REFPROPVARIANT value);

    HWND window() const { return m_hWnd; }
    UINT templateId() const { return m_templateId; }
    const std::u16string& title() const { return m_title; }
    HRESULT result() const { return m_result; }
    UINT currentMessage() const { return m_currentMessage; }
    CPropSheetExt* owner() const { return m_owner; }

    // Set by the handler that made the page.
    void link(CPropSheetExt* owner, const std::vector<std::unique_ptr<CNseItem>>* items, IShellItemArray* shellItems) {
        m_owner = owner;
        m_items = items;
        m_shellItems = shellItems;
    }

protected:
    HWND m_hWnd = nullptr;
    CPropSheetExt* m_owner = nullptr;  // kept alive by the page callback
    const std::vector<std::unique_ptr<CNseItem>>* m_items = nullptr;
    IShellItemArray* m_shellItems = nullptr;  // the owner's, not counted
    UINT m_templateId = 0;
    std::u16string m_title;
    HRESULT m_result = S_OK;
    UINT m_currentMessage = 0;
};

class CPropSheetExt final : public tvcom::AggregatableObject<IShellPropSheetExt, IShellExtInit> {
public:
    ~CPropSheetExt() override;

    // IShellExtInit: the selection of data; the folder list and key are not
    // used. E_INVALIDARG for an empty selection; a selected item that cannot
    // be resolved ends with its failure, the items before it kept.
    HRESULT Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY key) override;
    // IShellPropSheetExt: the first item's page. E_UNEXPECTED for a second
    // call or without items, E_FAIL when the first item is empty, S_OK
    // without a page when the item offers none.
    HRESULT AddPages(LPFNADDPROPSHEETPAGE addPage, LPARAM data) override;
    HRESULT ReplacePage(UINT page, LPFNADDPROPSHEETPAGE replaceWith, LPARAM data) override;

    const std::vector<std::unique_ptr<CNseItem>>& items() const { return m_items; }
    CNsePropertyPage* page() const { return m_page.get(); }

private:
    HRESULT initialize(IDataObject* data);
    HRESULT addPages(LPFNADDPROPSHEETPAGE addPage, LPARAM data);
    HRESULT collect(IShellItem* item);

    // Destroyed in reverse: the page before the items it reads, the items
    // before the folders that made them.
    tvcom::ComPtr<IDataObject> m_data;
    tvcom::ComPtr<IShellItemArray> m_shellItems;
    std::vector<tvcom::ComPtr<IShellFolder>> m_folders;
    std::vector<std::unique_ptr<CNseItem>> m_items;
    std::unique_ptr<CNsePropertyPage> m_page;
};
