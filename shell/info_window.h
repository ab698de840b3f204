#pragma once

#include <QIcon>
#include <QImage>
#include <QString>
#include <QWidget>

class QFrame;
class QLabel;

namespace nixa {

// "Version 0.1    (29 May 2017)"
QString VersionLine();
// The warranty disclaimer shown at the foot of the Info window.
QString DisclaimerText();
// The program's icon and the greyscale hardware picture, drawn here so that
// the program carries no image files.
QIcon ProgramIcon();
QImage SatellitePicture();

// The Info window: title, version, maker and disclaimer. Closing it discards it.
class InfoWindow : public QWidget {
    Q_OBJECT

public:
    explicit InfoWindow(QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label8 = nullptr;
    QFrame* Frame1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label11 = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Shows the Info window, or raises and activates the one already open.
InfoWindow* ShowInfo();
// The open Info window, or nullptr.
InfoWindow* OpenInfo();

}  // namespace nixa
