// Dialog services for the window tests: every box, question and folder
// choice recorded and answered from the test's script, nothing shown.
#pragma once

#include <QStringList>

#include <functional>

#include "DialogServices.h"
#include "model/Account.h"

// Script fields such as `answer` and `chosen` are set before the window runs, and the recorded
// lists are compared afterwards. Most overrides stop here, but the capability query, and the
// selection conversion when no `selections` function is set, go on to the base class. Nothing
// resets the records between calls.
class RecordingServices : public Coregui::DialogServices {
public:
    void showMessage(const QString& text, QMessageBox::Icon icon, QWidget*) override {
        // Text and icon are appended together, so `messages[i]` belongs to `icons[i]`.
        messages << text;
        icons << icon;
    }
    bool confirm(const QString& question, QWidget*) override {
        questions << question;
        return answer;
    }
    QString chooseFolder(const QString& start, QWidget*) override {
        starts << start;
        return chosen;
    }
    void browseToFile(const QString& path) override { browsed << path; }
    QStringList checkFoldersExist(Core::NodeFileSystemModel*, const QStringList& checked, int direction) override {
        // Assigned, not appended: a second call replaces the first one's paths and direction.
        checkedAsked = checked;
        directionAsked = direction;
        return problems;
    }
    QList<tavelamirra::RemoteSelection> remoteSelectionsFromChecked(
        Core::NodeFileSystemModel* model, const QStringList& checked,
        const QList<tavelamirra::RemoteSelection>& previous) override {
        // An empty std::function tests false; a set one sees only `checked`, not the model or
        // `previous`.
        if (selections) return selections(checked);
        return DialogServices::remoteSelectionsFromChecked(model, checked, previous);
    }
    void openRemoteLocation(const QString& accountId, const QString& relativePath) override {
        remote << accountId + "|" + relativePath;
    }
    bool queryServerCapabilities(const std::shared_ptr<Core::Account>& account) override {
        // The account is dereferenced here, so it must not be null.
        capabilityQueries << account->id();
        return DialogServices::queryServerCapabilities(account);
    }
    bool runSyncSettings(const std::shared_ptr<Core::Account>& account) override {
        syncSettingsRuns << account->id();
        return false;
    }
    void notifySettingsChanged() override {
        // Counted before the callback, so `onNotify` reads 1 during the first notice.
        ++settingsNotices;
        if (onNotify) onNotify();
    }

    QStringList messages, questions, starts, browsed, remote;
    QStringList capabilityQueries, syncSettingsRuns;  // account ids
    QList<QMessageBox::Icon> icons;
    bool answer = true;
    QString chosen;
    QStringList problems, checkedAsked;
    int directionAsked = -1;
    int settingsNotices = 0;
    std::function<QList<tavelamirra::RemoteSelection>(const QStringList&)> selections;
    std::function<void()> onNotify;
};
