/*
 * Edits the web server's Basic-authentication user and password, which the main form keeps
 * encrypted. The constructor lays out fixed-position widgets and then calls FormCreate, which
 * decrypts the stored pair into the two fields. The register button encrypts both fields back into
 * the main form and writes them to the WINAUTH section of the settings file. It then accepts the
 * dialog. Cancel only rejects, leaving the stored pair as it was.
 */
#include "WinAuth.h"

#include "agent/TMainForm.h"
#include "config/Cipher.h"
#include "config/IniFile.h"
#include "ui/FormKit.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

TWinAuthFrm::TWinAuthFrm(TMainForm &main, QWidget *parent) : QDialog(parent), m_main(main)
{
    setObjectName(QStringLiteral("WinAuthFrm"));
    setWindowTitle(QStringLiteral("ベーシック認証登録"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(main.font());
    setFixedSize(365, 101);

    auto label = [this](const char *name, const QString &text, int x, int y) {
        return FormLabel(this, name, text, x, y);
    };
    Label1 = label("Label1", QStringLiteral("Webｻｰﾊﾞのﾍﾞｰｼｯｸ認証ﾕｰｻﾞを事前に登録することができます。"), 12, 9);
    Label5 = label("Label5", QStringLiteral("ユーザ名"), 18, 39);
    Label6 = label("Label6", QStringLiteral("パスワード"), 12, 63);
    UsrEdit = new QLineEdit(this);
    UsrEdit->setObjectName(QStringLiteral("UsrEdit"));
    UsrEdit->setGeometry(72, 36, 169, 20);
    UsrEdit->setToolTip(QStringLiteral("Zelvoのログインﾕｰｻﾞを指定します"));
    PwdEdit = new QLineEdit(this);
    PwdEdit->setObjectName(QStringLiteral("PwdEdit"));
    PwdEdit->setGeometry(72, 60, 169, 20);
    PwdEdit->setEchoMode(QLineEdit::Password);
    // Both fields take keystrokes with the input method switched off, so text goes in directly
    // rather than through composition.
    for (QLineEdit *e : {UsrEdit, PwdEdit})
        e->setAttribute(Qt::WA_InputMethodEnabled, false);
    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("登録"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(255, 36, 97, 25);
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("キャンセル"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(255, 66, 97, 25);
    BitBtn2->setAutoDefault(false);
    setTabOrder(UsrEdit, PwdEdit);
    setTabOrder(PwdEdit, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
    connect(BitBtn1, &QPushButton::clicked, this, &TWinAuthFrm::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    // Centres the dialog on the primary screen; with no screen reported it stays where Qt puts it.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    FormCreate();
}

void TWinAuthFrm::FormCreate()
{
    // Runs after both line edits exist. The main form holds ciphertext, and only the fields ever
    // show plain text.
    UsrEdit->setText(DecryptText(m_main.BasicAuthUser));
    PwdEdit->setText(DecryptText(m_main.BasicAuthPassword));
}

void TWinAuthFrm::BitBtn1Click()
{
    // The main form's copies change before the file is written, so a failed write still leaves the
    // new pair in use for the rest of the run.
    m_main.BasicAuthUser = EncryptText(UsrEdit->text());
    m_main.BasicAuthPassword = EncryptText(PwdEdit->text());
    try {
        TIniFile ini(m_main.SettingsPath());
        ini.WriteString(QStringLiteral("WINAUTH"), QStringLiteral("USR"), m_main.BasicAuthUser);
        ini.WriteString(QStringLiteral("WINAUTH"), QStringLiteral("PWD"), m_main.BasicAuthPassword);
    } catch (const EIniWriteError &e) {
        m_main.ShowDefaultError(e.message());
    }
    accept();
}
