#pragma once

#include <QHash>
#include <QImage>
#include <QMainWindow>
#include <QStringList>

#include <array>
#include <string_view>

#include "decoder/beacon_layout.h"
#include "decoder/frame_store.h"
#include "decoder/limits.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QScrollBar;

namespace nixa {

class MsChart;

// The main window: the channel grid, the information row, the chart and the
// navigator over the records of the store.
//
// Its controls are its own; commands reach them only through the operations
// and signals below. Every control carries its object name, by which the
// tests and the screenshot find it. Per-channel controls are named after their
// array, an underscore and the channel: "Option1_0" .. "Option1_10",
// "Text1_0" .. "Text1_10", "Label2_0" .. "Label2_7".
class Form1 : public QMainWindow {
    Q_OBJECT

public:
    // The store is the program's: the window only reads it.
    explicit Form1(const BeaconStore& store, QWidget* parent = nullptr);

    // "Option1", 3 -> "Option1_3".
    static QString ArrayName(std::string_view array, int index);

    // Each channel's limits: a value outside them shows in red or amber, its
    // box's tooltip gives them, and its chart draws them.
    void setLimits(const LimitTable& limits);
    const LimitTable& limits() const { return m_limits; }

    // Captions and units onto the grid, and no record counted as shown: what
    // the window does once the store has been emptied for a new batch.
    void ResetChannels();
    // The record at the navigator's position into the grid and the information
    // row; with no record there, both are emptied.
    void ShowFrame();
    void HScroll1_Change();
    void Option1_Click(int Index);
    void Check1_Click();
    void DrawChart(int channel);
    // What the window does after every file the log reader finishes:
    // Option1_Click(3), Option1(3) ticked, HScroll1_Change.
    void FileDone();
    // After records were appended to the store: the navigator, the counter and
    // the frame shown follow the store, and the chart of the chosen channel is
    // drawn again. A navigator that stood on the last record (or on none) moves
    // on to the newest; one the user put elsewhere stays. After the store was
    // emptied, the same shows an empty store: no values, labels or counter, an
    // empty chart, the navigator disabled.
    void RecordsAppended();

    // The navigator onto record n (counted from 1), as if the user had moved it there.
    void showRecord(int n);

    // The record whose values the grid shows, counted from 1; 0 while the grid
    // shows none.
    int shownFrame() const { return m_shownFrame; }
    // The channel the chart draws.
    int selectedChannel() const { return m_selectedChannel; }
    // Empties the eleven value boxes; the rest of the view stays.
    void clearValues();

    // The status line: each message replaces the whole text and clears the
    // tooltip, and shows from its start, fitted to the line (FitStatus); the
    // tooltip then gives the whole text.
    void setStatus(const QString& text);
    // A message of several states, joined by "; ", each shown whole or not at all.
    void setStatus(const QStringList& states);
    const QString& statusText() const { return m_status; }
    // The tooltip of the message now shown: what did not fit in one line.
    void setStatusToolTip(const QString& toolTip);
    void setScreenshotButtonVisible(bool visible);
    // "Disconnect" is offered only while a live session runs.
    void setDisconnectEnabled(bool enabled);
    // The client area as it is on screen, less the screenshot button and the
    // chart-style box, which are hidden while the picture is taken.
    QImage clientAreaPicture();

signals:
    // The menu items and the screenshot button; the shell connects the commands.
    void openRequested();
    void openArchiveRequested();
    void connectRequested();
    void disconnectRequested();
    void exitRequested();
    void writeCsvRequested();
    void writeTlmRequested();
    void infoRequested();
    void trendRequested();
    // The store was emptied or has grown: views of it follow.
    void recordsChanged();
    void screenshotRequested();

private:
    void buildMenus();
    void buildControls();
    void showStatus();
    // The controls by kind, then each put in its place from the layout table.
    void buildChannels(QHash<QString, QWidget*>& controls, const QColor& systemText);
    void buildLabels(QHash<QString, QWidget*>& controls);
    void buildChart(QHash<QString, QWidget*>& controls, const QColor& systemText);
    void buildNavigation(QHash<QString, QWidget*>& controls, const QColor& systemText);
    void placeControls(const QHash<QString, QWidget*>& controls);
    void clearFrameView();
    void showValue(int channel, const BeaconFrame& frame, char decimalMark);

    const BeaconStore& m_store;
    LimitTable m_limits;
    int m_selectedChannel = 0;
    std::array<QColor, kChannelCount> m_valueText;  // a value box's text colour inside limits
    int m_shownFrame = 0;
    QStringList m_states;
    QString m_status;
    QString m_statusDetails;
    QWidget* m_clientArea = nullptr;

    // Menus.
    QMenu* MnuFile = nullptr;
    QAction* MenuFileOpen = nullptr;
    QAction* MenuFileOpenArchive = nullptr;
    QAction* MenuFileConnect = nullptr;
    QAction* MenuFileDisconnect = nullptr;
    QAction* MenuFileExit = nullptr;
    QMenu* MnuSettings = nullptr;
    QAction* WriteCSVFile = nullptr;
    QAction* WriteTLMFile = nullptr;
    QMenu* MnuView = nullptr;
    QAction* MenuViewTrend = nullptr;
    QAction* MnuInfo = nullptr;

    // The channel grid.
    QGroupBox* Frame2 = nullptr;
    std::array<QRadioButton*, kChannelCount> Option1{};
    std::array<QLineEdit*, kChannelCount> Text1{};
    std::array<QLabel*, kChannelCount> Label2{};  // nullptr for channels 8 to 10: they have no unit label

    // The information row.
    QLabel* Label1 = nullptr;  // Path
    QLabel* Label7 = nullptr;  // BeaconText
    QLabel* Label4 = nullptr;  // "OBC Time"
    QLabel* Label3 = nullptr;  // ObcTime
    QLabel* Label5 = nullptr;  // "RX Time"
    QLabel* Label6 = nullptr;  // RxTime

    // The chart frame.
    QGroupBox* Frame1 = nullptr;
    MsChart* MSChart1 = nullptr;
    QCheckBox* Check1 = nullptr;

    // The bottom row.
    QPushButton* Command1 = nullptr;
    QLineEdit* Text4 = nullptr;  // status line
    QLineEdit* Text2 = nullptr;  // frame counter
    QScrollBar* HScroll1 = nullptr;
};

}  // namespace nixa
