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

    QLabel *Image1 = nullptr, *AppName = nullptr, *Version = nullptr, *CopyRight = nullptr, *VerInfo = nullptr;
    QPushButton *Button1 = nullptr;

    void Button1Click() { hide(); }

protected:
    void changeEvent(QEvent *event) override;

private:
    void FormCreate(const VersionResource &resource);
    // Navy on a light dialog; on a dark one a light blue of the same hue.
    void ColourAppName();
};
