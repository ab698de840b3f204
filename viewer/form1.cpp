#include "viewer/form1.h"

namespace nixa {

Form1::Form1(BeaconStore& store, QWidget* parent) : QMainWindow(parent), m_store(store)
{
    setObjectName("Form1");
    setWindowTitle("NIXA (KT04) Telemetry Beacon Decoder (QX0ZQ)   ");
}

void Form1::ResetChannels() { m_store.ResetChannels(); }
void Form1::ShowFrame() {}
void Form1::HScroll1_Change() {}
void Form1::Option1_Click(int) {}
void Form1::DrawChart(int) {}
void Form1::FileDone() {}

}  // namespace nixa
