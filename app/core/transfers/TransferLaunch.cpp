// Launching the transfer program: the path file that lists what to move,
// the environment that carries the secrets, the argument list, the
// registration with the management server, and the separate test login.
//
// The program is started with a program path and an argument list, one
// value per argument: no value is ever split, re-quoted or read as another
// option, and no secret is ever an argument (secrets travel in the
// environment and in the password answer on the management channel).
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "ApplicationBase.h"
#include "DrexManagementServer.h"
#include "QVariantJson.h"
#include "Registry.h"
#include "Settings.h"
#include "Transfer.h"
#include "TransferWorker.h"
#include "model/CoreServices.h"
#include "model/DrexUrl.h"
#include "model/Utils.h"
#include "qk/Localisation.h"

namespace Core {

const QString TransferWorker::kTokenAuthPasswordSetting = QStringLiteral("transfers.tokenAuthPassword");
const QString TransferWorker::kTokenAuthPasswordDefault = QStringLiteral("d41c7e09-6b2a-4f83-9e15-0a7c3b58f26d");
const QString TransferWorker::kIgnoreHostKeySetting = QStringLiteral("transfers.ignoreHostKeyWithoutFingerprint");

namespace {

const QString kFileList = QStringLiteral("file-list.utf8");
const QString kFilePairList = QStringLiteral("file-pair-list.utf8");

QVariant setting(const QString& key, const QVariant& defaultValue) {
    const QSharedPointer<Settings> settings = getSettings();
    return settings ? settings->value(key, defaultValue) : defaultValue;
}

// How long a killed test login is waited for before the next one starts.
constexpr int kReapWaitMs = 5000;

QString localisedText(const std::string& text) { return QString::fromStdString(text); }

QString base64(const QString& text) { return QString::fromLatin1(text.toUtf8().toBase64()); }

// How the log shows the command: arguments with blanks or quotes in double
// quotes. The arguments carry no secrets.
QString commandForLog(const QString& program, const QStringList& arguments) {
    QStringList parts{program};
    for (const QString& a : arguments) {
        if (a.isEmpty() || a.contains(QLatin1Char(' ')) || a.contains(QLatin1Char('"')))
            parts << QLatin1Char('"') + QString(a).replace(QLatin1Char('"'), QStringLiteral("\\\"")) + QLatin1Char('"');
        else
            parts << a;
    }
    return parts.join(QLatin1Char(' '));
}

// A transfer id is also the program's pairing text and a file-name part of
// its records: letters, digits, ".", "_" and "-", not starting with "-" or
// "." (the program makes UUIDs).
bool isPlainToken(const QString& text) {
    if (text.isEmpty() || text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('.'))) return false;
    for (QChar c : text) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
                        u == '_' || u == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

QString TransferWorker::programPath() const {
    ApplicationBase* app = ApplicationBase::instance();
    return app ? app->transferProgramPath() : Tav::Core::Utils::tvcpPath();
}

bool TransferWorker::checkLaunchValues(const TransferProperties& properties, QString* reason) const {
    if (!isPlainToken(properties.id())) {
        *reason = QStringLiteral("The transfer id is not a plain token.");
        return false;
    }
    // A host is one name or address: blanks, quotes and control characters
    // have no place in it, and a leading "-" would read as an option.
    const QString host = properties.host();
    for (QChar c : host) {
        if (c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('\'') || c.unicode() < 0x20) {
            *reason = QStringLiteral("The host name holds blanks or quotes.");
            return false;
        }
    }
    if (host.startsWith(QLatin1Char('-'))) {
        *reason = QStringLiteral("The host name begins with \"-\".");
        return false;
    }
    return true;
}

void TransferWorker::start() {
    if (!m_properties || !_process) return;
    TransferProperties& p = *m_properties;

    _process->setProcessEnvironment(buildEnvironment(p.hostPassword(), p.token(), p.cookie(), p.passphrase(),
                                                     Settings::getProxyDrexPassword(), Settings::getProxyHttpUser(),
                                                     Settings::getProxyHttpPassword()));
    const QString program = programPath();

    QString reason;
    if (!checkLaunchValues(p, &reason)) {
        logError(QStringLiteral("TransferWorker::start() - ") + reason);
        p.setFailed(TransferError::ArgumentsNotBuilt, reason);
        terminateProcess(1);
        return;
    }

    if (QSharedPointer<DrexManagementServer> server = getDrexManagementServer()) server->registerWorker(p.id(), this);
    connect(_process.data(), &QProcess::errorOccurred, this, &TransferWorker::onProcessError);

    // The path file decides what is transferred: one left over from an
    // earlier start must never stand in for it.
    if (!createPathFiles()) {
        p.setFailed(TransferError::ArgumentsNotBuilt,
                    localisedText(TVLOCAL::format("Could not write the list of files to transfer.")));
        terminateProcess(1);
        return;
    }
    const QStringList arguments = buildArguments();
    if (arguments.isEmpty()) {
        p.setFailed(TransferError::ArgumentsNotBuilt, localisedText(TVLOCAL::format("Error creating tvcp arguments")));
        terminateProcess(1);
        return;
    }

    logInfo(QStringLiteral("Spawning DREX transfer (command: %1).").arg(commandForLog(program, arguments)));
    resetStats();
    _initTimer.start(m_initTimeoutMs);
    // The program's console output is not read, and nothing is written to it.
    _process->setStandardOutputFile(QProcess::nullDevice());
    _process->setStandardErrorFile(QProcess::nullDevice());
    _process->start(program, arguments, QIODevice::ReadWrite);
    _process->closeWriteChannel();
}

QProcessEnvironment TransferWorker::buildEnvironment(const QString& hostPassword, const QString& token,
                                                     const QString& cookie, const QString& passphrase,
                                                     const QString& proxyPassword, const QString& httpProxyUser,
                                                     const QString& httpProxyPassword) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (hostPassword.isEmpty() || hostPassword == QLatin1String(Tav::Drex::kNoPasswordPlaceholder)) {
        logInfo(QStringLiteral("Setting environment TAVELA_SCP_PASS - token authentication"));
        env.insert(QStringLiteral("TAVELA_SCP_PASS"),
                   setting(kTokenAuthPasswordSetting, kTokenAuthPasswordDefault).toString());
    } else {
        logInfo(QStringLiteral("Setting environment TAVELA_SCP_PASS"));
        env.insert(QStringLiteral("TAVELA_SCP_PASS"), hostPassword);
    }
    if (!token.isEmpty()) {
        logInfo(QStringLiteral("Setting environment TAVELA_SCP_TOKEN"));
        env.insert(QStringLiteral("TAVELA_SCP_TOKEN"), token);
    }
    if (!cookie.isEmpty()) {
        logInfo(QStringLiteral("Setting environment TAVELA_SCP_COOKIE"));
        env.insert(QStringLiteral("TAVELA_SCP_COOKIE"), cookie);
    }
    if (!passphrase.isEmpty()) {
        logInfo(QStringLiteral("Setting environment TAVELA_SCP_FILEPASS"));
        env.insert(QStringLiteral("TAVELA_SCP_FILEPASS"), passphrase);
    }
    if (!proxyPassword.isEmpty()) {
        logInfo(QStringLiteral("Setting environment TAVELA_PROXY_PASS"));
        env.insert(QStringLiteral("TAVELA_PROXY_PASS"), proxyPassword);
    }
    if (!httpProxyUser.isEmpty() && !httpProxyPassword.isEmpty()) {
        logInfo(QStringLiteral("Setting environment TAVELA_SCP_PROXY_AUTH_USER = ") + httpProxyUser);
        env.insert(QStringLiteral("TAVELA_SCP_PROXY_AUTH_USER"), httpProxyUser);
        logInfo(QStringLiteral("Setting environment TAVELA_SCP_PROXY_AUTH_PASSWORD"));
        env.insert(QStringLiteral("TAVELA_SCP_PROXY_AUTH_PASSWORD"), httpProxyPassword);
    }
    return env;
}

QStringList TransferWorker::buildArguments() {
    if (!m_properties) return QStringList();
    const TransferProperties& p = *m_properties;
    QStringList a;

    const int level = Settings::getLoggingLevel();
    if (level == 1) a << QStringLiteral("-D");
    if (level == 2) a << QStringLiteral("-DDD");
    ApplicationBase* app = ApplicationBase::instance();
    const QString logFolder = app ? app->logPath() : QString();
    if (!logFolder.isEmpty()) a << QStringLiteral("-L") << logFolder;
    if (p.hostPort() != 0) a << QStringLiteral("-P") << QString::number(p.hostPort());
    if (p.authenticationMethod() == QLatin1String("public_key")) {
        a << QStringLiteral("-i") << Tav::Core::Utils::sshKeyOpensshPath();
        const QString tokenKey = Tav::Core::Utils::tokenAuthKeyPath();
        if (!tokenKey.isEmpty()) a << QStringLiteral("-i") << tokenKey;
    }
    if (p.udpPort() != 0) a << QStringLiteral("-O") << QString::number(p.udpPort());
    if (p.encryptionCipher() == QLatin1String("none")) a << QStringLiteral("-T");

    const QString policy = p.ratePolicy();
    QString word = QStringLiteral("fair");
    if (policy == QLatin1String("fixed"))
        word = QStringLiteral("fixed");
    else if (policy == QLatin1String("fair"))
        word = p.ratePriority() == 1 ? QStringLiteral("high") : QStringLiteral("fair");
    else if (policy == QLatin1String("trickle"))
        word = QStringLiteral("low");
    a << QStringLiteral("--policy=") + word;
    a << QStringLiteral("-U") << (p.ratePriority() == 1 ? QStringLiteral("1") : QStringLiteral("2"));

    // Rates go to the program in kilobits per second.
    const QString percent = QStringLiteral("%");
    if (p.targetRate() != 0)
        a << QStringLiteral("-l")
          << QString::number(p.targetRate() / 1000) + (p.targetRateIsPercentage() ? percent : QString());
    if (p.minimumRate() != 0)
        a << QStringLiteral("-m")
          << QString::number(p.minimumRate() / 1000) + (p.minimumRateIsPercentage() ? percent : QString());
    if (p.targetRateIsPercentage() || p.minimumRateIsPercentage()) a << QStringLiteral("-wf");
    if (!p.autoDetectPathMtu()) a << QStringLiteral("-Z") << QString::number(p.datagramSize());
    if (p.createPath()) a << QStringLiteral("-d");

    static const QStringList kResumeChecks{QStringLiteral("none"), QStringLiteral("attribute"),
                                           QStringLiteral("sparse"), QStringLiteral("full")};
    const int resume = kResumeChecks.indexOf(p.resumeCheck());
    if (resume >= 0) a << QStringLiteral("-k") << QString::number(resume);

    if (p.httpFallbackAllowed()) {
        a << QStringLiteral("-y") << QStringLiteral("1");
        if (p.httpPort() != 0) a << QStringLiteral("-t") << QString::number(p.httpPort());
        const QString proxyHost = Settings::getProxyHttpHost();
        if (Settings::getProxyHttpUse() && !proxyHost.isEmpty()) {
            const quint16 port = Settings::getProxyHttpPort();
            a << QStringLiteral("-x") << proxyHost + (port != 0 ? QStringLiteral(":%1").arg(port) : QString());
        }
        a << QStringLiteral("-I") << Tav::Core::Utils::webCertPath();
        a << QStringLiteral("-Y") << Tav::Core::Utils::webKeyPath();
    }
    if (Settings::getProxyDrexUse() && !Settings::getProxyDrexHost().isEmpty()) {
        const QString user = Settings::getProxyDrexUser();
        const quint16 port = Settings::getProxyDrexPort();
        a << QStringLiteral("--proxy")
          << Settings::getDrexProxyScheme() + (user.isEmpty() ? QString() : user + QLatin1Char('@')) +
                 Settings::getDrexProxyHostName() + (port != 0 ? QStringLiteral(":%1").arg(port) : QString());
    }
    if (!p.passphrase().isEmpty() && p.contentProtection())
        a << (p.operation() == QLatin1String("push") ? QStringLiteral("--file-crypt=encrypt")
                                                     : QStringLiteral("--file-crypt=decrypt"));

    const QSharedPointer<DrexManagementServer> server = getDrexManagementServer();
    a << QStringLiteral("-M") << QString::number(server ? server->serverPort() : 0);
    a << QStringLiteral("-u") << p.id();
    // Without a known fingerprint the host key is not checked, as the
    // servers expect today (a setting can turn the check on); with one the
    // program checks the key against it instead.
    const QString fingerprint = p.sshFp();
    if (fingerprint.isEmpty() && setting(kIgnoreHostKeySetting, true).toBool())
        a << QStringLiteral("--ignore-host-key");
    a << QStringLiteral("--precalculate-job-size");
    a << QStringLiteral("--user=") + p.hostUser();
    a << QStringLiteral("--host=") + p.host();
    a << QStringLiteral("--mode=") +
             (p.operation() == QLatin1String("pull") ? QStringLiteral("recv") : QStringLiteral("send"));
    a << QStringLiteral("--dest64");
    if (!fingerprint.isEmpty()) a << QStringLiteral("--check-sshfp=") + fingerprint;
    const QVariantMap tags = p.tags();
    if (!tags.isEmpty())
        a << QStringLiteral("--tags64=") + QString::fromLatin1(qvariant_json_serialize(QVariant(tags)).toBase64());
    const QString dataFolder = p.dataFolder();
    if (!dataFolder.isEmpty())
        a << QStringLiteral("--file-manifest=text") << QStringLiteral("--file-manifest-path=") + dataFolder;
    if (p.preserveAccessTime()) a << QStringLiteral("--preserve-access-time");
    if (p.preserveCreationTime()) a << QStringLiteral("--preserve-creation-time");
    if (p.preserveModificationTime()) a << QStringLiteral("--preserve-modification-time");
    if (p.preserveSourceAccessTime()) a << QStringLiteral("--preserve-source-access-time");
    if (!p.sourceBase().isEmpty()) a << QStringLiteral("--src-base=") + p.sourceBase();
    QString prefix = p.sourceRoot();
    if (!prefix.isEmpty()) {
        if (!prefix.endsWith(QLatin1Char('/')) && !prefix.endsWith(QLatin1Char('\\'))) prefix += QLatin1Char('/');
        a << QStringLiteral("--source-prefix64=") + base64(prefix);
    }
    const QString pathsFile = p.pathsFile();
    if (pathsFile.isEmpty()) {
        logError(QStringLiteral("file-list file is empty."));
        return QStringList();
    }
    a << (Tav::Core::Utils::lastPathComponent(pathsFile) == kFileList ? QStringLiteral("--file-list=")
                                                                      : QStringLiteral("--file-pair-list=")) +
             pathsFile;
    QString destination = p.destinationRoot().trimmed();
    if (destination.isEmpty()) destination = QStringLiteral("/");
    a << base64(destination);
    return a;
}

QString TransferWorker::validatePaths(QStringList* sources, QStringList* destinations) const {
    sources->clear();
    destinations->clear();
    if (!m_properties) return QString();
    const QVariantList paths = m_properties->paths();
    if (paths.isEmpty()) {
        logError(QStringLiteral("TransferWorker::validatePaths() - paths is empty."));
        return QString();
    }
    QStringList src, dst;
    bool pairMode = false;
    for (int i = 0; i < paths.size(); ++i) {
        const QVariantMap entry = paths.at(i).toMap();
        if (entry.isEmpty()) {
            logError(QStringLiteral("TransferWorker::validatePaths() - map is empty from paths."));
            return QString();
        }
        const QString source = entry.value(QStringLiteral("source")).toString();
        if (source.isEmpty()) {
            logError(QStringLiteral("TransferWorker::validatePaths() - source %1 is empty from paths.").arg(i));
            return QString();
        }
        const QString destination = entry.value(QStringLiteral("destination")).toString();
        if (i == 0) {
            pairMode = !destination.isEmpty();
        } else if (pairMode && destination.isEmpty()) {
            logError(QStringLiteral("TransferWorker::validatePaths() - destination %1 is empty but first element was "
                                    "parsed as --file-pairs-list.")
                         .arg(i));
            return QString();
        } else if (!pairMode && !destination.isEmpty()) {
            logError(QStringLiteral("TransferWorker::validatePaths() - destination %1 is not empty but first element "
                                    "was parsed as --file-list.")
                         .arg(i));
            return QString();
        }
        // One line per entry: a line end inside a path would shift every
        // later line of the file.
        if (source.contains(QLatin1Char('\n')) || source.contains(QLatin1Char('\r')) ||
            destination.contains(QLatin1Char('\n')) || destination.contains(QLatin1Char('\r'))) {
            logError(QStringLiteral("TransferWorker::validatePaths() - path %1 holds a line break.").arg(i));
            return QString();
        }
        src << source;
        dst << (pairMode ? destination : QString());
    }
    *sources = src;
    *destinations = dst;
    return pairMode ? kFilePairList : kFileList;
}

bool TransferWorker::createPathFiles() {
    if (!m_properties) return false;
    TransferProperties& p = *m_properties;
    QStringList sources, destinations;
    const QString name = validatePaths(&sources, &destinations);
    if (name.isEmpty() || sources.isEmpty() || sources.size() != destinations.size()) {
        logError(QStringLiteral("TransferWorker::createPathFiles() - failed to get sources/destinations from paths"));
        return false;
    }
    QString content;
    for (int i = 0; i < sources.size(); ++i) {
        content += sources.at(i) + QLatin1Char('\n');
        if (name == kFilePairList) content += destinations.at(i) + QLatin1Char('\n');
    }
    if (p.dataFolder().isEmpty()) p.setDataFolder(QDir::toNativeSeparators(QDir::temp().filePath(p.id())));
    const QString folder = p.dataFolder();
    // The lists name the user's files: the folder is the owner's only.
    if (!Core::Utils::makePrivateFolder(folder)) {
        logError(QStringLiteral("Could not create folder: ") + folder);
        return false;
    }
    const QString path = QDir::toNativeSeparators(QDir(folder).filePath(name));
    logInfo(QStringLiteral("\n\nWriting: %1\n----------------- tvcp input file ---------------\n").arg(path) +
            QStringLiteral("%1\n------------- end input file ----------------\n").arg(content));
    p.setPathsFile(path);
    // Written afresh: whatever lies there (a file of an earlier start, or a
    // link someone left) is removed first, so the write cannot follow it.
    QFile::remove(path);
    if (QFileInfo(path).isSymLink() || QFileInfo::exists(path)) {
        logError(QStringLiteral("Could not replace the old path file ") + path);
        return false;
    }
    return getUtils()->writeFile(path, content);
}

QStringList TransferWorker::testLoginArguments(const TransferProperties& properties) const {
    QStringList a{QStringLiteral("--mode=test-login"), QStringLiteral("--user=") + properties.hostUser(),
                  QStringLiteral("--host=") + properties.host(), QStringLiteral("-P"),
                  QString::number(properties.hostPort())};
    if (properties.sshFp().isEmpty() && setting(kIgnoreHostKeySetting, true).toBool())
        a << QStringLiteral("--ignore-host-key");
    else if (!properties.sshFp().isEmpty())
        a << QStringLiteral("--check-sshfp=") + properties.sshFp();
    if (properties.authenticationMethod() == QLatin1String("public_key"))
        a << QStringLiteral("-i") << Tav::Core::Utils::sshKeyPuttyPath();
    return a;
}

void TransferWorker::testCredentials(std::shared_ptr<TransferProperties> properties) {
    if (!properties) return;
    if (_credentialsProcess && _credentialsProcess->state() != QProcess::NotRunning) {
        _credentialsProcess->blockSignals(true);
        _credentialsProcess->kill();
        _credentialsProcess->waitForFinished(kReapWaitMs);
    }
    if (_credentialsProcess) {
        _credentialsProcess->blockSignals(false);
    } else {
        logDebug(QStringLiteral("TransferWorker::testCredentials() - _credentialsProcess is null. Creating new one."));
        createCredentialsProcess();
    }
    QString reason;
    if (!checkLaunchValues(*properties, &reason)) {
        logError(QStringLiteral("TransferWorker::testCredentials() - ") + reason);
        emit testCredentialsResult(false);
        return;
    }
    _credentialsProcess->setProcessEnvironment(
        buildEnvironment(properties->hostPassword(), properties->token(), properties->cookie(), QString(), QString(),
                         Settings::getProxyHttpUser(), Settings::getProxyHttpPassword()));
    const QString program = programPath();
    const QStringList arguments = testLoginArguments(*properties);
    logInfo(QStringLiteral("Testing Transfer credentials (command: %1).").arg(commandForLog(program, arguments)));
    _credentialsProcess->setStandardOutputFile(QProcess::nullDevice());
    _credentialsProcess->setStandardErrorFile(QProcess::nullDevice());
    _credentialsProcess->start(program, arguments, QIODevice::ReadWrite);
    _credentialsProcess->closeWriteChannel();
}

void TransferWorker::onTestCredentialsFinished(int exitCode, QProcess::ExitStatus status) {
    logDebug(QStringLiteral("TransferWorker::onTestCredentialsFinished(%1,%2)").arg(exitCode).arg(int(status)));
    emit testCredentialsResult(status == QProcess::NormalExit && exitCode == 0);
}

}  // namespace Core
