// Where an installed or a copied agent keeps its settings, and Qt's own texts in the
// agent's language.
#include "platform/SettingsLocation.h"
#include "platform/Translations.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <memory>
#include <unistd.h>

// Tests where the agent keeps its settings and which language Qt's built-in widget texts use. Each
// test gets a fresh config folder, set as XDG_CONFIG_HOME, and a fresh folder that stands in for
// the executable's folder. settingsLocation puts that folder into a given state, then checks that
// SettingsFolderFor, SettingsFilePathFor and IsUsersOwnFolder all pick the same place: next to the
// executable, or a fixed subfolder of the config home. The translation tests call QtTextsLocale
// and InstallQtTranslations and then read the texts of standard widgets. cleanup undoes the
// permissions, the environment and the installed translators, so no row affects the next one.
class TestInstall : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void programFolders_data();
    void programFolders();
    void settingsLocation_data();
    void settingsLocation();

    void textsLocale_data();
    void textsLocale();
    void qtTextsTranslated_data();
    void qtTextsTranslated();

private:
    std::unique_ptr<QTemporaryDir> m_config;
    // settingsLocation may take away write permission on this folder, so cleanup gives the owner
    // read, write and search again before the folder is removed.
    std::unique_ptr<QTemporaryDir> m_programs;
    // The value XDG_CONFIG_HOME had before init; cleanup writes it back.
    QByteArray m_oldConfigHome;
};

// After init, every expected fallback path starts with m_config->path(), because the config home
// points there for the length of the test.
void TestInstall::init()
{
    m_config = std::make_unique<QTemporaryDir>();
    m_programs = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid() && m_programs->isValid());
    m_oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
}

void TestInstall::cleanup()
{
    // This undoes the 'read-only' row. Without it, QTemporaryDir could not delete the folder or
    // anything inside it.
    if (m_programs)
        QFile::setPermissions(m_programs->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_programs.reset();
    m_config.reset();
    qputenv("XDG_CONFIG_HOME", m_oldConfigHome);
    // Deleting a translator also removes it from the application. So the next qtTextsTranslated
    // row starts from Qt's untranslated texts.
    for (QTranslator *t : qApp->findChildren<QTranslator *>())
        delete t;
}

// The prefix checks must stop at a path separator. /usr itself counts as a program folder, but
// /usrlocal does not, even though it starts with the same letters.
void TestInstall::programFolders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("program");
    QTest::newRow("/usr/bin") << "/usr/bin" << true;
    QTest::newRow("/usr/local/bin") << "/usr/local/bin" << true;
    QTest::newRow("/opt/zelvopop/bin") << "/opt/zelvopop/bin" << true;
    QTest::newRow("/usr itself") << "/usr" << true;
    QTest::newRow("~/.local/bin") << QDir::homePath() + "/.local/bin" << true;
    QTest::newRow("/usrlocal is not /usr") << "/usrlocal/ZelvoPop" << false;
    QTest::newRow("a copied folder in home") << QDir::homePath() + "/ZelvoPop" << false;
    QTest::newRow("a build folder") << "/work/build/src" << false;
}

void TestInstall::programFolders()
{
    QFETCH(QString, folder);
    QFETCH(bool, program);
    QCOMPARE(IsProgramFolder(folder), program);
}

void TestInstall::settingsLocation_data()
{
    QTest::addColumn<QString>("folder"); // "own", "read-only", "other user's", "link to /usr/bin", or a path
    QTest::addColumn<QString>("executable");
    QTest::addColumn<bool>("beside");
    QTest::addColumn<QString>("fileName");
    // fileName is the executable's own name only when the settings sit beside it. In every other
    // row it is the fixed name.
    QTest::newRow("own folder") << "own"
                                << "ZelvoPop" << true << "ZelvoPop.ini";
    QTest::newRow("renamed agent keeps its own name") << "own"
                                                      << "Agent" << true << "Agent.ini";
    QTest::newRow("read-only folder") << "read-only"
                                      << "ZelvoPop" << false << "ZelvoPop.ini";
    QTest::newRow("another user's folder") << "other user's"
                                           << "ZelvoPop" << false << "ZelvoPop.ini";
    QTest::newRow("system program folder") << "/usr/bin"
                                           << "ZelvoPop" << false << "ZelvoPop.ini";
    // A renamed executable in a system folder still gets the fixed file name, not Agent.ini.
    QTest::newRow("renamed in a system folder") << "/usr/bin"
                                                << "Agent" << false << "ZelvoPop.ini";
    QTest::newRow("link into a system folder") << "link to /usr/bin"
                                               << "ZelvoPop" << false << "ZelvoPop.ini";
    QTest::newRow("missing folder") << "/nonexistent/zelvo"
                                    << "ZelvoPop" << false << "ZelvoPop.ini";
}

void TestInstall::settingsLocation()
{
    QFETCH(QString, folder);
    QFETCH(QString, executable);
    QFETCH(bool, beside);
    QFETCH(QString, fileName);

    QString dir = m_programs->path();
    if (folder == "read-only") {
        // The owner keeps read and search but loses write. The folder is still the user's, but
        // settings cannot be written there.
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
    } else if (folder == "other user's") {
        // Root can give a folder away; anyone else finds one in /tmp, which is root's and open to all.
        if (::geteuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
        else
            dir = "/tmp";
    } else if (folder == "link to /usr/bin") {
        // This is a link inside the user's own writable folder that points to /usr/bin. The row
        // expects the fallback, so the system folder behind the link decides, not the folder that
        // holds the link.
        QVERIFY(QFile::link("/usr/bin", dir + "/bin"));
        dir += "/bin";
    } else if (folder != "own") {
        dir = folder;
    }

    const QString exe = dir + '/' + executable;
    // For 'own' with Agent, the expected folder is dir and the file is dir/Agent.ini. For
    // 'read-only', the expected folder is the config home plus the fixed subfolder.
    const QString expectedFolder = beside ? dir : m_config->path() + "/ZelvoPop";
    QCOMPARE(SettingsFolderFor(exe), expectedFolder);
    QCOMPARE(SettingsFilePathFor(exe), expectedFolder + '/' + fileName);
    QCOMPARE(IsUsersOwnFolder(dir), beside);
}

void TestInstall::textsLocale_data()
{
    QTest::addColumn<QLocale>("system");
    QTest::addColumn<QString>("expected");
    // The C locale names no language, so Qt's texts fall back to Japanese.
    QTest::newRow("C") << QLocale(QLocale::C) << "ja_JP";
    QTest::newRow("Japanese") << QLocale("ja_JP") << "ja_JP";
    QTest::newRow("German") << QLocale("de_DE") << "de_DE";
}

void TestInstall::textsLocale()
{
    QFETCH(QLocale, system);
    QFETCH(QString, expected);
    QCOMPARE(QtTextsLocale(system).name(), expected);
}

void TestInstall::qtTextsTranslated_data()
{
    QTest::addColumn<QLocale>("system");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("copy");
    QTest::newRow("unset: Japanese") << QLocale(QLocale::C) << QString("キャンセル") << QString("コピー(&C)");
    QTest::newRow("Japanese") << QLocale("ja_JP") << QString("キャンセル") << QString("コピー(&C)");
    QTest::newRow("German") << QLocale("de_DE") << QString("Abbrechen") << QString("&Kopieren");
}

void TestInstall::qtTextsTranslated()
{
    QFETCH(QLocale, system);
    QFETCH(QString, cancel);
    QFETCH(QString, copy);
    // The translators are installed before the button box and the menu below are built.
    QVERIFY(InstallQtTranslations(*qApp, system));

    // What the user sees: a dialog's standard button and an edit field's context menu.
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), cancel);
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (const QAction *a : menu->actions())
        texts << a->text().section('\t', 0, 0);
    QVERIFY2(texts.contains(copy), qPrintable(texts.join(" | ")));
}

QTEST_MAIN(TestInstall)
#include "tst_install.moc"
