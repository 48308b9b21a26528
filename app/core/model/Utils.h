// Core::Utils: the utilities object of the core, the QObject form of
// Tav::Core::Utils with the account field checks, description limits, date
// texts, file writing, and the hooks through which the core asks the user
// something (they do nothing here; the GUI's subclass shows dialogs).
//
// Thread rule: the checks and helpers keep no state and run anywhere; the
// hooks run on the main thread.
#pragma once

#include <QList>
#include <QObject>
#include <QStringList>

class QWidget;

namespace Core {
class NodeFileSystemModel;
}
namespace tavelamirra {
class RemoteSelection;
}

#include "qk/Utils.h"

namespace Core {

class Utils : public QObject, public Tav::Core::Utils {
    Q_OBJECT
public:
    explicit Utils(QObject* parent = nullptr);

    virtual int upperLimit();
    virtual int maxDescriptionLength();
    // Local midnight of today plus the days, then the months, then the
    // years, in milliseconds since the epoch.
    virtual qint64 dateFromNow(int days, int months, int years);
    // Empty for 0, otherwise the local date and time as ISO 8601 text.
    virtual QString formatMsecs(qint64 msecs);
    // Writes the text as UTF-8, replacing the file, which is left open to
    // its owner only (the files written here list the user's paths); false
    // after logging why.
    virtual bool writeFile(const QString& path, const QString& text);
    // The folder with every missing parent, each one made here open to the
    // owner only; the folder itself is tightened to that when it exists
    // open to others. false when it cannot be made or is no folder.
    static bool makePrivateFolder(const QString& path);
    // True for any of \ / * ? : " < > |
    virtual bool hasIllegalCharacters(const QString& text);
    // Appends one line per failed check to *error; false when any failed.
    virtual bool validateAccount(const QString& description, const QString& serverAddress, const QString& user,
                                 const QString& password, const QString& storageType, const QString& storageCredential,
                                 const QString& storageText1, const QString& storageText2, const QString& storagePath,
                                 QString* error, const QString& prefix, const QString& authType,
                                 const QString& furtherText);
    virtual void showMessage(const QString& text);
    virtual bool askQuestion(const QString& text);
    // A yes/no question to the user; true for yes. Here: false, unasked.
    virtual bool confirm(const QString& question);
    // The same question over a window; here: confirm(question).
    virtual bool confirm(const QString& question, QWidget* parent);
    // A folder the user chooses, starting in startFolder; empty when
    // cancelled. Here: empty, unasked.
    virtual QString chooseFolder(const QString& startFolder, QWidget* parent);
    // The problems of the checked remote folders for the sync direction
    // (0 two-way, 1 remote to local, 2 local to remote). Here: none.
    virtual QStringList checkFoldersExist(NodeFileSystemModel* model, const QStringList& checked, int direction);
    // The checked folders as a sync task's remote selections. Here: none.
    virtual QList<tavelamirra::RemoteSelection> remoteSelectionsFromChecked(
        NodeFileSystemModel* model, const QStringList& checked, const QList<tavelamirra::RemoteSelection>& previous);
};

}  // namespace Core
