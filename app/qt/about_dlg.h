// CAboutDlg: the modal About box, opened from the main window's context menu.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    // The parent is the main window: the box is centred over it and blocks its input.
    explicit CAboutDlg(QWidget* parent = nullptr);
};
