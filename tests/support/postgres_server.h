#pragma once

#include <QString>

#include <string>

namespace nixa::test {

// A PostgreSQL server of the test's own: a cluster made by initdb in a
// temporary folder, run by pg_ctl on a free local port with its socket in a
// private folder, as the user nobody when the tests run as root. Logins over
// TCP need the password; each test makes a database of its own.
class PostgresServer {
public:
    static constexpr char kUser[] = "nixa";
    static constexpr char kPassword[] = "s3cret-Pw";

    PostgresServer();  // made and started; error() says why not
    ~PostgresServer();  // stopped and removed
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    const std::string& error() const { return m_error; }
    int port() const { return m_port; }
    bool start();
    bool stop();

    // A new empty database; false, with error() set, when it cannot be made.
    bool createDatabase(const std::string& name);
    // postgresql://nixa:<password>@127.0.0.1:<port>/<database>
    std::string url(const std::string& database) const;

private:
    bool run(const QString& program, const QStringList& args, bool asServerUser);

    QString m_bin;     // the folder of initdb and pg_ctl
    QString m_folder;  // the temporary folder: data/, socket/
    int m_port = 0;
    bool m_running = false;
    std::string m_error;
};

// One server for the whole test program, started on first use.
PostgresServer& SharedPostgres();

// The URL of a new empty database on the shared server, named after the
// prefix, this process and a count, so cases and parallel test programs never
// share one; empty, with the reason in why, when it cannot be made.
std::string NewSharedDatabase(const std::string& prefix, std::string& why);

}  // namespace nixa::test
