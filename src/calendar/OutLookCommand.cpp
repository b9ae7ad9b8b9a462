// The tray's two calendar sync commands.
#include "ICalStore.h"
#include "OutLookFrm.h"
#include "agent/TMainForm.h"
#include "platform/Modules.h"

#include <QDir>
#include <QScopeGuard>

namespace {

// Mode 1 uploads from the calendar file to the server and any other value downloads into it (see
// SetSyncMode); every early return below happens before the store or the dialog exists, so nothing
// needs releasing there.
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
    QString error;
    const auto create =
        reinterpret_cast<CreateICalStore>(ModuleEntry(kCalendarModule, kCreateICalStore, &error));
    if (!create) {
        main.ShowBalloon(main.windowTitle(), QStringLiteral("予定表を使用できません。\n") + error, bitError,
                         10);
        return;
    }
    // The tray icon cycles through NormalImage while the sync runs; the release guard's
    // ShowPresence call sets it back on every path out.
    main.CoolTrayIcon1->setIconList(&main.NormalImage);
    main.CoolTrayIcon1->setCycleIcons(true);

    // The unique_ptr owns what the module's entry point returns; the form only holds a reference
    // to the store.
    std::unique_ptr<TCalendarStore> OutlookApp(create(TICalStore::PathFromSettings(main.SettingsPath())));
    auto *form = new TOutLookForm(main, *OutlookApp);
    main.OutLookForm = form;
    // The calendar goes first, then the dialog; the icon shows the presence again.
    const auto release = qScopeGuard([&main, &OutlookApp, form] {
        OutlookApp.reset();
        delete form;
        main.ShowPresence(main.IsPresent());
    });
    // The dialog is visible while Connect reads the file and is hidden again afterwards, so that
    // the modal run can show it.
    form->SetSyncMode(mode);
    form->show();
    try {
        OutlookApp->Connect();
    } catch (const ECalendarError &e) {
        // What the store found, with the file it found it in.
        QString text = e.message();
        const QString shown = QDir::toNativeSeparators(OutlookApp->Location());
        // The location is added only when the message does not already name it, so the path is
        // never shown twice.
        if (!text.contains(shown)) text += QStringLiteral("\n") + shown;
        main.ShowBalloon(main.windowTitle(), QStringLiteral("予定表を使用できません。\n") + text, bitError,
                         10);
        return;
    } catch (const std::exception &e) {
        main.ShowBalloon(main.windowTitle(),
                         QStringLiteral("予定表を使用できません。\n%1\n%2")
                             .arg(QString::fromUtf8(e.what()), QDir::toNativeSeparators(OutlookApp->Location())),
                         bitError, 10);
        return;
    }
    form->hide();
    // When ExecOutLookForm is set, it runs the dialog in place of exec; either way the guard frees
    // the store and the dialog once this returns.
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
