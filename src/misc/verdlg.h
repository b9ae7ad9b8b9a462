// The version dialog: name, version, copyright and build of the program.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
struct VersionResource;

class TVerForm : public QDialog {
    Q_OBJECT
public:
    explicit TVerForm(QWidget *parent = nullptr);
    TVerForm(const VersionResource &resource, QWidget *parent);

    QLabel *Image1, *AppName, *Version, *CopyRight, *VerInfo;
    QPushButton *Button1;

    void Button1Click() { hide(); }

private:
    void FormCreate(const VersionResource &resource);
};
