// The checks of the remote folders a user ticked for a sync task, and their
// grouping into the task's remote selections (see GuiUtils.h).
#include <QDir>
#include <QMap>

#include "GuiUtils.h"

#include "model/CoreServices.h"
#include "model/NodeFileSystemModel.h"
#include "model/Serializeable.h"
#include "qk/Localisation.h"

namespace Coregui {

namespace {

// The tree's answers to a look-up.
const int kFound = 0;
const int kNotPresent = 1;
const int kNotListed = 2;

const int kTwoWay = 0;
const int kPull = 1;
const int kPush = 2;

QString localised(const char* format, const QString& value) {
    return QString::fromStdString(TVLOCAL::format(format, value.toUtf8().constData()));
}

// A folder a sync session can run in or below: the account, workspace and
// link items at the top, and any folder whose node the browse worker found
// syncable.
bool isSyncable(const Core::NodeFileModelItem* item) {
    return item->isAccountOrWorkspace() || item->isLink() || item->syncInfo().syncable;
}

// The part of the checked path below the remote folder, as an include
// ("/" first, no "/" last).
// A folder that was selected before keeps the text it was stored with (the
// wizard stores "/Projects/", where the tree names the folder "/Projects").
QString storedText(const QString& remoteDir, const QList<tavelamirra::RemoteSelection>& previous) {
    for (const tavelamirra::RemoteSelection& before : previous) {
        if (QDir::cleanPath(before.remotedir()) != QDir::cleanPath(remoteDir)) continue;
        const QString text = before.data().value(QStringLiteral("remotedir")).toString();
        if (!text.isEmpty()) return text;
    }
    return remoteDir;
}

QString includeOf(const QString& remoteDir, const QString& path) {
    QString rest = remoteDir == QLatin1String("/") ? path : path.mid(remoteDir.size());
    while (rest.endsWith(QLatin1Char('/'))) rest.chop(1);
    if (!rest.startsWith(QLatin1Char('/'))) rest.prepend(QLatin1Char('/'));
    return rest;
}

}  // namespace

QStringList GuiUtils::checkFoldersExist(Core::NodeFileSystemModel* model, const QStringList& checked, int direction) {
    QStringList problems;
    if (!model) return problems;
    for (const QString& path : checked) {
        Core::NodeFileModelItem* item = nullptr;
        const int found = model->findItem(path, &item);
        if (found == kNotPresent) {
            problems.append(localised("Folder %s does not exist", path));
            continue;
        }
        if (found != kFound || !item) continue;
        if (isSyncable(item)) {
            checkPermissions(item, direction, problems);
        } else {
            for (int i = 0; i < item->childCount(); ++i) checkPermissions(item->child(i), direction, problems);
        }
    }
    return problems;
}

void GuiUtils::checkPermissions(Core::NodeFileModelItem* item, int direction, QStringList& problems) {
    if (!item) return;
    if (item->isAccountOrWorkspace()) {
        if (item->isWorkspace() && item->errorKind() == Core::NodeFileModelItem::DuplicatedChild)
            problems.append(item->errorText());
        return;
    }
    const Core::FileRepresentation& file = item->fileRepresentation();
    // A folder whose name begins with "." is not viewable either.
    if (!file.isViewable()) {
        if (direction == kTwoWay || direction == kPull)
            problems.append(localised("No permission to download from %s", file.path()));
    } else if (!file.isEditable()) {
        if (direction == kTwoWay || direction == kPush)
            problems.append(localised("No permission to upload to %s", file.path()));
    }
}

QList<tavelamirra::RemoteSelection> GuiUtils::remoteSelectionsFromChecked(
    Core::NodeFileSystemModel* model, const QStringList& checked, const QList<tavelamirra::RemoteSelection>& previous) {
    QMap<QString, tavelamirra::RemoteSelection> byFolder;
    if (!model) return {};
    for (const QString& path : checked) {
        if (Core::isDebugLogging()) Core::logDebug(QStringLiteral("[path=%1]").arg(path));
        QString remoteDir = path;
        bool syncable = true;
        bool viewable = true, editable = true, deletable = true;
        Core::NodeFileModelItem* item = nullptr;
        const int found = model->findItem(path, &item);
        if (found == kNotPresent || (found == kFound && !item)) {
            Core::logInfo(QStringLiteral("Selected directory %1 does not exist").arg(path));
            continue;
        }
        if (found == kNotListed) {
            const tavelamirra::RemoteSelection* covering = nullptr;
            for (const tavelamirra::RemoteSelection& selection : previous) {
                if (selection.isSelected(path) || selection.isSelected(path + QLatin1Char('/'))) {
                    covering = &selection;
                    break;
                }
            }
            if (!covering) {
                Core::logWarning(
                    QStringLiteral("Previous selection expected but not found forchecked directory %1").arg(path));
                continue;
            }
            remoteDir = covering->remotedir();
        } else {
            if (isSyncable(item)) {
                for (const Core::NodeFileModelItem* up = item; up; up = up->parent()) {
                    if (up->isSelectionRoot()) {
                        remoteDir = up->path();
                        break;
                    }
                }
            } else {
                syncable = false;
            }
            const Core::FileRepresentation& file = item->fileRepresentation();
            viewable = file.isViewable();
            editable = file.isEditable();
            deletable = file.isDeletable();
        }

        tavelamirra::RemoteSelection selection = byFolder.value(remoteDir, tavelamirra::RemoteSelection());
        if (syncable && remoteDir.size() < path.size()) {
            QStringList include = selection.include();
            include.append(includeOf(remoteDir, path));
            selection.setInclude(include);
        }
        selection.setRemotedir(storedText(remoteDir, previous));
        selection.setSyncable(syncable);
        selection.setReadable(viewable);
        selection.setWriteable(editable);
        selection.setDeletable(deletable);
        byFolder.insert(remoteDir, selection);
    }
    return byFolder.values();
}

}  // namespace Coregui
