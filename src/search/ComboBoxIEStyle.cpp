#include "ComboBoxIEStyle.h"

#include "SearchHistory.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStringListModel>

#include <algorithm>

namespace {

bool isEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

TComboBoxIEStyle::TComboBoxIEStyle(QWidget *parent)
    : QComboBox(parent), m_completer(new QCompleter(this)), m_model(new QStringListModel(this))
{
    setEditable(true);
    setInsertPolicy(NoInsert);
    // Our list opens and closes by the typing rules, never by the field's own completion.
    setCompleter(nullptr);
    setMaxVisibleItems(m_dropDownCount);
    m_completer->setModel(m_model);
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setMaxVisibleItems(m_dropDownCount);
    // Keys typed while the list is open come back through keyPressEvent.
    m_completer->setWidget(this);
    connect(m_completer, qOverload<const QString &>(&QCompleter::activated), this, &TComboBoxIEStyle::choose);
    lineEdit()->installEventFilter(this);
}

void TComboBoxIEStyle::setItems(const QStringList &items)
{
    m_items = items;
    m_model->setStringList(items);
    // The arrow's list shows the same entries; refilling it must not touch what is typed.
    QLineEdit *edit = lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    const int selStart = edit->selectionStart();
    const int selLength = edit->selectedText().size();
    {
        const QSignalBlocker block(this);
        clear();
        addItems(items);
        setCurrentIndex(-1);
    }
    edit->setText(text);
    if (selStart >= 0 && selLength > 0) {
        // The caret sits at the end of the selection it was made with.
        if (cursor == selStart)
            edit->setSelection(selStart + selLength, -selLength);
        else
            edit->setSelection(selStart, selLength);
    } else {
        edit->setCursorPosition(cursor);
    }
}

void TComboBoxIEStyle::setDropDownCount(int rows)
{
    m_dropDownCount = rows;
    setMaxVisibleItems(rows);
    m_completer->setMaxVisibleItems(rows);
}

bool TComboBoxIEStyle::DroppedDown() const
{
    return (m_completer->popup() && m_completer->popup()->isVisible()) || view()->isVisible();
}

void TComboBoxIEStyle::setDroppedDown(bool open)
{
    if (open && !m_items.isEmpty() && isVisible()) {
        if (!m_completer->popup()->isVisible()) {
            // Under the whole box, not only under its text field.
            m_completer->complete(rect());
        }
        return;
    }
    if (!open) {
        if (m_completer->popup()) m_completer->popup()->hide();
        if (view()->isVisible()) hidePopup();
    }
}

void TComboBoxIEStyle::choose(const QString &text)
{
    lineEdit()->setText(text);
    lineEdit()->end(false);
}

void TComboBoxIEStyle::suggest(const QString &text)
{
    setItems({});
    if (text.isEmpty()) {
        setDroppedDown(false);
        return;
    }
    const QStringList found = HistoryMatches(DropDownListCandidates, text);
    if (found.isEmpty()) {
        setDroppedDown(false);
        return;
    }
    setItems(found);
    setDroppedDown(true);
}

void TComboBoxIEStyle::ComboKeyPress(QKeyEvent *event)
{
    QLineEdit *edit = lineEdit();
    if (event->key() == Qt::Key_Escape) return;
    if (isEnter(event->key())) {
        const QString text = edit->text();
        const bool known = std::any_of(m_items.begin(), m_items.end(), [&](const QString &item) {
            return item.compare(text, Qt::CaseInsensitive) == 0;
        });
        if (!known) {
            QStringList items = m_items;
            HistoryAdd(items, text);
            setItems(items);
        }
        setDroppedDown(false);
        edit->end(false);
        return;
    }
    const QString before = edit->text();
    const bool typed =
        !event->text().isEmpty() && (event->text().at(0).isPrint() || event->key() == Qt::Key_Backspace);
    // The field applies the key its own way; the suggestions follow the text it leaves.
    edit->event(event);
    if (typed || edit->text() != before) suggest(edit->text());
}

bool TComboBoxIEStyle::handlesKey(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Escape || isEnter(event->key()) || !event->text().isEmpty();
}

void TComboBoxIEStyle::keyPressEvent(QKeyEvent *event)
{
    if (handlesKey(event))
        ComboKeyPress(event);
    else
        QComboBox::keyPressEvent(event);
}

// The box holds the focus, so a user's keys arrive here; the box hands a release to its
// field directly, past the field's event filter.
void TComboBoxIEStyle::keyReleaseEvent(QKeyEvent *event)
{
    QComboBox::keyReleaseEvent(event);
    emit keyReleased(event->key());
}

bool TComboBoxIEStyle::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lineEdit()) {
        switch (event->type()) {
        case QEvent::KeyPress: {
            auto *e = static_cast<QKeyEvent *>(event);
            if (handlesKey(e)) {
                ComboKeyPress(e);
                return true;
            }
            break;
        }
        case QEvent::KeyRelease:
            emit keyReleased(static_cast<QKeyEvent *>(event)->key());
            break;
        case QEvent::InputMethod: {
            // Text from an input method arrives without key presses.
            const QString before = lineEdit()->text();
            lineEdit()->event(event);
            if (lineEdit()->text() != before) suggest(lineEdit()->text());
            return true;
        }
        default:
            break;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void TComboBoxIEStyle::hideEvent(QHideEvent *event)
{
    setDroppedDown(false);
    QComboBox::hideEvent(event);
}
