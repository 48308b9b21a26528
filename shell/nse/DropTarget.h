/* CDropTarget: what the file manager drags onto the namespace. It asks the
 * target item which effect it takes and turns a drop into a paste command
 * through the folder's command routine.
 *
 * The effect reported back is the command's real one: copy after a paste
 * that succeeded, none otherwise; a drop never reports a move, so a drag
 * source never deletes its files because of one.
 *
 * Thread rule: apartment model; every call comes on the thread that made it. */
#ifndef TV_NSE_DROPTARGET_H
#define TV_NSE_DROPTARGET_H

#include "ShellFolder.h"
#include "shell_folderifaces.h"

class CDropTarget final : public tvcom::ComObject<IDropTarget, IPersistFile, IShellExtInit> {
public:
    ~CDropTarget() override;

    // Keeps the folder, the window and a copy of the child list's first id
    // (none: the folder itself is the target).
    HRESULT Init(CShellFolder* folder, PCUIDLIST_RELATIVE child, HWND owner);

    // IDropTarget
    HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;
    HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) override;
    HRESULT DragLeave() override;
    HRESULT Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;
    // IPersistFile
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT IsDirty() override;
    HRESULT Load(LPCWSTR path, DWORD mode) override;
    HRESULT Save(LPCWSTR path, BOOL remember) override;
    HRESULT SaveCompleted(LPCWSTR path) override;
    HRESULT GetCurFile(LPWSTR* path) override;
    // IShellExtInit
    HRESULT Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY programKey) override;

    // Copy and move trade places while Ctrl or Shift is held; anything
    // else becomes none.
    static DWORD SwapForModifiers(DWORD effect, DWORD keyState);

private:
    HRESULT dragEnter(IDataObject* data, DWORD keyState, DWORD* effect);
    HRESULT drop(IDataObject* data, DWORD keyState, DWORD* effect);
    HRESULT bindList(PCIDLIST_ABSOLUTE list);

    tvcom::ComPtr<CShellFolder> m_folder;
    PITEMID_CHILD m_child = nullptr;
    HWND m_owner = nullptr;
    DWORD m_effect = DROPEFFECT_NONE;
};

HRESULT NseCreateDropTarget(CShellFolder* folder, PCUIDLIST_RELATIVE child, HWND owner, REFIID riid, void** ppv);

#endif
