#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <string>
#include <vector>

#include "decoder/frame_store.h"
#include "decoder/kiss_reader.h"
#include "live/record_log.h"
#include "live/source_address.h"

class QAbstractSocket;
class QIODevice;

namespace nixa {

// The delay before reconnection attempt n (from 1): 1, 2, 4 ... seconds, at most 30.
int RetryDelaySeconds(int attempt);

// A live session: reads the KISS stream of a server or a serial TNC, decodes it
// into the caller's store exactly as ReadKissFile would decode the same bytes,
// and records every frame it takes to a log, so that reading the log afterwards
// gives the same records:
// - a frame is taken only on its closing FEND; a frame cut off by a lost
//   connection is dropped;
// - a beacon without a timestamp frame directly before it gets one made from
//   its arrival time (0x09 and milliseconds since 1970 UTC, big-endian);
// - the frames of one read are written to the log before they reach the store,
//   and the log is synced at most once a second and at the end.
// - a timestamp frame is written in one piece with the beacon after it, so
//   that another program appending to the same log never comes between them.
// A lost connection is retried after 1, 2, 4 ... 30 s until stop(). A server
// that vanishes without a word is found by TCP keepalive (30 s idle, then 3
// probes 10 s apart), and any source silent for longer than the silence
// timeout, when one is set, counts as lost too.
class KissSource : public QObject {
    Q_OBJECT

public:
    enum class State { Stopped, Connecting, Connected, Waiting };
    Q_ENUM(State)

    explicit KissSource(BeaconStore& store, QObject* parent = nullptr);
    ~KissSource() override;

    enum class Record {
        Append,  // to the log at the path, made when missing
        New,     // to a new log: the path, or when taken the first free "-2", "-3" ... name
    };

    // Opens the record log (a path in file-system bytes); connecting starts
    // when the event loop runs next (until then the state is Waiting, without
    // a text). When the log cannot be opened, or is a symbolic link, a pipe or
    // a device, recordError tells why, nothing starts and the result is false.
    bool start(const SourceAddress& source, const std::string& recordPath, Record record = Record::Append);
    // Ends the session: the connection closes, a frame in progress is dropped,
    // the log is synced and closed. Safe to call from any of the signals.
    void stop();
    // Ends the session by itself once this many beacons were taken; 0: never.
    void setBeaconLimit(int beacons) { m_beaconLimit = beacons; }
    // How long a connection attempt may wait for the server's answer before it
    // counts as lost; 10 s unless a test says otherwise.
    void setConnectTimeout(int ms) { m_connectTimer.setInterval(ms); }
    // How long a connected source may stay silent before it counts as lost; 0: for ever,
    // as a satellite is silent between its passes.
    void setSilenceTimeout(int ms) { m_silenceMs = ms; }
    // Off: beacons are recorded and counted, and beaconDecoded(0) tells of
    // each, but none is decoded into the store, for a receiver that reads none.
    void setDecodeBeacons(bool decode) { m_decodeBeacons = decode; }

    State state() const { return m_state; }
    QString stateText() const { return m_stateText; }
    // The record log's path for messages, and in file-system bytes.
    QString recordPath() const { return m_recordName; }
    const std::string& recordFile() const { return m_recordFile; }
    int beaconCount() const { return m_beacons; }  // of this session

signals:
    // "connecting to X", "connected to X",
    // "connection to X lost: <reason>; retrying in N s", "disconnected from X".
    void stateChanged(nixa::KissSource::State state, const QString& text);
    // Record n of the store (counted from 1) was just decoded, and is in the log
    // (n is 0 when beacons are not decoded). The receiver may empty the store
    // here; the receive time carries on.
    void beaconDecoded(int n);
    // "<path> could not be written: <reason>" or "<path> is a symbolic link;
    // not recording into it". The session stops, or never began.
    void recordError(const QString& message);
    // Bytes just appended to the log (whole KISS frames), for re-serving; the
    // view lives only during the call.
    void streamRecorded(QByteArrayView bytes);
    // "<path> was removed; recording into a new <path>". The session goes on.
    void recordNotice(const QString& message);

private:
    void setState(State state, const QString& text);
    void connectDevice();
    void onConnected();
    void lose(const QString& reason);
    void closeDevice();
    void resetStream();
    void readAvailable();
    void collect(const std::uint8_t* frame, std::size_t length);
    void addFrame(const std::uint8_t* frame, std::size_t length);
    void commit();
    void giveBack(std::vector<std::uint8_t> frames, std::vector<std::size_t> lengths);
    void syncLog();
    void sayMoved(RecordLog::Moved moved);
    void failRecording(const std::string& reason);
    void reportRecordError(const std::string& reason, bool refused = false);
    void setKeepalive();
    QString socketLoss(const QAbstractSocket* socket) const;

    BeaconStore& m_store;
    SourceAddress m_source;
    QString m_recordName;  // the record log's path, for messages
    std::string m_recordFile;
    RecordLog m_log;
    State m_state = State::Stopped;
    QString m_stateText;
    QPointer<QIODevice> m_device;
    QTimer m_retryTimer;
    QTimer m_connectTimer;
    QTimer m_syncTimer;
    QTimer m_silenceTimer;
    int m_silenceMs = 0;
    int m_attempt = 0;  // failed attempts since the last connection
    KissDeframer m_deframer;

    // The frames of one read: their bytes one after another, their lengths, and the log's bytes.
    std::vector<std::uint8_t> m_frames;
    std::vector<std::size_t> m_lengths;
    // The last read's, once decoded: kept for their room.
    std::vector<std::uint8_t> m_takenFrames;
    std::vector<std::size_t> m_takenLengths;
    std::string m_escaped;
    std::size_t m_lastEscaped = 0;  // where the last frame's bytes begin in m_escaped
    std::vector<char> m_readBuffer;
    std::int64_t m_arrival = 0;  // ms since 1970 UTC of the read in hand
    bool m_timestampBefore = false;  // the last frame taken was a timestamp frame
    std::string m_timestampText;     // its text, only to tell; kept for its room
    bool m_reading = false;
    int m_batchBeacons = 0;
    int m_beacons = 0;
    int m_beaconLimit = 0;
    bool m_decodeBeacons = true;
    quint64 m_session = 0;
};

}  // namespace nixa
