// The settings window, the server check, the Basic-authentication dialog and the closing
// that tells the portal; the portal parts run against the reference portal on loopback.
#include "../support/FileKit.h"
#include "Fakes.h"
#include "Palettes.h"
#include "PortalSim.h"

#include "agent/TMainForm.h"
#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "config/IniFile.h"
#include "core/Cp932.h"
#include "misc/WinAuth.h"
#include "misc/verdlg.h"
#include "platform/SettingsLocation.h"
#include "protocol/HTTPRIO.h"
#include "ui/LazyFields.h"
#include "ui/MaskEdit.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {
} // namespace

// Qt Test fixture in which each private slot is a test case, and a slot ending in _data feeds rows
// to the slot of the same name without the suffix. init runs before every case and every row, so
// each one gets a fresh temporary folder and a fresh fake platform.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    // Runs once before all cases and sets the global CipherKeyText, so every EncryptText and
    // DecryptText call in the cases below uses the same key.
    void initTestCase();
    // Replacing the unique_ptrs destroys the previous case's QTemporaryDir, removing its files,
    // and the previous fake with its recorded calls.
    void init();
    void firstStartDefaults();
    void loadEdgeCases_data();
    void loadEdgeCases();
    void loadingStartsTimers();
    void cancelRestores();
    void soundPanelFollowsFlag();
    void enablingAfterLoad_data();
    void enablingAfterLoad();
    void saveWritesEncryptedPassword();
    void unwritableSettingsFile();
    void fullDiskKeepsSettings();
    void programFolderSettingsCarriedOver();
    void soundFileBrowse();
    void maskedEditRefusesHalfEntry();
    void escapeCancels();
    void winAuthDialog();
    void winAuthSurvivesSettingsCancel();
    void accessibleNames_data();
    void accessibleNames();
    void maskFieldTakesTextAsEdit_data();
    void maskFieldTakesTextAsEdit();
    void spinFieldTakesValueAsSpinBox();
    void textFieldTakesTextAsEdit();
    void hiddenWindowMakesNoFieldWidgets();
    void versionDialogNameReadable_data();
    void versionDialogNameReadable();

    void urlValidation_data();
    void urlValidation();
    void probeTarget_data();
    void probeTarget();
    void probeReachesServer();
    void nearProbeSettlesAtOnce_data();
    void nearProbeSettlesAtOnce();
    void urlEditExit_data();
    void urlEditExit();

    void closingWhilePresentTellsPortal();
    void closingWhileAbsentSendsNothing();
    void replyInspectionBoxes();
    void basicAuthFromRegistration();

private:
    // Writes the given bytes as the settings file, if there are any, then builds a form on m_ini.
    // m_ini is read at call time, so a case may repoint it before calling.
    std::unique_ptr<TMainForm> makeForm(const QByteArray &ini = QByteArray());
    // Holds the settings file of the current case; the folder and everything in it go away when
    // init replaces it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Records message boxes, file dialog requests and tray balloons instead of showing them; cases
    // clear boxes.calls before the step whose boxes they count.
    std::unique_ptr<FakePlatform> m_fake;
    // Settings file path given to every form; unwritableSettingsFile and
    // programFolderSettingsCarriedOver point it elsewhere.
    QString m_ini;
};

void TestSettings::initTestCase() { CipherKeyText = QStringLiteral("TESTPCzvPop6"); }

void TestSettings::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_fake = std::make_unique<FakePlatform>();
    m_ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
}

std::unique_ptr<TMainForm> TestSettings::makeForm(const QByteArray &ini)
{
    // An empty argument writes nothing, so the form sees either no file (a first start) or
    // whatever file already sits at m_ini.
    if (!ini.isEmpty()) {
        QFile f(m_ini);
        // A failed open is not reported; the form then starts as if no file existed.
        if (f.open(QIODevice::WriteOnly))
            f.write(ini);
    }
    return std::make_unique<TMainForm>(m_fake->platform(), m_ini);
}

// With no settings file at all, every control must show its built-in default.
void TestSettings::firstStartDefaults()
{
    auto form = makeForm();
    QCOMPARE(form->URLEdit->text(), QStringLiteral("http://"));
    QCOMPARE(form->UsrEdit->text(), QString());
    QCOMPARE(form->PwdEdit->text(), QString());
    // The casts give the initializer list one element type, so checkboxes and other buttons can be
    // looped over together.
    for (QAbstractButton *b : {static_cast<QAbstractButton *>(form->AutoLogin), static_cast<QAbstractButton *>(form->TimerEnabler),
                               static_cast<QAbstractButton *>(form->Pop3Checker), static_cast<QAbstractButton *>(form->SoundEnabler),
                               static_cast<QAbstractButton *>(form->SchedChk), static_cast<QAbstractButton *>(form->IdleCheck)})
        QVERIFY2(!b->isChecked(), qPrintable(b->objectName()));
    QCOMPARE(form->TimerSpin->value(), 10);
    QVERIFY(form->PatternSound->isChecked());
    QVERIFY(!form->FileSound->isChecked());
    QCOMPARE(form->BeepList->currentText(), QStringLiteral("呼び出し音"));
    QCOMPARE(form->SoundTimerSpin->value(), 5);
    QCOMPARE(form->HourEdit->MaskedText(), QStringLiteral("00"));
    QCOMPARE(form->MinuteEdit->MaskedText(), QStringLiteral("10"));
    QCOMPARE(form->IdleMinute->value(), 10);
    // The form keeps BasicAuthUser encrypted, so only its decrypted form matches the default user
    // name.
    QCOMPARE(DecryptText(form->BasicAuthUser), QStringLiteral("Administrator"));
    QCOMPARE(form->BasicAuthPassword, QString());
    // Control details a user relies on.
    QCOMPARE(form->PwdEdit->echoMode(), QLineEdit::Password);
    // The interval range 3 to 180 is also the clamp range that loadEdgeCases relies on.
    QCOMPARE(form->TimerSpin->minimum(), 3);
    QCOMPARE(form->TimerSpin->maximum(), 180);
    QCOMPARE(form->SoundTimerSpin->maximum(), 60);
    QCOMPARE(form->IdleMinute->minimum(), 5);
    QVERIFY(!form->TimerSpin->isEnabled());
    // The classic 345 x 456, one row taller for the screen-lock box.
    QCOMPARE(form->size(), QSize(345, 480));
    // Six entries, so a stored pattern number of 9 has no entry to select.
    QCOMPARE(form->BeepList->count(), 6);
}

// Each row gives a file's content, the objectName of one control, what that control shows as text,
// and the lines the next save must contain.
void TestSettings::loadEdgeCases_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("saved"); // lines the next save writes, "|" between them
    // Out-of-range values are clamped on load and the clamped value is written back: 1 becomes 3
    // and 500 becomes 180.
    QTest::newRow("interval below range") << QByteArray("[AUTOCHK]\r\nINTERVAL=1\r\n") << "TimerSpin" << "3"
                                          << QByteArray("INTERVAL=3\r\n");
    QTest::newRow("interval above range") << QByteArray("[AUTOCHK]\r\nINTERVAL=500\r\n") << "TimerSpin" << "180"
                                          << QByteArray("INTERVAL=180\r\n");
    // A value that is not a number falls back to the default of 10.
    QTest::newRow("interval not a number") << QByteArray("[AUTOCHK]\r\nINTERVAL=abc\r\n") << "TimerSpin" << "10"
                                           << QByteArray("INTERVAL=10\r\n");
    // Only the lowest byte of a flag counts: 2 has a low byte of 2 and reads as on, while 256 has
    // a low byte of 0 and reads as off, and each is saved as 1 or 0.
    QTest::newRow("flag 2") << QByteArray("[SETTING]\r\nAUTOCHK=2\r\n") << "TimerEnabler" << "1"
                            << QByteArray("AUTOCHK=1\r\n");
    QTest::newRow("flag 256") << QByteArray("[SETTING]\r\nAUTOCHK=256\r\n") << "TimerEnabler" << "0"
                              << QByteArray("AUTOCHK=0\r\n");
    // With no entry at index 9 the combo box selects nothing, and the save writes that index of -1
    // as is.
    QTest::newRow("pattern out of range") << QByteArray("[SOUND]\r\nNO=9\r\n") << "BeepList" << "-1"
                                          << QByteArray("NO=-1\r\n");
    // A sound file that no longer exists empties the field, and the save writes PATTERN=1 in place
    // of the stored 0; the two expected lines are joined by "|".
    QTest::newRow("vanished sound file")
        << QByteArray("[SOUND]\r\nPATTERN=0\r\nFILENAME=/nonexistent/ring.wav\r\n") << "SoundFileName" << ""
        << QByteArray("PATTERN=1\r\n|FILENAME=\r\n");
    QTest::newRow("empty url key") << QByteArray("[SETTING]\r\nURL=\r\n") << "URLEdit" << "" << QByteArray("URL=\r\n");
    // The reader accepts a hex prefix: 0x1e is 30, which lies inside the range and is kept.
    QTest::newRow("hex interval") << QByteArray("[AUTOCHK]\r\nINTERVAL=0x1e\r\n") << "TimerSpin" << "30"
                                  << QByteArray("INTERVAL=30\r\n");
}

void TestSettings::loadEdgeCases()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, control);
    QFETCH(QString, shown);
    QFETCH(QByteArray, saved);
    auto form = makeForm(ini);
    // The control is looked up by objectName, and the cast chain below picks how to read it; a
    // control of none of these types leaves actual empty.
    QObject *c = form->findChild<QObject *>(control);
    QVERIFY(c);
    QString actual;
    if (auto *spin = qobject_cast<QSpinBox *>(c))
        actual = QString::number(spin->value());
    else if (auto *box = qobject_cast<QCheckBox *>(c))
        actual = box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    else if (auto *combo = qobject_cast<QComboBox *>(c))
        actual = QString::number(combo->currentIndex());
    else if (auto *edit = qobject_cast<QLineEdit *>(c))
        actual = edit->text();
    QCOMPARE(actual, shown);
    // SaveSettings is called directly, so none of the button handler's window steps take part.
    // Each expected line only has to appear somewhere in the file, and the file's content is shown
    // if a check fails.
    form->SaveSettings();
    for (const QByteArray &line : saved.split('|'))
        QVERIFY2(readAll(m_ini).contains(line), readAll(m_ini).constData());
}

// AUTOCHK=1 starts Timer1 at load with an interval of minutes times 60000 ms (15 gives 900000),
// and IDLECHK=1 starts ActiveChkTimer.
void TestSettings::loadingStartsTimers()
{
    auto form = makeForm("[SETTING]\r\nURL=http://a\r\nUSR=u\r\nAUTOCHK=1\r\nIDLECHK=1\r\n[AUTOCHK]\r\nINTERVAL=15\r\n");
    QVERIFY(form->Timer1->isEnabled());
    QCOMPARE(form->Timer1->interval(), 15 * 60000);
    QVERIFY(form->TimerSpin->isEnabled());
    QVERIFY(form->ActiveChkTimer->isEnabled());
    QVERIFY(form->IdleMinute->isEnabled());
    // Opening the window stops both until something applies them again.
    form->SET1Click();
    QVERIFY(!form->Timer1->isEnabled());
    QVERIFY(!form->ActiveChkTimer->isEnabled());
    // Changing the spin value alone restarts Timer1 at the new interval, 20 giving 1200000 ms,
    // without a save or a close.
    form->TimerSpin->setValue(20);
    QVERIFY(form->Timer1->isEnabled());
    QCOMPARE(form->Timer1->interval(), 20 * 60000);
}

// SET1Click records the URL and the user at opening. Cancel then hides the window and reloads the
// file, undoing edits that had already taken effect.
void TestSettings::cancelRestores()
{
    auto form = makeForm("[SETTING]\r\nURL=http://a/zelvo\r\nUSR=taro\r\nAUTOCHK=1\r\n");
    form->SET1Click();
    QCOMPARE(form->SettingsUrlAtOpen, QStringLiteral("http://a/zelvo"));
    QCOMPARE(form->SettingsUserAtOpen, QStringLiteral("taro"));
    form->UsrEdit->setText(QStringLiteral("jiro"));
    form->TimerEnabler->setChecked(false);
    form->IdleCheck->setChecked(true);
    QVERIFY(!form->Timer1->isEnabled()); // edits are in force at once
    form->CancelButton->click();
    QVERIFY(!form->isVisible());
    QCOMPARE(form->UsrEdit->text(), QStringLiteral("taro"));
    QVERIFY(form->TimerEnabler->isChecked());
    QVERIFY(form->Timer1->isEnabled());
    QVERIFY(!form->IdleCheck->isChecked());
    QVERIFY(!form->ActiveChkTimer->isEnabled());
    // Cancel writes nothing, so the edited user never reaches the file.
    QVERIFY(!readAll(m_ini).contains("jiro"));
}

// The sound flag is off on a first start, so the sound panel stays disabled whichever radio button
// is chosen.
void TestSettings::soundPanelFollowsFlag()
{
    auto form = makeForm();
    form->FileSound->setChecked(true);
    form->PatternSound->setChecked(true);
    for (QWidget *w : {static_cast<QWidget *>(form->PatternSound), static_cast<QWidget *>(form->BeepList),
                       static_cast<QWidget *>(form->SpeedButton2)})
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    // Its panel is off, and the field with it, before the field has a widget and after.
    QVERIFY(!form->SoundFileName->isEnabled());
    // widget() makes the widget if there is none yet; the new widget must start disabled like its
    // field.
    QVERIFY(!form->SoundFileName->widget()->isEnabled());
    // Turning the flag on enables the panel, the lazy fields included.
    form->SoundEnabler->setChecked(true);
    QVERIFY(form->BeepList->isEnabled());
    QVERIFY(form->SoundFileName->isEnabled());
    QVERIFY(form->SoundTimerSpin->isEnabled());
}

// Each row gives a file and whether its flags enable the polling, sound and idle controls.
void TestSettings::enablingAfterLoad_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("polling");
    QTest::addColumn<bool>("sound");
    QTest::addColumn<bool>("idle");
    QTest::newRow("first start") << QByteArray() << false << false << false;
    // AUTOPOP3=1 on its own enables nothing: Pop3Checker follows the polling flag below.
    QTest::newRow("all off, stored")
        << QByteArray("[SETTING]\r\nAUTOCHK=0\r\nAUTOPOP3=1\r\nSOUND=0\r\nIDLECHK=0\r\n") << false << false
        << false;
    QTest::newRow("polling") << QByteArray("[SETTING]\r\nAUTOCHK=1\r\n") << true << false << false;
    QTest::newRow("sound") << QByteArray("[SETTING]\r\nSOUND=1\r\n") << false << true << false;
    QTest::newRow("idle check") << QByteArray("[SETTING]\r\nIDLECHK=1\r\n") << false << false << true;
    QTest::newRow("all on") << QByteArray("[SETTING]\r\nAUTOCHK=1\r\nAUTOPOP3=1\r\nSOUND=1\r\nIDLECHK=1\r\n")
                            << true << true << true;
    // Only the lowest byte of a flag counts.
    QTest::newRow("flags of 256") << QByteArray("[SETTING]\r\nAUTOCHK=256\r\nSOUND=256\r\nIDLECHK=256\r\n")
                                  << false << false << false;
}

void TestSettings::enablingAfterLoad()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, polling);
    QFETCH(bool, sound);
    QFETCH(bool, idle);
    auto form = makeForm(ini);
    // Checks every rule against the current state; the name passed in tells which phase a failure
    // belongs to. The four flag checkboxes and SchedChk are always enabled.
    auto check = [&](const char *when) {
        const QList<QPair<QWidget *, bool>> rules = {
            {form->Pop3Checker, polling},   {form->PatternSound, sound},  {form->BeepList, sound},
            {form->FileSound, sound},       {form->SoundFileButton, sound}, {form->Label8, sound},
            {form->Label1, sound},          {form->SpeedButton2, sound},  {form->AutoLogin, true},
            {form->TimerEnabler, true},     {form->SoundEnabler, true},   {form->SchedChk, true},
            {form->IdleCheck, true},
        };
        for (const auto &[control, enabled] : rules)
            QVERIFY2(
                control->isEnabled() == enabled,
                qPrintable(QStringLiteral("%1 after %2").arg(control->objectName(), QLatin1String(when))));
        // The text fields, whether their widgets are made yet or not.
        const QList<std::tuple<const char *, TLazyField *, bool>> fields = {
            {"TimerSpin", form->TimerSpin, polling},          {"SoundFileName", form->SoundFileName, sound},
            {"SoundTimerSpin", form->SoundTimerSpin, sound}, {"IdleMinute", form->IdleMinute, idle},
            {"HourEdit", form->HourEdit, true},               {"MinuteEdit", form->MinuteEdit, true},
        };
        for (const auto &[name, field, enabled] : fields)
            QVERIFY2(field->isEnabled() == enabled, qPrintable(QStringLiteral("%1 after %2").arg(name, when)));
    };
    check("start");
    // Loading again after edits in the open window puts the rules back with the values.
    form->SET1Click();
    form->TimerEnabler->click();
    form->SoundEnabler->click();
    form->IdleCheck->click();
    form->CancelButtonClick();
    check("cancel");
}

// The file is written in CP932, and the password appears only in its encrypted form, as Latin-1
// text after PWD=.
void TestSettings::saveWritesEncryptedPassword()
{
    auto form = makeForm();
    form->URLEdit->setText(QStringLiteral("http://host/zelvo"));
    form->UsrEdit->setText(QStringLiteral("山田"));
    form->PwdEdit->setText(QStringLiteral("秘密pass"));
    form->SaveButton->click();
    const QByteArray file = readAll(m_ini);
    // Only the non-ASCII part of the password is searched for, in its CP932 bytes, so the check
    // holds whatever encoding the rest of the line uses.
    QVERIFY(!file.contains(ToCp932(QStringLiteral("秘密"))));
    QVERIFY(file.contains("PWD=" + EncryptText(QStringLiteral("秘密pass")).toLatin1() + "\r\n"));
    QVERIFY(file.contains(ToCp932(QStringLiteral("USR=山田\r\n"))));
    // The WINAUTH section appears only once the Basic-authentication dialog has been accepted.
    QVERIFY(!file.contains("[WINAUTH]"));
    // A second form on the same file must decrypt the password and decode the user name back to
    // the typed text.
    auto again = makeForm();
    QCOMPARE(again->PwdEdit->text(), QStringLiteral("秘密pass"));
    QCOMPARE(again->UsrEdit->text(), QStringLiteral("山田"));
}

void TestSettings::unwritableSettingsFile()
{
    // The "gone" folder is never created, so every write to this path fails.
    m_ini = m_dir->filePath(QStringLiteral("gone/ZelvoPop.ini"));
    auto form = makeForm();
    form->SET1Click();
    form->TimerEnabler->setChecked(true);
    // Checking TimerEnabler takes effect at once and may start Timer1. Stopping it by hand lets
    // the last check show whether the save handler went on past the failed write.
    form->Timer1->setEnabled(false);
    m_fake->boxes.calls.clear();
    form->SaveButton->click();
    QVERIFY(!form->isVisible());
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    // The box names the path, then the reason on a second line.
    QCOMPARE(m_fake->boxes.calls[0].text, m_ini + QStringLiteral(" に書き込めません\nフォルダがありません."));
    QVERIFY(!form->Timer1->isEnabled()); // the rest of the handler did not run
}

// A save that cannot write must leave the old file byte for byte and report the error in one box
// with an error icon.
void TestSettings::fullDiskKeepsSettings()
{
    const QByteArray before = "[SETTING]\r\nURL=http://kept.example/zelvo\r\nUSR=taro\r\n";
    auto form = makeForm(before);
    form->SET1Click();
    form->UsrEdit->setText(QStringLiteral("jiro"));
    m_fake->boxes.calls.clear();
    // The disk is full from the first byte on: no file of this process may grow.
    withFileSizeLimit(0, [&] { form->SaveButton->click(); });
    QCOMPARE(readAll(m_ini), before);
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].text,
             m_ini + QStringLiteral(" に書き込めません\nファイルが大きすぎます."));
    QCOMPARE(m_fake->boxes.calls[0].icon, MbIcon::Error);
    // With room again the same edit is saved.
    form->SET1Click();
    form->SaveButton->click();
    QVERIFY(readAll(m_ini).contains("USR=jiro\r\n"));
}

void TestSettings::programFolderSettingsCarriedOver()
{
    // A program folder without its owner's write bit is not the user's, even for root.
    const QString program = m_dir->filePath(QStringLiteral("program"));
    // The program folder gets a lower-case settings file and a history file, and then loses its
    // owner write bit.
    QVERIFY(QDir().mkpath(program));
    const QByteArray settings = "[SETTING]\r\nURL=http://portal.example/zelvo\r\nUSR=taro\r\n";
    writeFile(program + QStringLiteral("/zelvopop.ini"), settings);
    writeFile(program + QStringLiteral("/ZelvoPop.his"), "\xbb\xb2\r\n");
    QVERIFY(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Gives the folder its write bit back on exit, so the temporary folder can be removed
    // afterwards.
    const auto writable = qScopeGuard([&] {
        QFile::setPermissions(program,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
    // XDG_CONFIG_HOME is pointed into the temporary folder for this case, and the guard puts back
    // the old value on any exit.
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", oldConfig); });
    const QString config = m_dir->filePath(QStringLiteral("config"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString exe = program + QStringLiteral("/zelvopop");
    const QString target = config + QStringLiteral("/ZelvoPop/ZelvoPop.ini");
    // The settings path for the program is derived from the config folder, not the program folder,
    // and is spelled with capitals.
    QCOMPARE(SettingsFilePathFor(exe), target);

    const QString told = program + QStringLiteral("/zelvopop.ini を ") + target;
    // The report names the source file and the target, joined by " を ".
    QVERIFY(AdoptProgramFolderSettings(exe).contains(told));
    QCOMPARE(readAll(target), settings);
    QCOMPARE(readAll(config + QStringLiteral("/ZelvoPop/ZelvoPop.his")), QByteArray("\xbb\xb2\r\n"));
    // Both copies are readable and writable by their owner only, whatever mode the sources had.
    QCOMPARE(modeOf(target), mode_t(0600));
    QCOMPARE(modeOf(config + QStringLiteral("/ZelvoPop/ZelvoPop.his")), mode_t(0600));

    m_ini = target;
    auto form = makeForm();
    QCOMPARE(form->URLEdit->text(), QStringLiteral("http://portal.example/zelvo"));
    QCOMPARE(form->UsrEdit->text(), QStringLiteral("taro"));
    // The form built on the target shows exactly one information box with the report, under the
    // application's caption.
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].text,
             QStringLiteral("プログラムフォルダの設定ファイル ") + told +
                 QStringLiteral(" にコピーしました。これからの設定はこちらに保存されます。"));
    QCOMPARE(m_fake->boxes.calls[0].icon, MbIcon::Information);
    QCOMPARE(m_fake->boxes.calls[0].caption, QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));

    // Said once: neither a reload nor the next start says it again, nor copies anything.
    form->CancelButtonClick();
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    form->UsrEdit->setText(QStringLiteral("jiro"));
    form->SaveButtonClick();
    QCOMPARE(AdoptProgramFolderSettings(exe), QString());
    QVERIFY(readAll(target).contains("USR=jiro\r\n"));
    // The source file in the program folder stays as it was; later saves go only to the target.
    QCOMPARE(readAll(program + QStringLiteral("/zelvopop.ini")), settings);
    // The old form is destroyed before the next one reads the file, and the new form shows no
    // further box either.
    form.reset();
    form = makeForm();
    QCOMPARE(form->UsrEdit->text(), QStringLiteral("jiro"));
    QCOMPARE(m_fake->boxes.calls.size(), 1);
}

// The fake dialog returns the preset answer and records the title and the filter, given as
// label|pattern pairs.
void TestSettings::soundFileBrowse()
{
    auto form = makeForm();
    form->SoundEnabler->setChecked(true);
    m_fake->files.answer = QStringLiteral("/usr/share/sounds/ring.wav");
    form->SoundFileButton->click();
    QCOMPARE(m_fake->files.titles, QStringList{QStringLiteral("サウンドファイルを選択")});
    QCOMPARE(m_fake->files.filters.first(), QStringLiteral("WAVファイル (*.wav)|*.wav|全てのファイル (*.*)|*.*"));
    QCOMPARE(form->SoundFileName->text(), QStringLiteral("/usr/share/sounds/ring.wav"));
    // An empty answer, as from a cancelled dialog, keeps the previous file name.
    m_fake->files.answer.clear();
    form->SoundFileButton->click();
    QCOMPARE(form->SoundFileName->text(), QStringLiteral("/usr/share/sounds/ring.wav"));
}

void TestSettings::maskedEditRefusesHalfEntry()
{
    auto form = makeForm();
    form->SET1Click();
    // Without an active window the focus calls have no effect; QTRY_VERIFY waits for the focus
    // event to arrive.
    QApplication::setActiveWindow(form.get());
    form->HourEdit->setFocus();
    QTRY_VERIFY(form->HourEdit->hasFocus());
    form->HourEdit->widget()->selectAll();
    QTest::keyClick(form->HourEdit->widget(), Qt::Key_Delete);
    // After Delete the mask holds two blank positions, and one digit fills only the first: "1 ".
    QTest::keyClicks(form->HourEdit->widget(), QStringLiteral("1"));
    QCOMPARE(form->HourEdit->MaskedText(), QStringLiteral("1 "));
    m_fake->boxes.calls.clear();
    form->MinuteEdit->setFocus();
    // Leaving a half-filled field raises one box through the event loop, and focus is put back on
    // the field.
    QTRY_COMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].text, QStringLiteral("入力値が不正です。エスケープキーで変更を取り消せます."));
    QTRY_VERIFY(form->HourEdit->hasFocus());
    // Escape takes the edit back; the window stays open.
    QTest::keyClick(form->HourEdit->widget(), Qt::Key_Escape);
    // Escape restores the text the field had before the edit, "00", and the window stays open.
    QCOMPARE(form->HourEdit->MaskedText(), QStringLiteral("00"));
    QVERIFY(form->isVisible());
    // A complete entry leaves without complaint; a blank first position is allowed.
    form->HourEdit->widget()->selectAll();
    QTest::keyClick(form->HourEdit->widget(), Qt::Key_Delete);
    // Right skips the first position, so the digit lands in the second and the text is " 5", which
    // counts as complete.
    QTest::keyClick(form->HourEdit->widget(), Qt::Key_Right);
    QTest::keyClicks(form->HourEdit->widget(), QStringLiteral("5"));
    QCOMPARE(form->HourEdit->MaskedText(), QStringLiteral(" 5"));
    form->MinuteEdit->setFocus();
    // Gives the event loop time to show a box that must not appear.
    QTest::qWait(10);
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    form->SaveSettings();
    // The leading blank is written as is; TIniFile reads it back trimmed, as "5".
    QVERIFY(readAll(m_ini).contains("SCHALERMH= 5\r\n"));
    QCOMPARE(TIniFile(m_ini).ReadString(QStringLiteral("SETTING"), QStringLiteral("SCHALERMH"), QString()),
             QStringLiteral("5")); // Windows trims it on reading, as any reader does
}

// Escape on the window acts as cancel: it hides the window and reloads the stored user.
void TestSettings::escapeCancels()
{
    auto form = makeForm("[SETTING]\r\nUSR=taro\r\n");
    form->SET1Click();
    form->UsrEdit->setText(QStringLiteral("changed"));
    QTest::keyClick(form.get(), Qt::Key_Escape);
    QVERIFY(!form->isVisible());
    QCOMPARE(form->UsrEdit->text(), QStringLiteral("taro"));
}

// Each dialog lives in its own block, so it is destroyed before the next one opens on the same
// form.
void TestSettings::winAuthDialog()
{
    auto form = makeForm();
    {
        TWinAuthFrm dlg(*form);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("ベーシック認証登録"));
        QCOMPARE(dlg.UsrEdit->text(), QStringLiteral("Administrator"));
        QCOMPARE(dlg.PwdEdit->text(), QString());
        dlg.UsrEdit->setText(QStringLiteral("webuser"));
        dlg.PwdEdit->setText(QStringLiteral("webpass"));
        // BitBtn2 closes without storing, so the form keeps the default user.
        dlg.BitBtn2->click(); // cancel changes nothing
        QCOMPARE(DecryptText(form->BasicAuthUser), QStringLiteral("Administrator"));
    }
    {
        TWinAuthFrm dlg(*form);
        dlg.UsrEdit->setText(QStringLiteral("webuser"));
        dlg.PwdEdit->setText(QStringLiteral("webpass"));
        // BitBtn1 accepts, stores the encrypted user in the form and writes both values,
        // encrypted, to the WINAUTH section.
        dlg.BitBtn1->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }
    QCOMPARE(DecryptText(form->BasicAuthUser), QStringLiteral("webuser"));
    const TIniFile ini(m_ini);
    QCOMPARE(ini.ReadString(QStringLiteral("WINAUTH"), QStringLiteral("USR"), QString()), EncryptText(QStringLiteral("webuser")));
    QCOMPARE(ini.ReadString(QStringLiteral("WINAUTH"), QStringLiteral("PWD"), QString()), EncryptText(QStringLiteral("webpass")));
    {
        TWinAuthFrm dlg(*form);
        dlg.UsrEdit->clear();
        dlg.PwdEdit->clear();
        // Accepting with both fields empty stores empty strings, and they are written as empty
        // keys.
        dlg.BitBtn1->click();
    }
    TWinAuthFrm reopened(*form);
    // The default user appears only when nothing is stored; a stored empty user is shown as empty.
    QCOMPARE(reopened.UsrEdit->text(), QString()); // empty, not "Administrator"
    QVERIFY(readAll(m_ini).contains("[WINAUTH]\r\nUSR=\r\nPWD=\r\n"));
}

// A user stored by the dialog while the settings window is open must still be there after the
// window is cancelled and reloaded.
void TestSettings::winAuthSurvivesSettingsCancel()
{
    auto form = makeForm();
    form->SET1Click();
    {
        TWinAuthFrm dlg(*form);
        dlg.UsrEdit->setText(QStringLiteral("webuser"));
        dlg.BitBtn1->click();
    }
    form->CancelButtonClick();
    QCOMPARE(DecryptText(form->BasicAuthUser), QStringLiteral("webuser"));
}

// Each row gives a URL, the error message it must raise (or none), and the field text after the
// check.
void TestSettings::urlValidation_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error"); // E1, E2, E3 or empty
    QTest::addColumn<QString>("fieldAfter");
    QTest::newRow("blanks") << "   " << "E1" << "   ";
    QTest::newRow("scheme alone") << "http://" << "E1" << "http://";
    QTest::newRow("https alone, capitals") << "HTTPS://  " << "E1" << "HTTPS://  ";
    QTest::newRow("other scheme") << "ftp://host/zelvo" << "E2" << "ftp://host/zelvo";
    QTest::newRow("no scheme") << "host/zelvo" << "E2" << "host/zelvo";
    QTest::newRow("aspx page") << "http://host/zelvo/index.aspx" << "E3" << "http://host/zelvo/index.aspx";
    QTest::newRow("query") << "http://host/zelvo?x=1" << "E3" << "http://host/zelvo?x=1";
    // ".asp" is refused anywhere in the URL and in any case, even inside a folder name.
    QTest::newRow(".asp in a folder") << "http://host/My.ASPnet/zelvo" << "E3" << "http://host/My.ASPnet/zelvo";
    // An accepted URL loses one trailing slash: "zelvo/" becomes "zelvo", and "zelvo//" becomes
    // "zelvo/".
    QTest::newRow("one slash") << "http://127.0.0.1:9/zelvo/" << "" << "http://127.0.0.1:9/zelvo";
    QTest::newRow("two slashes lose one") << "http://127.0.0.1:9/zelvo//" << "" << "http://127.0.0.1:9/zelvo/";
}

void TestSettings::urlValidation()
{
    QFETCH(QString, url);
    QFETCH(QString, error);
    QFETCH(QString, fieldAfter);
    auto form = makeForm("[SETTING]\r\nURL=http://x\r\nUSR=u\r\n");
    // A known value shows whether the check replaced ServiceUrl.
    form->ServiceUrl = QStringLiteral("previous");
    form->URLEdit->setText(url);
    m_fake->boxes.calls.clear();
    m_fake->tray.balloons.clear();
    // Every row expects false, the accepted URLs included, whose probe of port 9 on loopback is
    // expected to fail.
    QVERIFY(!form->CheckServer(false));
    QCOMPARE(form->URLEdit->text(), fieldAfter);
    // After a failed check the tray shows image 11 of the MenuImage list.
    QCOMPARE(form->CoolTrayIcon1->shownListName(), QStringLiteral("MenuImage"));
    QCOMPARE(form->CoolTrayIcon1->shownIndex(), 11);
    QVERIFY(m_fake->tray.balloons.isEmpty()); // ShowError false: no balloon
    if (error.isEmpty()) {
        QVERIFY(m_fake->boxes.calls.isEmpty());
        // An accepted URL sets ServiceUrl to the trimmed field plus the service path, even though
        // the probe then fails.
        QCOMPARE(form->ServiceUrl, fieldAfter + QStringLiteral("/ws/VEZAZUR.asmx"));
        return;
    }
    QCOMPARE(form->ServiceUrl, QStringLiteral("previous"));
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    const BoxCall box = m_fake->boxes.calls.first();
    QCOMPARE(box.caption, QStringLiteral("URLエラー"));
    QCOMPARE(box.icon, MbIcon::Error);
    // An error also shows the settings window, so the user can correct the URL.
    QVERIFY(form->isVisible()); // the settings window opens on the URL
    const QString ask = QStringLiteral("\nURLがわからない場合は管理者に問い合わせてください。");
    if (error == QLatin1String("E1"))
        QCOMPARE(box.text, QStringLiteral("ZelvoのURLが入力されていません。") + ask);
    if (error == QLatin1String("E2")) {
        QVERIFY(box.text.startsWith(QStringLiteral("ZelvoのURLは\"http://\"か\"https://\"で開始するようにしてください。") + ask +
                                    QStringLiteral("\n例）http://")));
        // The https example in the E2 text is indented with two ideographic spaces (U+3000).
        QVERIFY(box.text.contains(QStringLiteral("\n\u3000\u3000https://")));
    }
    if (error == QLatin1String("E3"))
        QVERIFY(box.text.startsWith(QStringLiteral("ZelvoのURLにはスクリプトやパラメタは指定できません。") + ask +
                                    QStringLiteral("\n例）http://")));
}

// The host keeps its case, the scheme is matched in any case, its default port (80 or 443) applies
// only when none is given, and a URL without a path still parses.
void TestSettings::probeTarget_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::newRow("http default") << "http://portal/zelvo" << "portal" << "80";
    QTest::newRow("https default") << "https://portal/zelvo" << "portal" << "443";
    QTest::newRow("https capitals, 8443") << "HTTPS://Portal.Example:8443/zelvo" << "Portal.Example" << "8443";
    QTest::newRow("no folder") << "http://portal:8080" << "portal" << "8080";
}

void TestSettings::probeTarget()
{
    QFETCH(QString, url);
    QFETCH(QString, host);
    QFETCH(QString, port);
    const ProbeTarget t = ProbeTargetOf(url);
    QCOMPARE(t.host, host);
    QCOMPARE(t.port, port);
}

// One row with a server listening and one where the port was freed, so the connection is refused.
void TestSettings::nearProbeSettlesAtOnce_data()
{
    QTest::addColumn<bool>("listening");
    QTest::newRow("reachable") << true;
    QTest::newRow("refused") << false;
}

// A loopback address answers (or refuses) within the connect call: the probe settles without
// entering the event loop, where a timer due at once would run.
void TestSettings::nearProbeSettlesAtOnce()
{
    QFETCH(bool, listening);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    // Closing frees the port, so the connect attempt is refused rather than accepted.
    if (!listening) server.close();
    auto form = makeForm("[SETTING]\r\nURL=x\r\nUSR=u\r\n");
    form->URLEdit->setText(QStringLiteral("http://127.0.0.1:%1/zelvo").arg(port));
    bool loopRan = false;
    // A zero-delay timer runs only if the event loop turns, so loopRan staying false shows that
    // CheckServer never entered it.
    QTimer::singleShot(0, [&] { loopRan = true; });
    QCOMPARE(form->CheckServer(false), listening);
    QVERIFY(!loopRan);
    QCOMPARE(form->CallUnderWay(), false);
    // Takes the probe's connection, so the server sees it before it is destroyed.
    if (listening) QVERIFY(server.waitForNewConnection(5000));
}

void TestSettings::probeReachesServer()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    auto form = makeForm("[SETTING]\r\nURL=x\r\nUSR=u\r\n");
    // The scheme in capitals and the trailing slash test how the service URL is built from the
    // field.
    form->URLEdit->setText(QStringLiteral("HTTP://127.0.0.1:%1/Zelvo/").arg(server.serverPort()));
    QVERIFY(form->CheckServer(true));
    // The event loop ran during the probe: the server may have taken the connection already.
    QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(5000));
    // The field's case is kept and only the trailing slash is dropped.
    QCOMPARE(form->ServiceUrl, QStringLiteral("HTTP://127.0.0.1:%1/Zelvo/ws/VEZAZUR.asmx").arg(server.serverPort()));
    QVERIFY(m_fake->tray.balloons.isEmpty());
    const quint16 port = server.serverPort();
    server.close();
    form->URLEdit->setText(QStringLiteral("http://127.0.0.1:%1/zelvo").arg(port));
    // With the server closed and errors shown, a refused probe gives exactly one balloon: kind 2,
    // shown for 10000 ms, with the tray back at image 11.
    QVERIFY(!form->CheckServer(true));
    QCOMPARE(m_fake->tray.balloons.size(), 1);
    QCOMPARE(m_fake->tray.balloons[0].text, QStringLiteral("サーバに接続できません"));
    QCOMPARE(m_fake->tray.balloons[0].iconKind, 2);
    QCOMPARE(m_fake->tray.balloons[0].timeoutMs, 10000);
    QCOMPARE(form->CoolTrayIcon1->shownIndex(), 11);
}

// Rows give the typed text and the field text once focus leaves it.
void TestSettings::urlEditExit_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");
    QTest::newRow("host and folder") << "portal/zelvo" << "http://portal/zelvo";
    QTest::newRow("empty") << "" << "http://";
    QTest::newRow("https capitals") << "HTTPS://portal" << "HTTPS://portal";
    QTest::newRow("http") << "http://portal" << "http://portal";
}

void TestSettings::urlEditExit()
{
    QFETCH(QString, typed);
    QFETCH(QString, after);
    auto form = makeForm();
    QApplication::setActiveWindow(form.get());
    form->URLEdit->setFocus();
    QTRY_VERIFY(form->URLEdit->hasFocus());
    form->URLEdit->setText(typed);
    form->UsrEdit->setFocus(); // leaving the field completes it
    QTRY_COMPARE(form->URLEdit->text(), after);
}

void TestSettings::closingWhilePresentTellsPortal()
{
    // The reference portal runs on loopback and records every call it receives, with its operation
    // and parameters.
    PortalSim portal;
    QVERIFY2(portal.start(), qPrintable(portal.errorString()));
    QVERIFY(portal.seed(QJsonObject{{"users", QJsonArray{QJsonObject{
        {"id", 7}, {"name", "taro"}, {"password", "pw"}, {"present", true}, {"loggedIn", true}}}}}));
    auto form = makeForm("[SETTING]\r\nURL=" + portal.baseUrl().toLatin1() + "\r\nUSR=taro\r\n");
    // UniqID is set by hand in place of a login, so the call must carry 7.
    form->UserInfo.UniqID = 7;
    form->ShowPresence(true);
    form->UsrEdit->setText(QStringLiteral("taro2"));
    QSignalSpy closed(form.get(), &TMainForm::closed);
    // Closing while present sends one NotLives call, with a single space as Comment and ComeBack,
    // before the window reports closed once.
    form->END1Click();
    QCOMPARE(closed.count(), 1);
    const QJsonArray calls = portal.calls();
    QCOMPARE(calls.size(), 1);
    const QJsonObject call = calls[0].toObject();
    QCOMPARE(call["operation"].toString(), QStringLiteral("NotLives"));
    QCOMPARE(call["params"].toObject()["Comment"].toString(), QStringLiteral(" "));
    QCOMPARE(call["params"].toObject()["ComeBack"].toString(), QStringLiteral(" "));
    QCOMPARE(call["params"].toObject()["UniqID"].toVariant().toLongLong(), 7);
    // The portal has marked the user absent, and the edited user was saved during the close.
    QCOMPARE(portal.presence(QStringLiteral("taro"))["present"].toBool(), false);
    QVERIFY(readAll(m_ini).contains("USR=taro2\r\n")); // and then the settings are saved
}

void TestSettings::closingWhileAbsentSendsNothing()
{
    PortalSim portal;
    QVERIFY2(portal.start(), qPrintable(portal.errorString()));
    auto form = makeForm("[SETTING]\r\nURL=" + portal.baseUrl().toLatin1() + "\r\nUSR=taro\r\n");
    form->UserInfo.UniqID = 7;
    // While absent, closing sends no call at all but still ends in the closed state.
    form->ShowPresence(false);
    form->END1Click();
    QVERIFY(form->IsClosed());
    QCOMPARE(portal.calls().size(), 0);
    QVERIFY(QFile::exists(m_ini));
}

void TestSettings::replyInspectionBoxes()
{
    PortalSim portal;
    QVERIFY2(portal.start(), qPrintable(portal.errorString()));
    QVERIFY(portal.seed(QJsonObject{{"users", QJsonArray{QJsonObject{
        {"id", 7}, {"name", "taro"}, {"password", "pw"}, {"displayName", "山田 太郎"},
        {"email", "t@example.jp"}, {"contact", "内線 1"}, {"info", "ようこそ"}}}}}));
    auto form = makeForm("[SETTING]\r\nURL=" + portal.baseUrl().toLatin1() + "\r\nUSR=taro\r\n");
    // The check points the form's service proxy at the portal, so Login goes to it.
    QVERIFY(form->CheckServer(true));
    // In this mode the reply leaves out a member: Login still returns the fields that came, and
    // one box owned by the form names the missing one.
    QVERIFY(portal.misbehave(QStringLiteral("missing-member")));
    m_fake->boxes.calls.clear();
    TUserInfo info = form->GetServiceProxy()->Login(QStringLiteral("taro"), Md5Hex(QStringLiteral("pw")));
    QCOMPARE(info.UniqID, 7);
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].text, QStringLiteral("XMLデータ:TUserInfo<Email>の受け取りに失敗しました"));
    QCOMPARE(m_fake->boxes.calls[0].caption, QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
    QCOMPARE(m_fake->boxes.calls[0].owner, form.get());
    // In this mode the reply carries an unknown element: the known fields are still read, and one
    // box names the element it could not handle.
    QVERIFY(portal.misbehave(QStringLiteral("extra-element")));
    m_fake->boxes.calls.clear();
    info = form->GetServiceProxy()->Login(QStringLiteral("taro"), Md5Hex(QStringLiteral("pw")));
    QCOMPARE(info.Email, QStringLiteral("t@example.jp"));
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QVERIFY(m_fake->boxes.calls[0].text.startsWith(QStringLiteral("XML-Node:TUserInfo(<")));
    QVERIFY(m_fake->boxes.calls[0].text.endsWith(QStringLiteral(")の処理に失敗しました")));
}

void TestSettings::basicAuthFromRegistration()
{
    PortalSim::Options options;
    // The portal requires these Basic credentials on every request.
    options.basicAuth = QStringLiteral("webuser:webpass");
    PortalSim portal(options);
    QVERIFY2(portal.start(), qPrintable(portal.errorString()));
    QVERIFY(portal.seed(QJsonObject{{"users", QJsonArray{QJsonObject{{"id", 3}, {"name", "taro"}, {"password", "pw"}}}}}));
    auto form = makeForm("[SETTING]\r\nURL=" + portal.baseUrl().toLatin1() + "\r\nUSR=taro\r\n");
    QVERIFY(form->CheckServer(true));
    // The default user "Administrator" with an empty password is refused.
    try {
        form->GetServiceProxy()->Login(QStringLiteral("taro"), Md5Hex(QStringLiteral("pw")));
        QFAIL("no error");
    } catch (const EServiceError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("401")), qPrintable(e.message()));
    }
    {
        TWinAuthFrm dlg(*form);
        dlg.UsrEdit->setText(QStringLiteral("webuser"));
        dlg.PwdEdit->setText(QStringLiteral("webpass"));
        dlg.BitBtn1->click();
    }
    // In force from the next request on, without a new check.
    QCOMPARE(form->GetServiceProxy()->Login(QStringLiteral("taro"), Md5Hex(QStringLiteral("pw"))).UniqID, 3);
    // The portal records the authorization of the last call, so the user it saw can be checked.
    const QJsonObject auth = portal.calls().last().toObject()["authorization"].toObject();
    QCOMPARE(auth["user"].toString(), QStringLiteral("webuser"));
}

void TestSettings::accessibleNames_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("name");
    // Each field by what it asks for, not by its group box ("Zelvoへの接続", "動作設定").
    QTest::newRow("URL") << "URLEdit" << "URL";
    QTest::newRow("user") << "UsrEdit" << "ユーザ名";
    QTest::newRow("password") << "PwdEdit" << "パスワード";
    QTest::newRow("interval") << "TimerSpin" << "自動チェックの間隔（分）";
    QTest::newRow("sound file") << "SoundFileName" << "サウンドファイル";
    QTest::newRow("browse") << "SoundFileButton" << "サウンドファイルを選択";
    QTest::newRow("ringing time") << "SoundTimerSpin" << "鳴動時間（秒）";
    QTest::newRow("hours before") << "HourEdit" << "スケジュールを通知する時間前（時間）";
    QTest::newRow("minutes before") << "MinuteEdit" << "スケジュールを通知する時間前（分）";
    QTest::newRow("idle check") << "IdleCheck" << "分間操作がない場合は「不在」を通知";
    QTest::newRow("idle minutes") << "IdleMinute" << "「不在」を通知するまでの無操作時間（分）";
}

// SET1Click makes the field widgets first, so findChild finds a real widget with an accessible
// interface.
void TestSettings::accessibleNames()
{
    QFETCH(QString, field);
    QFETCH(QString, name);
    auto form = makeForm("[SETTING]\r\nURL=http://zelvo.example.jp/\r\nUSR=taro\r\n");
    form->SET1Click();
    QWidget *w = form->findChild<QWidget *>(field);
    QVERIFY(w);
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
    QVERIFY(a);
    QCOMPARE(a->text(QAccessible::Name), name);
}

void TestSettings::versionDialogNameReadable_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light palette") << false;
    QTest::newRow("dark palette") << true;
}

// The dark palette is applied only for its row; resetting the optional later restores the previous
// palette.
void TestSettings::versionDialogNameReadable()
{
    QFETCH(bool, dark);
    std::optional<ScopedAppPalette> palette;
    if (dark) palette.emplace(DarkPalette());
    TVerForm dialog;
    dialog.show();
    QVERIFY(!dialog.AppName->text().isEmpty());
    const QColor back = dialog.palette().color(QPalette::Window);
    // In the light palette the name is drawn in (0, 0, 128).
    if (!dark) QCOMPARE(dialog.AppName->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    const QImage img = dialog.grab().toImage();
    // The contrast is measured on the grabbed image of the name's area against the window colour,
    // and must be at least 4.5.
    QVERIFY(TextContrast(img, dialog.AppName->geometry(), back) >= 4.5);
    // The desktop turning light again while the dialog is kept: it follows (the change
    // reaches the widgets through the event loop).
    if (dark) {
        palette.reset();
        // The palette change reaches the dialog's widgets only through the event loop, so
        // QTRY_COMPARE waits for the light colour to return.
        QTRY_COMPARE(dialog.AppName->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    }
}

void TestSettings::maskFieldTakesTextAsEdit_data()
{
    QTest::addColumn<QString>("given");
    // The inputs cover empty and short and long texts, letters, underscores, blanks and a minus
    // sign; an empty row name is replaced by "empty".
    for (const char *text : {"", "0", "5", "05", "10", "99", "123", "1a", "a1", "_5", "5_", " 5", "__", "-1", "ab", "1_2"})
        QTest::newRow(text[0] ? text : "empty") << QString::fromLatin1(text);
    // Digits outside ASCII, one of them a surrogate pair, must be treated exactly as TMaskEdit
    // treats them.
    QTest::newRow("full-width digits") << QStringLiteral("１２");
    QTest::newRow("Arabic-Indic digit") << QStringLiteral("٣");
    QTest::newRow("digit outside the BMP") << QStringLiteral("𝟏2");
}

// Before its widget exists, an hour or minute field must read back what the edit itself would
// make of a stored text; the widget made later must start from the same.
void TestSettings::maskFieldTakesTextAsEdit()
{
    QFETCH(QString, given);
    QWidget window;
    TMaskEdit edit(&window);
    edit.setText(given);
    TMaskField field(&window, "HourEdit", QRect(0, 0, 30, 20));
    field.setText(given);
    // The field must answer from the stored text alone before its widget exists.
    QVERIFY(!field.made());
    QCOMPARE(field.text(), edit.text());
    QCOMPARE(field.MaskedText(), edit.MaskedText());
    // widget() makes the widget here; it must start from the same text and carry the field's
    // objectName.
    QCOMPARE(field.widget()->displayText(), edit.displayText());
    QCOMPARE(field.widget()->objectName(), QStringLiteral("HourEdit"));
    // Reading again once the widget exists must give the same text as before.
    QCOMPARE(field.text(), edit.text());
}

void TestSettings::spinFieldTakesValueAsSpinBox()
{
    QWidget window;
    QSpinBox spin(&window);
    spin.setRange(3, 180);
    spin.setValue(10);
    TSpinField field(&window, "TimerSpin", QRect(0, 0, 61, 21), 3, 180, 10);
    QSignalSpy spinChanges(&spin, &QSpinBox::valueChanged);
    QSignalSpy fieldChanges(&field, &TSpinField::valueChanged);
    // Values outside 3 to 180 are clamped as QSpinBox clamps them (1 and -7 become 3, 500 becomes
    // 180), and the repeated 42 must emit no second change.
    for (int value : {10, 1, 3, 500, 180, 42, 42, -7}) {
        spin.setValue(value);
        field.setValue(value);
        QCOMPARE(field.value(), spin.value());
    }
    QVERIFY(!field.made());
    // The field emits exactly as many changes as the spin box, with the same last value.
    QCOMPARE(fieldChanges.size(), spinChanges.size());
    QCOMPARE(fieldChanges.last().at(0).toInt(), spinChanges.last().at(0).toInt());
    // The widget starts at the value, and its changes are the field's from then on.
    QCOMPARE(field.widget()->value(), 3);
    QCOMPARE(fieldChanges.size(), spinChanges.size());
    // From now on the widget's changes become the field's value and signals.
    field.widget()->setValue(7);
    QCOMPARE(field.value(), 7);
    QCOMPARE(fieldChanges.last().at(0).toInt(), 7);
}

void TestSettings::textFieldTakesTextAsEdit()
{
    QWidget window;
    QLineEdit edit(&window);
    TTextField field(&window, "URLEdit", QRect(0, 0, 235, 20));
    // 40000 characters is more than QLineEdit's default maximum length of 32767, so the field must
    // cut the text exactly as the edit does.
    const QString longer(40000, QLatin1Char('x'));
    for (const QString &text : {QStringLiteral("http://zelvo.example.jp/"), longer, QStringLiteral("改行\nと\tタブ")}) {
        edit.setText(text);
        field.setText(text);
        QCOMPARE(field.text(), edit.text());
    }
    // An echo mode set before the widget exists must be applied when it is made.
    field.setEchoMode(QLineEdit::Password);
    QVERIFY(!field.made());
    QCOMPARE(field.widget()->text(), edit.text());
    QCOMPARE(field.widget()->echoMode(), QLineEdit::Password);
}

// The settings window is shown on demand: until then its text fields hold their values alone,
// and once it is shown every one of them has its widget, in the window's tab order.
void TestSettings::hiddenWindowMakesNoFieldWidgets()
{
    // The window is never shown here, so every lazy field holds its value without a widget.
    auto form = makeForm("[SETTING]\r\nURL=http://zelvo.example.jp/\r\nUSR=taro\r\nSCHALERMH=01\r\n");
    const auto fields = form->findChildren<TLazyField *>();
    // The form has nine lazy fields, and the form has no QLineEdit at all until the window is
    // shown.
    QCOMPARE(fields.size(), 9);
    for (TLazyField *field : fields)
        QVERIFY(!field->made());
    QVERIFY(!form->findChild<QLineEdit *>());
    QCOMPARE(form->UsrEdit->text(), QStringLiteral("taro"));
    QCOMPARE(form->HourEdit->MaskedText(), QStringLiteral("01"));
    // Showing the window makes every field's widget and shows it.
    form->SET1Click();
    for (TLazyField *field : fields) {
        QVERIFY(field->made());
        QVERIFY2(field->made()->isVisible(), qPrintable(field->made()->objectName()));
    }
    QCOMPARE(form->findChild<QLineEdit *>(QStringLiteral("UsrEdit"))->text(), QStringLiteral("taro"));
    // The made widgets follow the window's tab order, and a label's buddy is set to the made
    // widget, not the field.
    QCOMPARE(form->URLEdit->made()->nextInFocusChain(), form->UsrEdit->made());
    QCOMPARE(form->Label5->buddy(), form->UsrEdit->made());
    // Cancelling hides the window again before the form is destroyed.
    form->CancelButtonClick();
}

// Creates the QApplication and runs the slots in declaration order, once for each data row.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
