#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

#include "shell/seams.h"

namespace nixa {

class Form1;
class TrendWindow;
struct BeaconStore;

// View > Trend...: one trend window at a time, on the main window's store. It
// follows the store as logs are opened or a live session grows, a click on a
// beacon moves the main window's navigator there, and its two saves ask for a
// name behind the file-dialog seam.
class TrendCommand : public QObject {
    Q_OBJECT

public:
    // batch: the logs no save may replace.
    TrendCommand(Form1& form, const BeaconStore& store, const Seams& seams, std::function<std::vector<std::string>()> batch);
    ~TrendCommand() override;

    // Opens the window, or brings the open one to the front.
    void run();
    // The open window, or nullptr.
    TrendWindow* window() const;

    void savePng();
    void saveCsv();

private:
    // The file chosen for a save, checked against the logs; empty when there is none.
    QString chosenPath(const char* extension, const QString& filter);

    Form1& m_form;
    const BeaconStore& m_store;
    Seams m_seams;
    std::function<std::vector<std::string>()> m_batch;
    QPointer<TrendWindow> m_window;
};

}  // namespace nixa
