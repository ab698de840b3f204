#include "live/kiss_source.h"

#include <QDateTime>
#include <QFile>
#include <QSerialPort>
#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "decoder/beacon_decoder.h"
#include "live/retry_backoff.h"

namespace nixa {

namespace {

constexpr int kMaxRetrySeconds = 30;
constexpr int kSyncIntervalMs = 1000;
// The system's own limit is some two minutes of silence per attempt.
constexpr int kConnectTimeoutMs = 10000;
constexpr std::size_t kReadSize = 64 * 1024;
constexpr qint64 kSocketBufferSize = 256 * 1024;
// A peer that vanished without FIN or RST (power cut, a NAT or firewall
// dropping the flow) is found some 60 s after its last word.
constexpr int kKeepIdleSeconds = 30;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepProbes = 3;

}  // namespace

int RetryDelaySeconds(int attempt) { return BackoffSeconds(attempt, kMaxRetrySeconds); }

KissSource::KissSource(BeaconStore& store, QObject* parent)
    : QObject(parent),
      m_store(store),
      m_deframer([this](const std::uint8_t* frame, std::size_t length) { collect(frame, length); }),
      m_readBuffer(kReadSize)
{
    m_retryTimer.setSingleShot(true);
    m_syncTimer.setSingleShot(true);
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(kConnectTimeoutMs);
    m_silenceTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] { lose("Connection timed out"); });
    connect(&m_silenceTimer, &QTimer::timeout, this,
            [this] { lose(QString("nothing received for %1 s").arg(m_silenceMs / 1000.0)); });
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        setState(State::Connecting, "connecting to " + m_source.name());
        connectDevice();
    });
    connect(&m_syncTimer, &QTimer::timeout, this, &KissSource::syncLog);
}

KissSource::~KissSource()
{
    // No signals to a receiver that may be half destroyed itself.
    blockSignals(true);
    stop();
}

bool KissSource::start(const SourceAddress& source, const std::string& recordPath, Record record)
{
    stop();
    m_source = source;
    m_recordFile = recordPath;
    m_beacons = 0;
    m_attempt = 0;
    ++m_session;
    bool refused = false;
    const Result<> opened = record == Record::New ? m_log.openNew(m_recordFile, &refused) : m_log.open(m_recordFile, &refused);
    m_recordName = QFile::decodeName(m_recordFile.c_str());
    if (!opened) {
        reportRecordError(opened.error(), refused);
        return false;
    }
    // The first attempt waits for the event loop, so that the caller can say
    // where it records before the first state arrives.
    m_state = State::Waiting;
    m_stateText.clear();
    m_retryTimer.start(0);
    return true;
}

void KissSource::stop()
{
    if (m_state == State::Stopped)
        return;
    m_retryTimer.stop();
    m_syncTimer.stop();
    m_connectTimer.stop();
    m_silenceTimer.stop();
    closeDevice();
    resetStream();
    ++m_session;
    const Result<> closed = m_log.close();
    setState(State::Stopped, "disconnected from " + m_source.name());
    if (!closed)
        reportRecordError(closed.error());
}

void KissSource::setState(State state, const QString& text)
{
    m_state = state;
    m_stateText = text;
    emit stateChanged(state, text);
}

void KissSource::connectDevice()
{
    if (m_source.kind == SourceAddress::Kind::Tcp) {
        auto* socket = new QTcpSocket(this);
        // Unbounded by default: a fast server would fill it faster than frames are taken.
        socket->setReadBufferSize(kSocketBufferSize);
        m_device = socket;
        connect(socket, &QTcpSocket::connected, this, &KissSource::onConnected);
        connect(socket, &QIODevice::readyRead, this, &KissSource::readAvailable);
        connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { lose(socketLoss(socket)); });
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { lose(socketLoss(socket)); });
        m_connectTimer.start();
        socket->connectToHost(m_source.host, m_source.port, QIODevice::ReadOnly);
        return;
    }
    auto* port = new QSerialPort(m_source.device, this);
    m_device = port;
    port->setBaudRate(m_source.baudRate);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    connect(port, &QIODevice::readyRead, this, &KissSource::readAvailable);
    connect(port, &QSerialPort::errorOccurred, this, [this, port](QSerialPort::SerialPortError error) {
        // After a hang-up the port's own text is that of whatever system call failed last.
        if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError)
            lose("the device can no longer be read");
        else if (error != QSerialPort::NoError)
            lose(port->errorString());
    });
    // An open that fails has reported itself through errorOccurred already.
    if (port->open(QIODevice::ReadOnly))
        onConnected();
}

void KissSource::onConnected()
{
    m_connectTimer.stop();
    m_attempt = 0;
    resetStream();
    setKeepalive();
    if (m_silenceMs > 0)
        m_silenceTimer.start(m_silenceMs);
    setState(State::Connected, "connected to " + m_source.name());
}

void KissSource::setKeepalive()
{
    auto* socket = qobject_cast<QTcpSocket*>(m_device.data());
    if (!socket)
        return;
    const int fd = static_cast<int>(socket->socketDescriptor());
    const int on = 1;
    // The system's defaults would wait two hours before the first probe.
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes);
}

void KissSource::lose(const QString& reason)
{
    if (m_state != State::Connecting && m_state != State::Connected)
        return;
    // A device that never opened had no connection to lose.
    const bool unopened = m_state == State::Connecting && m_source.kind == SourceAddress::Kind::Serial;
    // Frames that were complete before the loss still count.
    if (m_state == State::Connected) {
        const quint64 session = m_session;
        readAvailable();
        if (m_session != session || m_state != State::Connected)
            return;
    }
    m_connectTimer.stop();
    m_silenceTimer.stop();
    closeDevice();
    resetStream();
    const int delay = RetryDelaySeconds(++m_attempt);
    setState(State::Waiting, QString(unopened ? "cannot open %1: %2; retrying in %3 s"
                                              : "connection to %1 lost: %2; retrying in %3 s")
                                 .arg(m_source.name(), reason)
                                 .arg(delay));
    m_retryTimer.start(delay * 1000);
}

QString KissSource::socketLoss(const QAbstractSocket* socket) const
{
    // Once connected, a timeout (ETIMEDOUT on a read) can only be the keepalive's: the peer is gone.
    const bool timedOut = socket->error() == QAbstractSocket::SocketTimeoutError ||
                          socket->errorString() == QString::fromLocal8Bit(std::strerror(ETIMEDOUT));
    if (m_state == State::Connected && timedOut)
        return QStringLiteral("no answer to keepalive");
    return socket->errorString();
}

void KissSource::closeDevice()
{
    if (!m_device)
        return;
    QIODevice* device = m_device;
    m_device = nullptr;
    device->disconnect(this);
    if (auto* socket = qobject_cast<QAbstractSocket*>(device))
        socket->abort();
    else if (device->isOpen())
        device->close();
    // Not deleted here: this may run inside one of the device's own signals.
    device->deleteLater();
}

void KissSource::resetStream()
{
    // The bytes of a frame cut off by a lost connection never reach the store.
    m_deframer = KissDeframer([this](const std::uint8_t* frame, std::size_t length) { collect(frame, length); });
    m_timestampBefore = false;
    m_frames.clear();
    m_lengths.clear();
    m_escaped.clear();
    m_lastEscaped = 0;
    m_batchBeacons = 0;
}

void KissSource::readAvailable()
{
    if (m_reading)
        return;  // a receiver that runs the event loop inside a signal; the loop below reads on
    m_reading = true;
    // One read at a time, recorded before the next: a burst never piles up here.
    while (m_device && m_state == State::Connected) {
        const qint64 n = m_device->read(m_readBuffer.data(), static_cast<qint64>(m_readBuffer.size()));
        if (n <= 0)
            break;
        if (m_silenceMs > 0)
            m_silenceTimer.start(m_silenceMs);
        m_arrival = QDateTime::currentMSecsSinceEpoch();
        m_deframer.feed(reinterpret_cast<const std::uint8_t*>(m_readBuffer.data()), static_cast<std::size_t>(n));
        commit();
    }
    m_reading = false;
}

void KissSource::collect(const std::uint8_t* frame, std::size_t length)
{
    if (m_beaconLimit > 0 && m_beacons + m_batchBeacons >= m_beaconLimit)
        return;
    if (length == kBeaconLength) {
        if (!m_timestampBefore) {
            const TimeFrame stamp = MakeTimeFrame(m_arrival);
            addFrame(stamp.data(), stamp.size());
        }
        ++m_batchBeacons;
        m_timestampBefore = false;
    } else {
        m_timestampBefore = AssignTimestampText(m_timestampText, frame, length);
    }
    addFrame(frame, length);
}

void KissSource::addFrame(const std::uint8_t* frame, std::size_t length)
{
    m_frames.insert(m_frames.end(), frame, frame + length);
    m_lengths.push_back(length);
    m_lastEscaped = m_escaped.size();
    AppendKissFrame(m_escaped, frame, length);
}

void KissSource::commit()
{
    // A timestamp frame that ends the read waits for its beacon, to be written with it.
    std::vector<std::uint8_t> heldFrame;
    std::string heldEscaped;
    if (m_timestampBefore && !m_lengths.empty()) {
        heldFrame.assign(m_frames.end() - static_cast<std::ptrdiff_t>(m_lengths.back()), m_frames.end());
        heldEscaped = m_escaped.substr(m_lastEscaped);
        m_frames.resize(m_frames.size() - m_lengths.back());
        m_lengths.pop_back();
        m_escaped.resize(m_lastEscaped);
    }
    const auto holdOver = [&] {
        m_frames.assign(heldFrame.begin(), heldFrame.end());
        m_lengths.clear();
        m_escaped.assign(heldEscaped);  // keeps its capacity for the next read
        m_lastEscaped = 0;
        if (!heldFrame.empty())
            m_lengths.push_back(heldFrame.size());
    };
    if (m_lengths.empty()) {
        holdOver();
        return;
    }
    RecordLog::Moved moved = RecordLog::Moved::No;
    if (const Result<> appended = m_log.append(m_escaped, &moved); !appended) {
        failRecording(appended.error());
        return;
    }
    sayMoved(moved);
    if (!m_syncTimer.isActive())
        m_syncTimer.start(kSyncIntervalMs);
    emit streamRecorded(QByteArrayView(m_escaped.data(), static_cast<qsizetype>(m_escaped.size())));

    // A receiver may stop the session, or start another, in beaconDecoded.
    // The frames are taken over by swapping, so both buffers keep their room.
    std::vector<std::uint8_t> frames;
    std::vector<std::size_t> lengths;
    frames.swap(m_takenFrames);
    lengths.swap(m_takenLengths);
    frames.swap(m_frames);
    lengths.swap(m_lengths);
    holdOver();
    m_batchBeacons = 0;
    const quint64 session = m_session;
    const std::uint8_t* frame = frames.data();
    for (const std::size_t length : lengths) {
        const bool beacon = length == kBeaconLength;
        if (!beacon || m_decodeBeacons)
            TakeKissFrame(m_store, frame, length);
        frame += length;
        if (beacon) {
            ++m_beacons;
            emit beaconDecoded(m_decodeBeacons ? m_store.FrameCount() : 0);
            if (m_session != session) {
                giveBack(std::move(frames), std::move(lengths));
                return;
            }
        }
    }
    giveBack(std::move(frames), std::move(lengths));
    if (m_beaconLimit > 0 && m_beacons >= m_beaconLimit)
        stop();
}

void KissSource::giveBack(std::vector<std::uint8_t> frames, std::vector<std::size_t> lengths)
{
    frames.clear();
    lengths.clear();
    m_takenFrames = std::move(frames);
    m_takenLengths = std::move(lengths);
}

void KissSource::syncLog()
{
    RecordLog::Moved moved = RecordLog::Moved::No;
    if (const Result<> synced = m_log.sync(&moved); !synced)
        failRecording(synced.error());
    else
        sayMoved(moved);
}

void KissSource::sayMoved(RecordLog::Moved moved)
{
    if (moved == RecordLog::Moved::Removed)
        emit recordNotice(m_recordName + " was removed; recording into a new " + m_recordName);
    else if (moved == RecordLog::Moved::RenamedAway)
        emit recordNotice(m_recordName + " was moved away; recording into a new " + m_recordName);
}

void KissSource::failRecording(const std::string& reason)
{
    // Nothing more is shown than the log holds: the session ends here.
    (void)m_log.close();
    const quint64 session = m_session;
    reportRecordError(reason);
    if (m_session == session)
        stop();
}

void KissSource::reportRecordError(const std::string& reason, bool refused)
{
    const QString text = QString::fromLocal8Bit(reason.c_str());
    emit recordError(m_recordName + (refused ? " " + text : " could not be written: " + text));
}

}  // namespace nixa
