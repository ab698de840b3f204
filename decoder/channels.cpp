#include "decoder/channels.h"

namespace nixa {

const std::array<Channel, kChannelCount> kChannels = {{
    {"Mode", "", true, ValueForm::Whole},
    {"Batt Voltage", "V", true, ValueForm::OneDecimal},
    {"Batt Current", "mA", true, ValueForm::OneDecimal},
    {"3V3 Bus Current", "mA", true, ValueForm::OneDecimal},
    {"5V Bus Current", "mA", true, ValueForm::OneDecimal},
    {"COMM Temperature", "C", true, ValueForm::OneDecimal},
    {"EPS Temperature", "C", true, ValueForm::OneDecimal},
    {"Battery Temperature", "C", true, ValueForm::OneDecimal},
    {"Power Info", "", false, ValueForm::Hex},
    {"Services enabled", "", false, ValueForm::Hex},
    {"Services running", "", false, ValueForm::Hex},
}};

}  // namespace nixa
