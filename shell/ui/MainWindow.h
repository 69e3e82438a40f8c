#pragma once
#include <QMainWindow>

namespace voren::shell {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

} // namespace voren::shell
