// The tray's two calendar sync commands.
#include "ICalStore.h"
#include "OutLookFrm.h"
#include "agent/TMainForm.h"

#include <QScopeGuard>

namespace {

void runSync(TMainForm &main, int mode)
{
    if (main.PollInProgress) return;
    if (main.UserInfo.UniqID < 0) {
        main.ShowNotLoggedIn();
        return;
    }
    // One sync at a time; the open dialog comes to the front instead.
    if (main.OutLookForm) {
        main.OutLookForm->raise();
        main.OutLookForm->activateWindow();
        return;
    }
    if (!main.CheckServer(true)) return;
    main.CoolTrayIcon1->setIconList(&main.NormalImage);
    main.CoolTrayIcon1->setCycleIcons(true);

    auto OutlookApp = std::make_unique<TICalStore>(TICalStore::PathFromSettings(main.SettingsPath()));
    auto *form = new TOutLookForm(main, *OutlookApp);
    main.OutLookForm = form;
    // The calendar goes first, then the dialog; the icon shows the presence again.
    const auto release = qScopeGuard([&main, &OutlookApp, form] {
        OutlookApp.reset();
        delete form;
        main.ShowPresence(main.IsPresent());
    });
    form->SetSyncMode(mode);
    form->show();
    try {
        OutlookApp->Connect();
    } catch (const std::exception &) {
        main.ShowBalloon(main.windowTitle(),
                         QStringLiteral("OutLookを使用できません。\nOutLook2000,OutLook2002,OutLook2003\n"
                                        "のいずれかがインストールされている必要があります。"),
                         bitError, 10);
        return;
    }
    form->hide();
    if (main.ExecOutLookForm)
        main.ExecOutLookForm(*form);
    else
        form->exec();
}

} // namespace

void TMainForm::OutLook1Click()
{
    runSync(*this, 1);
}

void TMainForm::Outlook2Click()
{
    runSync(*this, 0);
}
