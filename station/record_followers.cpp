#include "station/record_followers.h"

#include <QCoreApplication>

#include "archive/archive_feed.h"
#include "base/version.h"
#include "live/forwarder.h"
#include "live/receive_session.h"

namespace nixa {

namespace {

class ServeFollower : public LogFollower {
public:
    explicit ServeFollower(std::unique_ptr<KissServer> server) : m_server(std::move(server)) {}
    void recorded(QByteArrayView bytes) override
    {
        if (m_server)
            m_server->send(bytes);
    }
    void sessionEnded() override { m_server.reset(); }
    void finish() override { m_server.reset(); }

private:
    std::unique_ptr<KissServer> m_server;
};

class ForwardFollower : public LogFollower {
public:
    explicit ForwardFollower(std::unique_ptr<Forwarder> forwarder) : m_forwarder(std::move(forwarder)) {}
    void beaconRecorded() override { m_forwarder->beaconRecorded(); }
    void finish() override { m_forwarder->stop(); }
    QString status(QString& details) const override
    {
        if (!m_forwarder->active())
            return {};
        QString text = QString("forwarded %1, waiting %2").arg(m_forwarder->sent()).arg(m_forwarder->waiting());
        if (const QString problems = m_forwarder->problems(&details); !problems.isEmpty())
            text += " (" + problems + ")";
        return text;
    }

private:
    std::unique_ptr<Forwarder> m_forwarder;
};

class ArchiveFollower : public LogFollower {
public:
    explicit ArchiveFollower(std::unique_ptr<ArchiveFeed> feed) : m_feed(std::move(feed)) {}
    void beaconRecorded() override { m_feed->beaconRecorded(); }
    void finish() override
    {
        m_feed->finish();
        // Its last state change, said before the program ends.
        QCoreApplication::sendPostedEvents(m_feed.get());
    }
    QString status(QString&) const override
    {
        // Reception goes on; the record log keeps what the archive misses meanwhile.
        return m_feed->state() == ArchiveFeed::State::Unreachable ? QStringLiteral("archive cannot be reached") : QString();
    }

private:
    std::unique_ptr<ArchiveFeed> m_feed;
};

}  // namespace

RecordFollowers::RecordFollowers(ReceiveSession& session, QObject* parent) : QObject(parent), m_session(session)
{
    KissSource& source = session.source();
    connect(&source, &KissSource::streamRecorded, this, [this](QByteArrayView bytes) {
        for (auto& follower : m_followers)
            follower->recorded(bytes);
    });
    connect(&source, &KissSource::beaconDecoded, this, [this] {
        for (auto& follower : m_followers)
            follower->beaconRecorded();
    });
}

RecordFollowers::~RecordFollowers() = default;

Result<> RecordFollowers::start(FollowerPlan plan)
{
    clear();
    const std::string& log = m_session.source().recordFile();
    std::vector<std::unique_ptr<LogFollower>> followers;
    if (plan.serve) {
        auto server = std::make_unique<KissServer>();
        if (Result<> listening = server->listen(*plan.serve); !listening)
            return Fail((plan.program.empty() ? "" : plan.program + ": ") + QString::fromStdString(listening.error()).toLocal8Bit().toStdString());
        m_session.say("serving KISS on " + plan.serve->name());
        connect(server.get(), &KissServer::message, &m_session, &ReceiveSession::say);
        followers.push_back(std::make_unique<ServeFollower>(std::move(server)));
    }
    if (plan.forwarding) {
        plan.forwarding->station.version = QString::fromLatin1(kVersionNumber);
        auto forwarder = std::make_unique<Forwarder>(std::move(*plan.forwarding), log, plan.dryRun);
        connect(forwarder.get(), &Forwarder::message, &m_session, &ReceiveSession::say);
        connect(forwarder.get(), &Forwarder::countsChanged, this, &RecordFollowers::changed);
        connect(forwarder.get(), &Forwarder::dryRunBody, &m_session, [this](const QByteArray& body) { m_session.print((body + '\n').toStdString()); });
        if (Result<> started = forwarder->start(); !started.ok())
            return started;
        followers.push_back(std::make_unique<ForwardFollower>(std::move(forwarder)));
    }
    if (plan.archive) {
        auto feed = std::make_unique<ArchiveFeed>(std::move(plan.archive->url), log, plan.archive->station, plan.archive->zone);
        if (plan.archive->place)
            feed->setStationPlace(*plan.archive->place);
        connect(feed.get(), &ArchiveFeed::message, &m_session, &ReceiveSession::say);
        connect(feed.get(), &ArchiveFeed::stateChanged, this, &RecordFollowers::changed);
        feed->start();
        followers.push_back(std::make_unique<ArchiveFollower>(std::move(feed)));
    }
    m_followers = std::move(followers);
    return {};
}

void RecordFollowers::sessionEnded()
{
    for (auto& follower : m_followers)
        follower->sessionEnded();
}

void RecordFollowers::finish()
{
    for (auto& follower : m_followers)
        follower->finish();
}

void RecordFollowers::clear() { m_followers.clear(); }

QStringList RecordFollowers::status(QString* details) const
{
    QStringList states;
    QString reasons;
    for (const auto& follower : m_followers) {
        QString more;
        if (const QString state = follower->status(more); !state.isEmpty())
            states.append(state);
        if (!more.isEmpty())
            reasons += (reasons.isEmpty() ? "" : "\n") + more;
    }
    if (details)
        *details = reasons;
    return states;
}

}  // namespace nixa
