#pragma once

#include <QMainWindow>
#include <QRect>

#include <array>
#include <span>
#include <string_view>

#include "decoder/channels.h"
#include "decoder/frame_store.h"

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

// Place of one control in twips: left and top within its parent ("Form1" is the
// client area, the central widget "ClientArea"), then width and height.
struct ControlPlace {
    std::string_view name;
    std::string_view parent;
    int left;
    int top;
    int width;
    int height;
};

// The main window. Controls are public members named as their object names, so
// the shell's commands and the tests reach them directly; the per-channel
// arrays are indexed by channel number. Array entries carry the object name of
// the array, an underscore and the channel: "Option1_0" .. "Option1_10",
// "Text1_0" .. "Text1_10", "Label2_0" .. "Label2_7".
class Form1 : public QMainWindow {
    Q_OBJECT

public:
    explicit Form1(BeaconStore& store, QWidget* parent = nullptr);

    // Every control's place, the one source of the layout.
    static std::span<const ControlPlace> Layout();
    // Where MSChart1 belongs inside Frame1, in pixels. Check1 must be raised
    // above the chart once the chart exists.
    static QRect ChartGeometry();
    // Client area size in pixels.
    static QSize ClientSize();
    // "Option1", 3 -> "Option1_3".
    static QString ArrayName(std::string_view array, int index);

    // Menus. The shell connects the commands to these actions.
    QMenu* MnuFile = nullptr;
    QAction* MenuFileOpen = nullptr;
    QAction* MenuFileExit = nullptr;
    QMenu* MnuSettings = nullptr;
    QAction* WriteCSVFile = nullptr;
    QAction* WriteTLMFile = nullptr;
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

    BeaconStore& store() { return m_store; }

    // Captions and units onto the grid, and the store emptied.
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

private:
    void buildMenus();
    void buildControls();
    void clearFrameView();

    BeaconStore& m_store;
    QWidget* m_clientArea = nullptr;
};

}  // namespace nixa
