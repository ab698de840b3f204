#include "viewer/form1.h"

namespace nixa {

Form1::Form1(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("Form1");
    setWindowTitle("NIXA (KT04) Telemetry Beacon Decoder (QX0ZQ)   ");
}

}  // namespace nixa
