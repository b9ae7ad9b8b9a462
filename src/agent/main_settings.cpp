// The settings window: loading, saving, opening and the enabling rules.
#include "TMainForm.h"

#include "config/Cipher.h"
#include "config/IniFile.h"
#include "core/VersionInfo.h"
#include "misc/WinAuth.h"
#include "platform/SettingsLocation.h"
#include "ui/MaskEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

namespace {
// A stored flag is on when its lowest byte is not zero.
bool flag(int value) { return (value & 0xFF) != 0; }
int flagValue(const QAbstractButton *b) { return b->isChecked() ? 1 : 0; }
} // namespace

// Fills the settings controls from the file at m_settingsPath, using built-in defaults for missing
// keys. On/off switches sit in the SETTING section and their details in per-feature sections. The
// password is decrypted for the edit field, and SaveSettings encrypts it again.
void TMainForm::LoadSettings()
{
    const TIniFile ini(m_settingsPath);
    const QString S = QStringLiteral("SETTING");
    URLEdit->setText(ini.ReadString(S, QStringLiteral("URL"), QStringLiteral("http://")));
    UsrEdit->setText(ini.ReadString(S, QStringLiteral("USR"), QString()));
    PwdEdit->setText(DecryptText(ini.ReadString(S, QStringLiteral("PWD"), QString())));
    AutoLogin->setChecked(flag(ini.ReadInteger(S, QStringLiteral("AUTOLOGIN"), 0)));
    TimerEnabler->setChecked(flag(ini.ReadInteger(S, QStringLiteral("AUTOCHK"), 0)));
    Pop3Checker->setChecked(flag(ini.ReadInteger(S, QStringLiteral("AUTOPOP3"), 0)));
    // The interval is in minutes. TimerEnablerClick turns it into milliseconds, so the default of
    // 10 becomes 600000.
    TimerSpin->setValue(ini.ReadInteger(QStringLiteral("AUTOCHK"), QStringLiteral("INTERVAL"), 10));
    SoundEnabler->setChecked(flag(ini.ReadInteger(S, QStringLiteral("SOUND"), 0)));
    const bool pattern = flag(ini.ReadInteger(QStringLiteral("SOUND"), QStringLiteral("PATTERN"), 1));
    PatternSound->setChecked(pattern);
    FileSound->setChecked(!pattern);
    const int no = ini.ReadInteger(QStringLiteral("SOUND"), QStringLiteral("NO"), 0);
    // An index outside the list leaves nothing selected. For example, NO=7 with five entries, or
    // the -1 that SaveSettings writes for no selection, both give -1.
    BeepList->setCurrentIndex(no >= 0 && no < BeepList->count() ? no : -1);
    SoundFileName->setText(ini.ReadString(QStringLiteral("SOUND"), QStringLiteral("FILENAME"), QString()));
    SoundTimerSpin->setValue(ini.ReadInteger(QStringLiteral("SOUND"), QStringLiteral("TIMER"), 5));
    // A sound file that no longer exists is forgotten, and the choice falls back to the pattern
    // sound so that playback does not point at a missing file.
    if (!SoundFileName->text().isEmpty() && !QFileInfo::exists(SoundFileName->text())) {
        SoundFileName->clear();
        FileSound->setChecked(false);
        PatternSound->setChecked(true);
    }
    SchedChk->setChecked(flag(ini.ReadInteger(S, QStringLiteral("SCHALERM"), 0)));
    HourEdit->setText(ini.ReadString(S, QStringLiteral("SCHALERMH"), QStringLiteral("00")));
    MinuteEdit->setText(ini.ReadString(S, QStringLiteral("SCHALERMM"), QStringLiteral("10")));
    IdleCheck->setChecked(flag(ini.ReadInteger(S, QStringLiteral("IDLECHK"), 0)));
    IdleMinute->setValue(ini.ReadInteger(QStringLiteral("IDLECHK"), QStringLiteral("TIMER"), 10));
    LockCheck->setChecked(flag(ini.ReadInteger(QStringLiteral("DESKTOP"), QStringLiteral("LOCK"), 1)));
    // These members keep the stored, still encrypted form. The default is passed through
    // EncryptText so it has the same form as a value read from the file.
    BasicAuthUser = ini.ReadString(QStringLiteral("WINAUTH"), QStringLiteral("USR"),
                                   EncryptText(QStringLiteral("Administrator")));
    BasicAuthPassword = ini.ReadString(QStringLiteral("WINAUTH"), QStringLiteral("PWD"), QString());
    DesktopActions = flag(ini.ReadInteger(QStringLiteral("DESKTOP"), QStringLiteral("ACTIONS"), 1));
    DesktopDnd = flag(ini.ReadInteger(QStringLiteral("DESKTOP"), QStringLiteral("DND"), 1));
    // A value equal to the control's current one raises no change, so the rules are applied
    // here too: a first start must not offer the e-mail check or idle minutes while unchecked.
    ApplyEnablingRules();
    // Said once: at the start that brought the settings over from the program folder.
    if (const QString notice = TakeSettingsNotice(); !notice.isEmpty())
        m_platform.boxes->show(this, notice, GetVersionString(QStringLiteral("FileDescription")),
                               MbIcon::Information, MbButtons::Ok);
}

// Applies the same enabling rules as the click handlers, but starts and stops no timers, so it can
// run while loading.
void TMainForm::ApplyEnablingRules()
{
    const bool polling = TimerEnabler->isChecked();
    TimerSpin->setEnabled(polling);
    Pop3Checker->setEnabled(polling);
    const bool sound = SoundEnabler->isChecked();
    // Only direct children are switched, because in Qt a disabled parent also disables the widgets
    // nested inside it.
    const auto children = SoundPanel->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *w : children)
        w->setEnabled(sound);
    IdleMinute->setEnabled(IdleCheck->isChecked());
}

// Writes back every key that LoadSettings reads into a control, section for section, so a save
// followed by a load gives the same controls. A write failure surfaces as EIniWriteError, which
// SaveSettingsReported catches.
void TMainForm::SaveSettings()
{
    TIniFile ini(m_settingsPath);
    const QString S = QStringLiteral("SETTING");
    ini.WriteString(S, QStringLiteral("URL"), URLEdit->text());
    ini.WriteString(S, QStringLiteral("USR"), UsrEdit->text());
    ini.WriteString(S, QStringLiteral("PWD"), EncryptText(PwdEdit->text()));
    ini.WriteInteger(S, QStringLiteral("AUTOLOGIN"), flagValue(AutoLogin));
    ini.WriteInteger(S, QStringLiteral("AUTOCHK"), flagValue(TimerEnabler));
    ini.WriteInteger(S, QStringLiteral("AUTOPOP3"), flagValue(Pop3Checker));
    ini.WriteInteger(QStringLiteral("AUTOCHK"), QStringLiteral("INTERVAL"), TimerSpin->value());
    ini.WriteInteger(S, QStringLiteral("SOUND"), flagValue(SoundEnabler));
    ini.WriteInteger(QStringLiteral("SOUND"), QStringLiteral("PATTERN"), flagValue(PatternSound));
    ini.WriteInteger(QStringLiteral("SOUND"), QStringLiteral("NO"), BeepList->currentIndex());
    ini.WriteString(QStringLiteral("SOUND"), QStringLiteral("FILENAME"), SoundFileName->text());
    ini.WriteInteger(QStringLiteral("SOUND"), QStringLiteral("TIMER"), SoundTimerSpin->value());
    ini.WriteInteger(S, QStringLiteral("SCHALERM"), flagValue(SchedChk));
    // The masked text is stored so that the hour and minute keep the mask's form, like the
    // defaults "00" and "10".
    ini.WriteString(S, QStringLiteral("SCHALERMH"), HourEdit->MaskedText());
    ini.WriteString(S, QStringLiteral("SCHALERMM"), MinuteEdit->MaskedText());
    ini.WriteInteger(S, QStringLiteral("IDLECHK"), flagValue(IdleCheck));
    ini.WriteInteger(QStringLiteral("IDLECHK"), QStringLiteral("TIMER"), IdleMinute->value());
    ini.WriteInteger(QStringLiteral("DESKTOP"), QStringLiteral("LOCK"), flagValue(LockCheck));
}

// Turns a write failure into an error box and a false result, so callers can stop without handling
// the exception.
bool TMainForm::SaveSettingsReported()
{
    try {
        SaveSettings();
        return true;
    } catch (const EIniWriteError &e) {
        ShowDefaultError(e.message());
        return false;
    }
}

// Stops both polling timers while the settings are open. The URL and user shown at opening are
// recorded in members before the window is brought to the front.
void TMainForm::SET1Click()
{
    Timer1->setEnabled(false);
    ActiveChkTimer->setEnabled(false);
    SettingsUrlAtOpen = URLEdit->text();
    SettingsUserAtOpen = UsrEdit->text();
    showNormal();
    raise();
    activateWindow();
}

// The window is hidden before saving. When saving fails, the timers that SET1Click stopped are not
// started again.
void TMainForm::SaveButtonClick()
{
    hide();
    if (!SaveSettingsReported())
        return;
    TimerEnablerClick();
    IdleCheckClick();
}

// Cancelling discards the edits by reloading from the file. The timers are then restarted to match
// the reloaded checkboxes.
void TMainForm::CancelButtonClick()
{
    hide();
    LoadSettings();
    TimerEnablerClick();
    IdleCheckClick();
}

void TMainForm::SoundEnablerClick()
{
    const bool on = SoundEnabler->isChecked();
    const auto children = SoundPanel->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *w : children)
        w->setEnabled(on);
    // Also the fields whose widgets are not made yet.
    for (TLazyField *field : SoundPanel->findChildren<TLazyField *>(QString(), Qt::FindDirectChildrenOnly))
        field->setEnabled(on);
}

void TMainForm::TimerEnablerClick()
{
    const bool on = TimerEnabler->isChecked();
    TimerSpin->setEnabled(on);
    Pop3Checker->setEnabled(on);
    // Converts minutes to milliseconds, so 5 becomes 300000. The interval is set even when the
    // timer stays off, so it is ready for the next enable.
    Timer1->setInterval(TimerSpin->value() * 60000);
    Timer1->setEnabled(on);
}

void TMainForm::SoundFileButtonClick()
{
    // Opens at the current file name. An empty result means the dialog was cancelled, and the old
    // name is kept.
    const QString path = m_platform.files->getOpenFileName(
        this, QStringLiteral("サウンドファイルを選択"),
        QStringLiteral("WAVファイル (*.wav)|*.wav|全てのファイル (*.*)|*.*"), SoundFileName->text());
    if (!path.isEmpty())
        SoundFileName->setText(path);
}

void TMainForm::AuthUserBtnClick()
{
    // The dialog runs modally on this form and is destroyed when the method returns.
    TWinAuthFrm dlg(*this, nullptr);
    dlg.exec();
}
