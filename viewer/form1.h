#pragma once

#include <QMainWindow>

namespace nixa {

class Form1 : public QMainWindow {
    Q_OBJECT

public:
    explicit Form1(QWidget* parent = nullptr);
};

}  // namespace nixa
