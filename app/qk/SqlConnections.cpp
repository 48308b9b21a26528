// Per-thread QSQLITE connections (see SqlConnections.h).
#include "SqlConnections.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include "Logger.h"
#include "tvplatform/tv_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace Qk {
namespace Database {

struct SqlConnections::State {
    std::recursive_mutex lock;
    QSqlDatabase primary;
    std::thread::id primaryThread;
    struct Clone {
        QString name;
        QSqlDatabase db;
    };
    std::map<std::thread::id, Clone> clones;
    int counter = 0;

    void closeClone(std::map<std::thread::id, Clone>::iterator it) {
        QString name = it->second.name;
        it->second.db.close();
        clones.erase(it);  // the last handle goes before the name is removed
        QSqlDatabase::removeDatabase(name);
    }
};

namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kOthersModeBits = 0077;  // the group's and everyone else's
constexpr mode_t kPrivateFileMode = 0600;

// The clones this thread made, closed when the thread ends. A store that is
// gone by then has already closed them.
struct ThreadClones {
    std::vector<std::weak_ptr<SqlConnections::State>> stores;
    ~ThreadClones() {
        const std::thread::id self = std::this_thread::get_id();
        for (auto& weak : stores) {
            auto state = weak.lock();
            if (!state) continue;
            std::lock_guard<std::recursive_mutex> hold(state->lock);
            auto it = state->clones.find(self);
            if (it != state->clones.end()) state->closeClone(it);
        }
    }
};

thread_local ThreadClones t_clones;

// A row rewritten or deleted leaves its old bytes in the file's free space
// unless SQLite overwrites them: a secret the row held (a password of an
// older row, moved to the password store) would stay readable there. The
// setting is one of the connection, so each one gets it when it opens.
void overwriteFreedSpace(const QSqlDatabase& db) {
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("PRAGMA secure_delete = ON"))) return;
    Qk::Core::logWarning(
        QStringLiteral("Could not turn on secure delete for %1: %2").arg(db.databaseName(), query.lastError().text()));
}

}  // namespace

QString sqliteConnectOptions() {
    // Another connection on the file (this program's other store, a clone on
    // another thread, the Explorer extension) may hold the write lock for a
    // moment: wait for it rather than fail at once.
    return QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000");
}

bool makePrivateFolder(const QString& path) {
    if (path.isEmpty()) return false;
    const QString folder = QDir::cleanPath(QDir::fromNativeSeparators(path));
    // Each level from the top: the ones that exist are left as they are,
    // the ones made here get exactly the owner's mode, whatever the umask.
    for (int slash = folder.indexOf(QLatin1Char('/'), 1);; slash = folder.indexOf(QLatin1Char('/'), slash + 1)) {
        const QByteArray level = QFile::encodeName(slash < 0 ? folder : folder.left(slash));
        if (::mkdir(level.constData(), kPrivateFolderMode) == 0) {
            ::chmod(level.constData(), kPrivateFolderMode);
        } else if (errno != EEXIST) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            Qk::Core::logError(
                QStringLiteral("Could not create folder %1. (Reason: %2)").arg(QFile::decodeName(level), reason));
            return false;
        }
        if (slash < 0) break;
    }
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Qk::Core::logError(QStringLiteral("Could not create folder %1. (Reason: it is no folder)").arg(folder));
        return false;
    }
    // A folder of an earlier version, made open to others.
    if ((st.st_mode & kOthersModeBits) != 0 && ::chmod(native.constData(), kPrivateFolderMode) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        Qk::Core::logError(QStringLiteral("Could not make folder %1 private. (Reason: %2)").arg(folder, reason));
        return false;
    }
    return true;
}

void makePrivateFile(const QString& path) {
    // Never through a descriptor of a file that exists: closing it would drop
    // the locks this process's connections hold on the file (see
    // tv_file_make_private).
    (void)tv_file_make_private(QFile::encodeName(path).constData(), kPrivateFileMode);
}

SqlConnections::SqlConnections() : m_state(std::make_shared<State>()) {}

SqlConnections::~SqlConnections() {
    dropClones();
    std::lock_guard<std::recursive_mutex> hold(m_state->lock);
    m_state->primary = QSqlDatabase();
}

std::recursive_mutex& SqlConnections::mutex() { return m_state->lock; }

void SqlConnections::setPrimary(const QSqlDatabase& db) {
    std::lock_guard<std::recursive_mutex> hold(m_state->lock);
    if (db.isValid() && db.isOpen()) overwriteFreedSpace(db);
    m_state->primary = db;
    m_state->primaryThread = std::this_thread::get_id();
}

void SqlConnections::forgetPrimary(QSqlDatabase& db) {
    // Qt warns when a name is removed while a handle still refers to it, so
    // every handle is let go first.
    const QString name = db.connectionName();
    db = QSqlDatabase();
    setPrimary(db);
    QSqlDatabase::removeDatabase(name);
}

void SqlConnections::closePrimary(QSqlDatabase& db) {
    auto debug = [](const QString& text) {
        Core::Logger::instance()->log(Core::LevelDebug, QStringLiteral("qk.database"), text);
    };
    if (!db.isValid()) {
        debug(QStringLiteral("Database not valid"));
        return;
    }
    if (db.isOpen()) {
        debug(QStringLiteral("Closing database"));
        db.close();
    } else {
        debug(QStringLiteral("Database already closed"));
    }
    forgetPrimary(db);
}

QSqlDatabase SqlConnections::forThisThread(QString* error) {
    std::lock_guard<std::recursive_mutex> hold(m_state->lock);
    State& s = *m_state;
    if (!s.primary.isValid() || !s.primary.isOpen()) {
        if (error) *error = QStringLiteral("Database is not open");
        return QSqlDatabase();
    }
    const std::thread::id self = std::this_thread::get_id();
    if (self == s.primaryThread) return s.primary;
    auto found = s.clones.find(self);
    if (found != s.clones.end()) return found->second.db;

    const QString name = s.primary.connectionName() + QStringLiteral("#%1").arg(++s.counter);
    QSqlDatabase db = QSqlDatabase::addDatabase(s.primary.driverName(), name);
    db.setDatabaseName(s.primary.databaseName());
    db.setConnectOptions(s.primary.connectOptions());
    if (!db.open()) {
        if (error) *error = db.lastError().text();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        return QSqlDatabase();
    }
    overwriteFreedSpace(db);
    s.clones.emplace(self, State::Clone{name, db});
    auto& stores = t_clones.stores;
    for (auto it = stores.begin(); it != stores.end();) it = it->expired() ? stores.erase(it) : it + 1;
    stores.push_back(m_state);
    return db;
}

void SqlConnections::dropClones() {
    std::lock_guard<std::recursive_mutex> hold(m_state->lock);
    while (!m_state->clones.empty()) m_state->closeClone(m_state->clones.begin());
}

int SqlConnections::cloneCount() {
    std::lock_guard<std::recursive_mutex> hold(m_state->lock);
    return static_cast<int>(m_state->clones.size());
}

}  // namespace Database
}  // namespace Qk
