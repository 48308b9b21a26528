// The frame of the activity views' window tests: the application frame in a
// temporary home over the real settings and transfer manager on the SQLite
// data file, a test application that records what the rows ask of the
// program (monitors, folders, drex links) and names the decryption tool's
// stand-in, utilities that record their message boxes, and transfers with
// a fake worker that records the rate messages it is asked to send.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>

#include <memory>
#include <ostream>

#include "CoreAppFixture.h"
#include "CoreTestApplication.h"
#include "GuiTest.h"
#include "ITransferWorker.h"
#include "Registry.h"
#include "Settings.h"
#include "TransferManager.h"
#include "model/Utils.h"
#include "widgets/ElidedLabel.h"

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace activitytest {

// Stands in for the worker of a running transfer: rate history, remaining
// time, and the rate messages the transfer asks it to send.
class FakeWorker : public Core::ITransferWorker {
    Q_OBJECT
public:
    using Core::ITransferWorker::ITransferWorker;
    void testCredentials(std::shared_ptr<Core::TransferProperties>) override {}
    void updateRate() override {
        const auto p = properties();
        received << QStringLiteral("RATE Rate=%1 MinRate=%2 Priority=%3")
                        .arg(p->targetRate() / 1000)
                        .arg(p->minimumRate() / 1000)
                        .arg(p->ratePriority());
    }
    void requestStart() override {}
    void cancel() override {}
    void remove() override {}
    int secondsRemaining() override { return remaining; }
    void setHistory(const QList<quint64>& history) { m_rateHistory = history; }

    QStringList received;
    int remaining = 0;
};

// A transfer whose start and stop are counted instead of run.
class TestTransfer : public Core::Transfer {
    Q_OBJECT
public:
    using Core::Transfer::Transfer;
    FakeWorker* attachWorker() {
        auto* worker = new FakeWorker(properties());
        m_worker = worker;
        return worker;
    }
    void start() override { ++starts; }
    void stop() override { ++stops; }
    int starts = 0;
    int stops = 0;
};

class ActivityTestApp : public Tavela::Testing::CoreTestApplication {
    Q_OBJECT
public:
    ActivityTestApp() : CoreTestApplication(0, nullptr) {}
    QString cryptToolPath() override { return cryptTool; }

    QStringList monitors;
    QStringList explored;
    QStringList messages;
    QString cryptTool;

public slots:
    void showTransferMonitor(QString id) { monitors << id; }
    void exploreTransfer(QString id) { explored << id; }

protected slots:
    void onMessageReceived(QString message) override { messages << message; }
};

// Records the boxes the rows would show.
class RecordingUtils : public Core::Utils {
    Q_OBJECT
public:
    void showMessage(const QString& text) override { shown << text; }
    QStringList shown;
};

class ActivityFixture : public AppFrame<ActivityTestApp> {
protected:
    ActivityFixture() : AppFrame("gui_activity") {}
    ActivityTestApp* newApp() override { return new ActivityTestApp(); }

    void SetUp() override {
        AppFrame::SetUp();
        Core::getSettings();
        manager = Core::getTransferManager();
        // The queue starts nothing by itself.
        manager->setMaxConcurrent(0);
        utils = std::make_shared<RecordingUtils>();
        Core::setUtils(utils);
        QDir().mkpath(dir("src"));
        QDir().mkpath(dir("dst"));
    }
    void TearDown() override {
        manager.reset();
        utils.reset();
        AppFrame::TearDown();
    }

    // The record of an upload of src/report.pdf (or a download with
    // "operation" "pull"), with more values on top.
    QVariantMap values(const QString& id, const QVariantMap& more = {}) const {
        QVariantMap v{{"id", id},
                      {"operation", "push"},
                      {"host", "files.example.test"},
                      {"host_user", "bob"},
                      {"source_root", dir("src")},
                      {"destination_root", "/inbox"},
                      {"data_folder", dir("data-") + id},
                      {"paths", QVariantList{QVariantMap{{"source", "report.pdf"}}}}};
        for (auto it = more.begin(); it != more.end(); ++it) v.insert(it.key(), it.value());
        return v;
    }
    // A transfer in the manager's table (not announced).
    std::shared_ptr<TestTransfer> transfer(const QString& id, const QVariantMap& more = {}) {
        auto t = std::make_shared<TestTransfer>(values(id, more));
        manager->insert(t);
        return t;
    }

    static void writeFile(const QString& path, const QByteArray& data) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    template <class W = QWidget>
    static W* part(QWidget* window, const char* name) {
        return window->findChild<W*>(QString::fromLatin1(name));
    }
    static QString statusOf(QWidget* row) { return part<Tav::Gui::ElidedLabel>(row, "_statusLbl")->fullText(); }
    static QString elapsedOf(QWidget* row) { return part<QLabel>(row, "_elapsedLbl")->text(); }
    static QStringList menuTexts(QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) out << a->text();
        return out;
    }
    static QAction* menuAction(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    }

    QSharedPointer<Core::TransferManager> manager;
    std::shared_ptr<RecordingUtils> utils;
};

}  // namespace activitytest
