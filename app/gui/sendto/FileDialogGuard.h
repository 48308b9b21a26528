// The file chooser guard: the event sink the send window's file and folder
// choosers are advised with. It remembers the folder the user browses to
// (in the application's last-folder map, under its key) and refuses to
// enter a folder of the program's own file-manager namespace, since a
// package carries local files only. A plain reference-counted object on
// the COM core: it starts with no reference and frees itself at the last
// Release.
//
// Also here: the shell item of a local path, which the Qt chooser hands the
// guard for every folder entered, and the chooser window as the guard sees
// it (its window handle).
//
// Thread rule: the thread that shows the chooser (the GUI thread); the
// count is a plain counter, as the dialog calls it from that thread only.
#pragma once

#include <QString>

#include <functional>

#include "com_filedialog.h"

class QWidget;

namespace Coregui {

// The longest folder key a guard keeps (a NUL-terminated 8-bit text).
constexpr size_t kGuardKeyMax = 63;

// A new guard with no reference yet, or null when no memory can be had.
IFileDialogEvents* createFileDialogGuard(const char* folderKey);
// Guards alive now (made and not yet freed by their last Release).
long liveFileDialogGuards();

// How a refusal is shown over the chooser's window: the window handle and
// the message. An empty function restores the default (an information box
// over the window, titled with the application's name).
using GuardNotifier = std::function<void(HWND window, const QString& message)>;
void setGuardNotifier(GuardNotifier notifier);

// A shell item of one local path or virtual folder name: its display name
// is the text as given, in every form. One reference at creation.
tvcom::ComPtr<IShellItem> makePathShellItem(const QString& path);
// The chooser as the guard sees it: a dialog whose window is the widget's.
tvcom::ComPtr<IFileDialog> makeChooserHandle(QWidget* chooser);

}  // namespace Coregui
