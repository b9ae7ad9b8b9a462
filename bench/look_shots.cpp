// Screenshots of the sticky notes, the member search window and the version dialog, in the
// desktop's light palette or in a dark one, taken from the X server once the windows are drawn. The agent's
// own windows, filled as a poll and a search fill them (the search against the reference
// portal), with a fake desktop beside them: no tray host is needed.
//
//   Xvfb :93 -screen 0 1280x800x24 &
//   DISPLAY=:93 QT_QPA_PLATFORM=xcb look_shots light.png
//   DISPLAY=:93 QT_QPA_PLATFORM=xcb look_shots --dark dark.png
#include "Fakes.h"
#include "Palettes.h"
#include "PortalSim.h"
#include "agent/TMainForm.h"
#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "misc/verdlg.h"
#include "notify/FusenUnit1.h"
#include "protocol/DateTimes.h"
#include "search/ComboBoxIEStyle.h"
#include "search/SearchUnit1.h"
#include "ui/StringGridEx.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Turns a calendar date and minute into the agent's double form through DateTimeToDouble; the
// notes below add fractions to the result, so t + 1.5 / 24 is the schedule's end.
double at(int y, int mo, int d, int h, int mi)
{
    return DateTimeToDouble(QDateTime(QDate(y, mo, d), QTime(h, mi)));
}

// Builds one portal member record, with the login name made from the id, so 101 gives "u101". By
// default the member is present and has an empty comment and return time. The strings are read as
// UTF-8 because the callers pass Japanese literals.
QJsonObject member(int id, const char *kana, const char *kanji, const char *group, const char *tel,
                   const char *mail, bool present = true, const char *comment = "", const char *comeBack = "")
{
    return QJsonObject{{"id", id},
                       {"name", QStringLiteral("u%1").arg(id)},
                       {"kana", QString::fromUtf8(kana)},
                       {"kanji", QString::fromUtf8(kanji)},
                       {"group", QString::fromUtf8(group)},
                       {"tel", QString::fromUtf8(tel)},
                       {"mailAddr", QString::fromUtf8(mail)},
                       {"present", present},
                       {"comment", QString::fromUtf8(comment)},
                       {"comeBack", QString::fromUtf8(comeBack)}};
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // removeAll lets the flag stand anywhere among the arguments and returns how many it took out;
    // what is left must be exactly the output path.
    const bool dark = args.removeAll(QStringLiteral("--dark")) > 0;
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: look_shots [--dark] OUTPUT.png\n");
        return 2;
    }
    const QString output = args.first();
    // Set before any window is built, so every widget made below starts from the dark palette.
    if (dark) QApplication::setPalette(DarkPalette());
    // Must come before EncryptText below and before the form reads the settings file, so the
    // stored password is encrypted and decrypted under the same key.
    CipherKeyText = QStringLiteral("SHOTSzvPop6");

    PortalSim portal;
    if (!portal.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(portal.errorString()));
        return 1;
    }
    // Account 7 matches the settings file's USR and PWD and the UniqID set on the form below.
    QJsonArray users{QJsonObject{{"id", 7}, {"name", "taro"}, {"password", "pw"}, {"loggedIn", true}}};
    users << member(101, "ｻﾄｳ ﾊﾅｺ", "佐藤 花子", "総務部", "03-5123-4567", "hanako.sato@example.jp")
          << member(102, "ｻｲﾄｳ ｼﾞﾛｳ", "斉藤 次郎", "営業部", "090-1234-5678", "jiro.saito@example.jp", false,
                    "外出 (大阪支社で打ち合わせ)", "17:30")
          << member(103, "ｻｻｷ ｻﾄﾙ", "佐々木 悟", "開発部", "045-987-6543", "satoru.sasaki@example.jp")
          << member(104, "ｻﾜﾀﾞ ﾐｷ", "沢田 美紀", "経理部", "03-5123-4570", "miki.sawada@example.jp");
    // Without the seeded users the search has nothing to list, so the program stops with 1.
    if (!portal.seed(QJsonObject{{"users", users}})) {
        std::fprintf(stderr, "the portal refused the users\n");
        return 1;
    }

    // The folder and the settings file in it are removed when dir goes out of scope at the end of
    // main.
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("ZelvoPop.ini"));
    {
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        // Written with CR LF endings, with the password in its encrypted form rather than as plain
        // text.
        f.write(QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=taro\r\nPWD=%2\r\n")
                    .arg(portal.baseUrl(), EncryptText(QStringLiteral("pw")))
                    .toUtf8());
    }
    FakePlatform fake;
    TMainForm form(fake.platform(), ini);
    // Sets the form's user id to the seeded account directly.
    form.UserInfo.UniqID = 7;

    // Creates a note, stores it in the form's QPointer field and names it, then returns the raw
    // pointer so each call below can chain its fill method.
    const auto note = [&form](QPointer<TFusenForm> &ref, const char *name) {
        ref = new TFusenForm(form);
        ref->setObjectName(QString::fromLatin1(name));
        return ref.data();
    };
    const double t = at(2026, 12, 15, 19, 0);
    note(form.MailForm, "MailForm")
        ->ShowMailList(
            {TMailHeader{"1", t, QStringLiteral("山田 太郎"), QStringLiteral("来週の定例会議の資料")},
             TMailHeader{"2", t + 0.01, QStringLiteral("鈴木 一郎"), QStringLiteral("見積書の件")},
             TMailHeader{"3", t + 0.02, QStringLiteral("高橋 恵"), QStringLiteral("出張報告")}});
    note(form.SchedForm, "SchedForm")
        ->ShowScheduleList(
            {TSchedule{1, t, t + 1.5 / 24, 0, QStringLiteral("部内会議"), QStringLiteral("第二会議室")}});
    note(form.MsgForm, "MsgForm")
        ->ShowMessageList({TMsgComment{11, t, QStringLiteral("伊藤"), QStringLiteral("折り返し電話"),
                                       QStringLiteral("14時以降にお願いします"), QStringLiteral("受付")},
                           TMsgComment{12, t + 0.03, QStringLiteral("中村"), QStringLiteral("資料受領"),
                                       QStringLiteral("確認しました"), QStringLiteral("総務部")},
                           TMsgComment{13, t + 0.04, QStringLiteral("小林"), QStringLiteral("来客"),
                                       QStringLiteral("明日10時に来社予定"), QStringLiteral("営業部")}});
    note(form.ApproForm, "ApproForm")
        ->ShowApprovalList({TSanction{"1", t, QStringLiteral("出張旅費精算"), false},
                            TSanction{"2", t, QStringLiteral("備品購入申請"), true}});
    // Mail and message notes are shown expanded; the other two keep their default size.
    form.MailForm->ToggleExpanded();
    form.MsgForm->ToggleExpanded();

    // Triggering R1 should open the search window; form.SearchForm stays null if it did not.
    form.R1->trigger();
    TSearchForm *search = form.SearchForm;
    if (!search) {
        std::fprintf(stderr, "the search window did not open\n");
        return 1;
    }
    // Every seeded member's kana begins with ｻ.
    search->ComboBoxIEStyle1->setEditText(QStringLiteral("ｻ*"));
    search->BitBtn1->click();

    // The version dialog too: its product name had a fixed navy.
    TVerForm version;
    version.show();
    // Places the dialog 20 pixels in from the top right corner of the primary screen, so it sits
    // clear of the notes.
    version.move(QGuiApplication::primaryScreen()->geometry().width() - version.width() - 20, 20);

    // The first message marked read, once the window system has shown the note (its showing
    // starts a new list of read rows).
    QTimer::singleShot(1000, &app, [&] {
        form.MsgForm->ReadRows << 1;
        // Repainting the viewport makes the grid draw the row just marked read.
        form.MsgForm->Grid1->viewport()->update();
    });
    QTimer::singleShot(1800, &app, [&] {
        // Taken 800 ms after the read mark. Window 0 is the root window, so the shot covers the
        // whole screen.
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        const bool saved = shot.save(output);
        std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(output));
        app.exit(saved ? 0 : 1);
    });
    // Returns the code the screenshot timer passes to exit: 0 if the image was saved, 1 if not.
    return app.exec();
}
