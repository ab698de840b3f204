#include <QApplication>

#include "viewer/form1.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    nixa::Form1 window;
    window.show();
    return app.exec();
}
