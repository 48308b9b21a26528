// Tav::Gui::FileIconProvider: the system's icon of a file type, also when
// no file of that type exists. For a missing file it asks about a probe
// file of the same suffix ("file.<suffix>") that it keeps in a folder of
// the user's own: $XDG_CACHE_HOME/Tavela/iconprobe (mode 0700), never in the
// shared temporary folder. A probe is made with O_CREAT|O_EXCL|O_NOFOLLOW,
// and anything but a plain file at a probe's name (a symbolic link planted
// there, say) is refused and logged, never followed. Probes stay for later
// calls.
//
// Thread rule: GUI thread only (the system look-ups are the GUI's).
#pragma once

#include <QFileIconProvider>
#include <QString>

namespace Tav {
namespace Gui {

class FileIconProvider : public QFileIconProvider {
public:
    FileIconProvider() = default;

    // The icon a fresh standard provider gives for the kind.
    QIcon icon(IconType type) const override;
    // Folders: the folder icon; otherwise the icon of the suffix's probe
    // file, or the generic file icon without a suffix or a usable probe.
    QIcon icon(const QFileInfo& info) const override;
    // Missing paths by suffix (as icon(QFileInfo)); folders: the folder
    // icon; existing files: their own icon.
    virtual QIcon iconForPath(const QString& path) const;

    // The probe folder, made (0700) when missing; empty when it cannot be
    // made or is not a folder of this user's own.
    static QString probeFolder();
    // The probe file of the suffix, made when missing; empty when it
    // cannot be made or something other than a plain file is in its place.
    static QString probeFile(const QString& suffix);
};

}  // namespace Gui
}  // namespace Tav
