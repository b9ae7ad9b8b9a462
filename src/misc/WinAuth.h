// Registration of the web server's Basic-authentication user, stored encrypted.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class TMainForm;

class TWinAuthFrm : public QDialog {
    Q_OBJECT
public:
    TWinAuthFrm(TMainForm &main, QWidget *parent = nullptr);

    QLabel *Label1, *Label5, *Label6;
    QLineEdit *UsrEdit, *PwdEdit;
    QPushButton *BitBtn1, *BitBtn2;

    void BitBtn1Click();

private:
    void FormCreate();
    TMainForm &m_main;
};
