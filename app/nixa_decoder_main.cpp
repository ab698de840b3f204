#include <QApplication>

#include "viewer/form1.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    nixa::BeaconStore store;
    nixa::Form1 window(store);
    window.show();
    return app.exec();
}
