#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orbit/elements.h"
#include "orbit/observer.h"
#include "shell/seams.h"

namespace nixa {

class Archive;
class BackgroundRead;
class Form1;
struct BeaconStore;
struct LogRead;

// File > Open Archive...: asks for a span of receive time and a station, then
// shows the archive's beacons of that span as a batch, as Open Kissfile shows
// a batch of logs, read beside the window. The batch is named
// `archive-<from yyyyMMdd-HHmmss>-<to yyyyMMdd-HHmmss>` (UTC) under the record
// logs' prefix, so its exports and screenshot are named after it.
class ArchiveCommand : public QObject {
    Q_OBJECT

public:
    // archiveUrl: conf.ini's ARCHIVE, empty for the default; logPath: the
    // prefix of the record logs, in file-system bytes.
    ArchiveCommand(Form1& form, BeaconStore& store, Seams seams, std::string archiveUrl, std::string logPath,
                   QObject* parent = nullptr);
    ~ArchiveCommand() override;

    void run();
    // From the dialog's answer to the end of the read.
    bool running() const { return m_running; }
    // The default record folder is the user's documents folder: made when
    // missing, so that the batch's exports can be written there.
    void setCreateLogFolder(bool create) { m_createLogFolder = create; }

signals:
    // A batch begins: the store is about to be emptied.
    void resetting();
    // The archive's beacons are shown, or could not be read.
    void batchEnded();
    // The archive's element sets, and the place of the station shown: the
    // one chosen, or with all of them the only one with a place.
    void orbitRead(const std::vector<orbit::ElementSet>& sets, const std::optional<orbit::Geodetic>& place);

private:
    struct Span {
        std::optional<std::int64_t> from, to;  // ms since 1970 UTC; none: no bound
        std::int64_t nameFrom = 0, nameTo = 0;
    };
    std::optional<Span> spanOf(Archive& archive, const ArchiveChoice& choice, std::string& error);
    void read(const std::string& name, const Span& span, const QString& station);
    void readOrbit(Archive& archive, const QString& station);
    void readDone(LogRead& read);
    void fail(const QString& message);

    Form1& m_form;
    BeaconStore& m_store;
    Seams m_seams;
    std::string m_archiveUrl;
    std::string m_logPath;
    QString m_shownUrl;  // the archive's URL without its password
    bool m_running = false;
    bool m_createLogFolder = false;
    std::shared_ptr<std::string> m_readError;
    std::unique_ptr<BackgroundRead> m_read;
};

// "archive-20170529-110000-20170530-110000": the name of the batch from..to.
std::string ArchiveBatchName(std::int64_t fromMs, std::int64_t toMs);

}  // namespace nixa
