#include "MaskEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

TMaskEdit::TMaskEdit(QWidget *parent) : QLineEdit(parent)
{
    setInputMask(QStringLiteral("09;_")); // first digit optional, second required
    setMaxLength(2);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

QString TMaskEdit::MaskedText() const
{
    QString text = displayText();
    text.replace(QLatin1Char('_'), QLatin1Char(' '));
    return text.leftJustified(2, QLatin1Char(' '), true);
}

bool TMaskEdit::IsComplete() const { return MaskedText().at(1) != QLatin1Char(' '); }

void TMaskEdit::focusInEvent(QFocusEvent *event)
{
    // Back after a refusal the edit is still pending; Escape must still take it back.
    if (!m_refused) {
        m_atEntry = text();
        setModified(false);
    }
    m_refused = false;
    QLineEdit::focusInEvent(event);
}

void TMaskEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    if (!isModified() || IsComplete())
        return;
    // The refusal comes once the focus change is over, so the box does not fight it.
    QTimer::singleShot(0, this, [this] {
        QApplication::beep();
        if (OnInvalidExit)
            OnInvalidExit();
        m_refused = true;
        setFocus(Qt::OtherFocusReason);
    });
}

void TMaskEdit::keyPressEvent(QKeyEvent *event)
{
    // Escape takes back this visit's edit instead of closing the window.
    if (event->key() == Qt::Key_Escape && isModified()) {
        setText(m_atEntry);
        setModified(false);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
