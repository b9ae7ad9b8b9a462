/*
 * Asks where the user is going and when they will be back, offering destinations remembered in the
 * settings file. The constructor builds the widgets, then FormCreate fills CommentList from the
 * file and puts the default destination in the field. The add, delete and default buttons change
 * only the in-memory list. Every exit, by button or close box, goes through done, which rewrites
 * the settings section through FormClose before the dialog ends. The event filter and
 * keyPressEvent keep Enter and Escape from ending the dialog or changing a field.
 */
#include "dest.h"

#include "config/IniFile.h"
#include "ui/FormKit.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace {

const QString kSection = QStringLiteral("DESTINATION");
const QString kDefaultKey = QStringLiteral("DEFAULT");

} // namespace

TDestForm::TDestForm(const QString &settingsPath, std::function<void(const QString &)> reportError,
                     QWidget *parent)
    : QDialog(parent), m_settingsPath(settingsPath), m_reportError(std::move(reportError))
{
    setObjectName(QStringLiteral("DestForm"));
    setWindowTitle(QStringLiteral("行き先は？"));
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFont(FormFont());
    setFixedSize(382, 198);

    // FormLabel is used as it stands; the lambda only binds this dialog as the parent.
    auto label = [this](const char *name, const QString &text, int x, int y) {
        return FormLabel(this, name, text, x, y);
    };
    auto combo = [this](const char *name, int x, int y, int w, int h) {
        auto *c = new QComboBox(this);
        c->setObjectName(QString::fromLatin1(name));
        c->setEditable(true);
        c->setCompleter(nullptr);
        // The list changes only through the buttons, never by Enter.
        c->setInsertPolicy(QComboBox::NoInsert);
        c->setGeometry(x, y, w, h);
        // The filter goes on both the box and its line edit, since keys typed into an editable
        // combo box reach the line edit.
        c->installEventFilter(this);
        c->lineEdit()->installEventFilter(this);
        return c;
    };
    auto button = [this](const char *name, const QString &text, QStyle::StandardPixmap icon, int x, int y,
                         int w, int h) {
        auto *b = new QPushButton(style()->standardIcon(icon), text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(x, y, w, h);
        // No default button: Enter in a field must not end the dialog.
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };

    Label1 = label("Label1", QStringLiteral("行き先や電話番号など連絡先情報を指定してください。"), 15, 9);
    CommentList = combo("CommentList", 15, 27, 352, 20);
    Label2 = label("Label2", QStringLiteral("戻り予定情報"), 15, 63);
    ComeBackList = combo("ComeBackList", 93, 60, 274, 20);
    GoButton = button("GoButton", QStringLiteral("出発(&G)"), QStyle::SP_ArrowRight, 255, 93, 112, 28);
    LogoutButton = button("LogoutButton", QStringLiteral("ログアウト(&X)"), QStyle::SP_DialogCloseButton, 255,
                          126, 112, 28);
    CanButton = button("CanButton", QStringLiteral("キャンセル(&C)"), QStyle::SP_DialogCancelButton, 255, 159,
                       112, 28);
    AddButton = button("AddButton", QStringLiteral("この行き先を記録(&A)   "), QStyle::SP_DialogSaveButton,
                       96, 93, 154, 28);
    DelButton = button("DelButton", QStringLiteral("この行き先を削除(&D)   "), QStyle::SP_TrashIcon, 96, 126,
                       154, 28);
    DefAddButton = button("DefAddButton", QStringLiteral("ﾃﾞﾌｫﾙﾄ行き先にする(&F)"),
                          QStyle::SP_DialogApplyButton, 96, 159, 154, 28);
    AddButton->setToolTip(QStringLiteral("現在設定している行き先をこれからも使用できるように保存します"));
    DelButton->setToolTip(QStringLiteral("現在設定されている行き先を保存から削除します"));
    DefAddButton->setToolTip(QStringLiteral("現在設定されている行き先を初期表示する行き先にします"));

    ComeBackList->addItems({QStringLiteral("直帰"), QStringLiteral("退社"), QStringLiteral("9:00～"),
                            QStringLiteral("10:00～"), QStringLiteral("11:00～"), QStringLiteral("12:00～"),
                            QStringLiteral("13:00～"), QStringLiteral("14:00～"), QStringLiteral("15:00～"),
                            QStringLiteral("16:00～"), QStringLiteral("17:00～"), QStringLiteral("定時以降"),
                            QStringLiteral("深夜")});
    // With no item selected the return field opens empty, leaving the choice to the user.
    ComeBackList->setCurrentIndex(-1);

    QWidget *order[] = {CommentList, ComeBackList, GoButton,  LogoutButton,
                        CanButton,   AddButton,    DelButton, DefAddButton};
    // The widgets are chained pair by pair: eight widgets give seven setTabOrder calls, from
    // CommentList through to DefAddButton.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(AddButton, &QPushButton::clicked, this, &TDestForm::AddButtonClick);
    connect(DelButton, &QPushButton::clicked, this, &TDestForm::DelButtonClick);
    connect(DefAddButton, &QPushButton::clicked, this, &TDestForm::DefAddButtonClick);
    connect(GoButton, &QPushButton::clicked, this, &TDestForm::GoButtonClick);
    connect(CanButton, &QPushButton::clicked, this, &TDestForm::CanButtonClick);
    connect(LogoutButton, &QPushButton::clicked, this, &TDestForm::LogoutButtonClick);

    // The dialog is centred on the primary screen; without one, Qt keeps its default position.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    // FormCreate runs after the widgets exist, because it fills CommentList.
    FormCreate();
    CommentList->setFocus();
}

void TDestForm::FormCreate()
{
    const TIniFile ini(m_settingsPath);
    // Keys "1", "2", … are read until the first empty or missing one, so an entry after a gap is
    // never read. With 102 entries, 1 to 100 are listed and 101 and 102 go to m_unread.
    for (int n = 1;; ++n) {
        const QString item = ini.ReadString(kSection, QString::number(n), QString());
        if (item.isEmpty()) break;
        // Entries past the limit are not listed, but closing writes them back.
        if (n <= MaxDestinations)
            CommentList->addItem(item);
        else
            m_unread.append(item);
    }
    DefaultDestination = ini.ReadString(kSection, kDefaultKey, QString());
    CommentList->setCurrentIndex(-1);
    // The default is shown as edit text with no item selected, so it appears even when it is not
    // in the list.
    CommentList->setEditText(DefaultDestination);
}

// Renumbers from 1: listed items first, then m_unread, then DEFAULT. For example, two items left
// after a delete plus two unread entries give keys 1 to 4, with no gap. Only EIniWriteError is
// caught; its message is returned, and an empty string means the write succeeded.
QString TDestForm::FormClose()
{
    try {
        QList<QPair<QString, QString>> entries;
        for (int i = 0; i < CommentList->count(); ++i)
            entries.append({QString::number(entries.size() + 1), CommentList->itemText(i)});
        for (const QString &item : m_unread)
            entries.append({QString::number(entries.size() + 1), item});
        entries.append({kDefaultKey, DefaultDestination});
        TIniFile(m_settingsPath).ReplaceSection(kSection, entries);
    } catch (const EIniWriteError &e) {
        return e.message();
    }
    return {};
}

QString TDestForm::Comment() const
{
    return CommentList->currentText();
}
QString TDestForm::ComeBack() const
{
    return ComeBackList->currentText();
}

void TDestForm::AddButtonClick()
{
    const QString text = CommentList->currentText();
    // A blank value would end the stored list at the next opening and hide what follows it.
    if (text.trimmed().isEmpty() || CommentList->findText(text, Qt::MatchFixedString) >= 0) return;
    CommentList->addItem(text);
    // addItem may select the new item; the field keeps what the user typed.
    CommentList->setEditText(text);
}

void TDestForm::DelButtonClick()
{
    const QString text = CommentList->currentText();
    // The match ignores case, as in AddButtonClick, and only the first matching item is removed.
    // The field keeps the typed text, since removing the current item may change it.
    const int index = CommentList->findText(text, Qt::MatchFixedString);
    if (index < 0) return;
    CommentList->removeItem(index);
    CommentList->setEditText(text);
}

void TDestForm::DefAddButtonClick()
{
    AddButtonClick();
    // Becomes the default even when blank: AddButtonClick adds nothing then, and a blank default
    // clears the field at the next opening. The change reaches the file only when the dialog
    // closes.
    DefaultDestination = CommentList->currentText();
}

void TDestForm::GoButtonClick()
{
    done(mrGo);
}
void TDestForm::CanButtonClick()
{
    done(mrCancel);
}
void TDestForm::LogoutButtonClick()
{
    done(mrLogout);
}

void TDestForm::done(int result)
{
    // The settings are written before the dialog ends and on every result, so Cancel and Logout
    // keep list changes too.
    const QString error = FormClose();
    QDialog::done(result);
    // Reported once the dialog is gone; the result stands either way.
    if (!error.isEmpty() && m_reportError) m_reportError(error);
}

// The close box and every other way out that is not a button.
void TDestForm::reject()
{
    done(mrCancel);
}

// Maps either combo box or its line edit to that combo box, and anything else to null, so the
// filter treats both the same.
QComboBox *TDestForm::comboOf(QObject *watched) const
{
    for (QComboBox *c : {CommentList, ComeBackList})
        if (watched == c || watched == c->lineEdit()) return c;
    return nullptr;
}

bool TDestForm::eventFilter(QObject *watched, QEvent *event)
{
    QComboBox *c = comboOf(watched);
    // Only key presses and releases on the two combo boxes are handled here.
    if (!c || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return QDialog::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool press = event->type() == QEvent::KeyPress;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // Neither may end the dialog nor touch the field, whatever the combo box would do.
        return true;
    case Qt::Key_Down:
        if (press)
            // Left alone, the press would replace the text by the next item.
            return !(key->modifiers() & ~Qt::KeypadModifier);
        // The release opens the list, unless it is already showing, so Down shows the choices
        // instead of stepping through them.
        if (!c->view()->isVisible()) c->showPopup();
        return true;
    default:
        return QDialog::eventFilter(watched, event);
    }
}

void TDestForm::keyPressEvent(QKeyEvent *event)
{
    // Escape is swallowed here, so it never reaches QDialog and never rejects the dialog.
    switch (event->key()) {
    case Qt::Key_Escape:
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A button with the focus takes Enter as a click; nothing else does.
        if (auto *b = qobject_cast<QPushButton *>(focusWidget()); b && b->parentWidget() == this) b->click();
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
