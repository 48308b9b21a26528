// Per-thread connections to one SQLite file through Qt's QSQLITE driver.
//
// A QSqlDatabase connection may only be used on the thread that made it, yet
// the program's stores are reached from the local API's worker threads and
// the remote file system as well as the main thread. The owner registers its
// first connection (the one its format names); any other thread gets a
// connection of its own, registered as that name followed by "#" and a
// number, opened on the same file with the same options on first use, and
// closed again when that thread ends or the owner drops them.
//
// Thread rule: every call, and every use of a handle it returns, holds
// mutex(); the owner takes it at the start of each public operation.
#pragma once

#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <mutex>

namespace Qk {
namespace Database {

class SqlConnections {
public:
    SqlConnections();
    ~SqlConnections();
    SqlConnections(const SqlConnections&) = delete;
    SqlConnections& operator=(const SqlConnections&) = delete;

    std::recursive_mutex& mutex();

    // The owner's own connection, made on the calling thread; an invalid
    // handle forgets it. It and every clone overwrite the space SQLite
    // frees (secure delete), so no old row stays readable in the file.
    void setPrimary(const QSqlDatabase& db);
    // The calling thread's connection: the owner's on its own thread, else
    // this thread's clone, opened on demand. Invalid (with the driver's text
    // in *error) when there is no owner's connection or the clone does not open.
    QSqlDatabase forThisThread(QString* error = nullptr);
    // Closes and unregisters every clone (before the file is replaced or the
    // owner closes).
    void dropClones();
    // The owner's connection db ends: closed when open (each case logged at
    // debug level), forgotten here, unregistered from Qt, and db left
    // invalid. forgetPrimary does the same without closing or logging (for
    // a handle found stale).
    void closePrimary(QSqlDatabase& db);
    void forgetPrimary(QSqlDatabase& db);
    // How many clones are open now.
    int cloneCount();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// "QSQLITE" connection options every connection of the program's stores uses.
QString sqliteConnectOptions();

// The data file holds the user's records. Its folder comes with every
// missing parent, each one made here open to the owner only, and the folder
// itself is tightened to that when it exists open to others (whoever made it
// first); false when it cannot be made or is no folder. The file is made (or
// tightened to) 0600 before SQLite opens it, without ever opening a
// descriptor of a file that exists (another connection of this process may
// have it open, and the close of any descriptor would drop that
// connection's locks).
bool makePrivateFolder(const QString& dir);
void makePrivateFile(const QString& path);

}  // namespace Database
}  // namespace Qk
