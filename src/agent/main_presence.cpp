// Login and presence.
#include "TMainForm.h"

#include <QAction>
#include <QLineEdit>
#include <QWidget>

void TMainForm::FormHide()
{
    if (URLEdit->text().trimmed().isEmpty() || UsrEdit->text().trimmed().isEmpty()) {
        UserInfo.UniqID = -1;
        return;
    }
    CoolTrayIcon1->setCycleIcons(true);
    if (!CheckServer(true)) {
        UserInfo.UniqID = -1;
        return;
    }
}

void TMainForm::ShowPresence(bool Present)
{
    CoolTrayIcon1->setCycleIcons(false);
    CoolTrayIcon1->setIconIndex(1);
    ZAI1->setText(Present ? kZaiPresentCaption : kZaiAbsentCaption);
    SetMenuImage(ZAI1, Present ? 5 : 1);
    CoolTrayIcon1->setIconFrom(MenuImage, Present ? 1 : 5);
}

void TMainForm::ShowStatusBalloon()
{
    HideBalloon();
    QString text;
    if (UserInfo.UniqID < 0)
        text = QStringLiteral("未ログイン");
    else
        text = (Timer1->isEnabled() ? QStringLiteral("自動ﾁｪｯｸﾓｰﾄﾞ") : QStringLiteral("手動ﾁｪｯｸﾓｰﾄﾞ")) +
               QLatin1Char('\n') + (IsPresent() ? QStringLiteral("在席中") : QStringLiteral("不在中"));
    ShowBalloon(windowTitle(), text, bitInfo, 10);
}

void TMainForm::ShowNotLoggedIn()
{
    ShowBalloon(windowTitle(),
                QStringLiteral("ログインされていません\n設定画面でZelvoサーバへの接続を確認してください"),
                bitError, 10);
}
