// Core::FileInfoGathererBase: the browse worker of the remote-folder tree
// model. It lists the items the model asks about, fills their children and
// reports each through filesDiscovered. This base lists nothing: its loop
// ends at once, announcing finished() and deleting itself, as every worker
// does when its loop ends. The account services register the real worker
// through Core::setFileInfoGathererFactory.
//
// Thread rule: in the threaded mode the worker lives on its own thread and
// handleStart runs its loop there; addRequest and stop are called from the
// model's thread and must be safe against that loop. In the synchronous mode
// everything runs on the caller's thread.
#pragma once

#include <QObject>
#include <QString>

namespace Core {

class NodeFileModelItem;

class FileInfoGathererBase : public QObject {
    Q_OBJECT
public:
    explicit FileInfoGathererBase(QObject* parent = nullptr);
    ~FileInfoGathererBase() override;

    // 0 when queued (or handled at once in the synchronous mode); 13 once
    // the worker is stopping.
    virtual int addRequest(NodeFileModelItem* item);
    // Drops queued requests and ends the loop.
    virtual void stop();
    virtual void setSkipLinkCheck(bool skip);

public slots:
    // Runs the loop on the worker's thread, then emits finished() and
    // deletes the worker later.
    virtual void handleStart();

signals:
    void filesDiscovered(Core::NodeFileModelItem* item);
    void browseError(QString error, Core::NodeFileModelItem* item);
    void busyStart();
    void busyEnd();
    void finished();

protected:
    bool m_skipLinkCheck = false;
};

}  // namespace Core
