#include "tests/support/postgres_server.h"

#include <atomic>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

namespace nixa::test {

namespace {

// The newest installed server's programs.
QString ServerBinFolder()
{
    QDir lib(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& version : versions) {
        const QString bin = lib.filePath(version + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    return {};
}

int FreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

}  // namespace

PostgresServer::PostgresServer()
{
    m_bin = ServerBinFolder();
    if (m_bin.isEmpty()) {
        m_error = "PostgreSQL's initdb was not found under /usr/lib/postgresql: run scripts/install-deps";
        return;
    }
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/nixa-pg-XXXXXX"));
    folder.setAutoRemove(false);
    m_folder = folder.path();
    QDir(m_folder).mkpath(QStringLiteral("socket"));
    QFile pw(m_folder + QStringLiteral("/pw"));
    pw.open(QIODevice::WriteOnly);
    pw.write(kPassword);
    pw.close();
    if (::geteuid() == 0) {
        // The server refuses to run as root.
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody || !run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody"), m_folder}, false))
            return;
        ::chmod(m_folder.toLocal8Bit().constData(), 0700);
    }
    if (!run(m_bin + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), m_folder + QStringLiteral("/data"), QStringLiteral("-U"), QString::fromLatin1(kUser),
              QStringLiteral("--pwfile=") + m_folder + QStringLiteral("/pw"), QStringLiteral("--auth-local=trust"),
              QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("--no-locale"), QStringLiteral("-E"), QStringLiteral("UTF8"),
              QStringLiteral("--no-sync")},
             true))
        return;
    m_port = FreePort();
    start();
}

PostgresServer::~PostgresServer()
{
    stop();
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

bool PostgresServer::run(const QString& program, const QStringList& args, bool asServerUser)
{
    QProcess process;
    QString command = program;
    QStringList arguments = args;
    if (asServerUser && ::geteuid() == 0) {
        command = QStringLiteral("runuser");
        arguments = QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), program} + args;
    }
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_folder);
    process.start(command, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = (program + QStringLiteral(" failed: ")).toStdString() + process.readAll().toStdString() + process.errorString().toStdString();
        return false;
    }
    return true;
}

bool PostgresServer::start()
{
    if (m_running)
        return true;
    const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=40")
                                .arg(m_port)
                                .arg(m_folder + QStringLiteral("/socket"));
    m_running = run(m_bin + QStringLiteral("/pg_ctl"),
                    {QStringLiteral("-D"), m_folder + QStringLiteral("/data"), QStringLiteral("-l"), m_folder + QStringLiteral("/log"),
                     QStringLiteral("-o"), options, QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")},
                    true);
    if (m_running)
        m_error.clear();
    return m_running;
}

bool PostgresServer::stop()
{
    if (!m_running)
        return true;
    m_running = !run(m_bin + QStringLiteral("/pg_ctl"),
                     {QStringLiteral("-D"), m_folder + QStringLiteral("/data"), QStringLiteral("-m"), QStringLiteral("fast"),
                      QStringLiteral("-w"), QStringLiteral("stop")},
                     true);
    return !m_running;
}

bool PostgresServer::createDatabase(const std::string& name)
{
    // Over the private socket, where the cluster's own user needs no password.
    return run(m_bin + QStringLiteral("/createdb"),
               {QStringLiteral("-h"), m_folder + QStringLiteral("/socket"), QStringLiteral("-p"), QString::number(m_port),
                QStringLiteral("-U"), QString::fromLatin1(kUser), QString::fromStdString(name)},
               true);
}

std::string PostgresServer::url(const std::string& database) const
{
    return std::string("postgresql://") + kUser + ":" + kPassword + "@127.0.0.1:" + std::to_string(m_port) + "/" + database;
}

PostgresServer& SharedPostgres()
{
    static PostgresServer server;
    return server;
}

std::string NewSharedDatabase(const std::string& prefix, std::string& why)
{
    PostgresServer& server = SharedPostgres();
    static std::atomic<int> databases{0};
    const std::string name = prefix + std::to_string(::getpid()) + "_" + std::to_string(++databases);
    if (!server.error().empty() || !server.createDatabase(name)) {
        why = server.error();
        return {};
    }
    return server.url(name);
}

}  // namespace nixa::test
