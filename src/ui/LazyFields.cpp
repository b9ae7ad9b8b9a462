/*
 * Each field keeps its settings and value in members until base() first builds the widget through
 * the subclass's make(); from then on every getter and setter goes to the widget, found through
 * made(). base() copies name, geometry, tooltip, accessible name and enabled state into the new
 * widget, shows it if the parent is already visible, and then runs OnMade. While unmade, the
 * subclasses follow their widgets' rules: TTextField cuts text to the line edit's limit,
 * TSpinField clamps and signals like a spin box, and TMaskField fits text into the two places the
 * way the mask would.
 */
#include "LazyFields.h"

#include "MaskEdit.h"

#include <QSpinBox>

#include <algorithm>

TLazyField::TLazyField(QWidget *parent, const char *name, const QRect &geometry)
    : QObject(parent), m_parent(parent), m_name(QString::fromLatin1(name)), m_geometry(geometry)
{
    // The name goes to the widget alone: lookups by name find the widget, never this.
}

// Unmade, the parent's state stands in for all ancestors', because QWidget::isEnabled already
// reflects the parent's ancestors.
bool TLazyField::isEnabled() const { return m_widget ? m_widget->isEnabled() : m_enabled && m_parent->isEnabled(); }

void TLazyField::setEnabled(bool on)
{
    m_enabled = on;
    if (m_widget) m_widget->setEnabled(on);
}

void TLazyField::setToolTip(const QString &tip)
{
    m_toolTip = tip;
    if (m_widget) m_widget->setToolTip(tip);
}

void TLazyField::setAccessibleName(const QString &name)
{
    m_accessibleName = name;
    if (m_widget) m_widget->setAccessibleName(name);
}

void TLazyField::setFocus() { base()->setFocus(); }

// An unmade field cannot hold focus, so this answers false without making the widget.
bool TLazyField::hasFocus() const { return m_widget && m_widget->hasFocus(); }

QWidget *TLazyField::base()
{
    if (m_widget) return m_widget;
    // make() builds from the field's stored value, so the widget starts with whatever was set
    // before.
    QWidget *w = make(m_parent);
    w->setObjectName(m_name);
    w->setGeometry(m_geometry);
    w->setToolTip(m_toolTip);
    if (!m_accessibleName.isEmpty()) w->setAccessibleName(m_accessibleName);
    w->setEnabled(m_enabled);
    // A child made after its window was shown is not shown with it.
    if (m_parent->isVisible()) w->show();
    m_widget = w;
    // m_widget is already set, so a hook that calls base() gets this widget rather than making a
    // second one.
    if (OnMade) OnMade(w);
    return w;
}

QString TTextField::text() const
{
    // make() only ever returns a QLineEdit, so the cast holds; before that made() is null and the
    // stored text is used.
    if (auto *edit = static_cast<QLineEdit *>(made())) return edit->text();
    return m_text;
}

// A line edit's own limit, which it cuts a longer text to.
constexpr qsizetype kMaxLength = 32767;

void TTextField::setText(const QString &text)
{
    if (auto *edit = static_cast<QLineEdit *>(made()))
        edit->setText(text);
    else
        m_text = text.left(kMaxLength);
}

QLineEdit::EchoMode TTextField::echoMode() const
{
    if (auto *edit = static_cast<QLineEdit *>(made())) return edit->echoMode();
    return m_echo;
}

void TTextField::setEchoMode(QLineEdit::EchoMode mode)
{
    m_echo = mode;
    if (auto *edit = static_cast<QLineEdit *>(made())) edit->setEchoMode(mode);
}

QLineEdit *TTextField::widget() { return static_cast<QLineEdit *>(base()); }

QWidget *TTextField::make(QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setEchoMode(m_echo);
    edit->setText(m_text);
    return edit;
}

// The start value is clamped like the spin box's: range 0..99 with value 150 stores 99.
TSpinField::TSpinField(QWidget *parent, const char *name, const QRect &geometry, int minimum, int maximum, int value)
    : TLazyField(parent, name, geometry), m_minimum(minimum), m_maximum(maximum),
      m_value(std::clamp(value, minimum, maximum))
{
}

int TSpinField::value() const
{
    if (auto *spin = static_cast<QSpinBox *>(made())) return spin->value();
    return m_value;
}

void TSpinField::setValue(int value)
{
    if (auto *spin = static_cast<QSpinBox *>(made())) {
        spin->setValue(value);
        return;
    }
    // Unmade, this acts as QSpinBox does: with range 1..10 and value 5, setValue(12) stores 10 and
    // emits 10; a second setValue(12) emits nothing.
    value = std::clamp(value, m_minimum, m_maximum);
    if (value == m_value) return;
    m_value = value;
    emit valueChanged(value);
}

QSpinBox *TSpinField::widget() { return static_cast<QSpinBox *>(base()); }

QWidget *TSpinField::make(QWidget *parent)
{
    auto *spin = new QSpinBox(parent);
    spin->setRange(m_minimum, m_maximum);
    spin->setValue(m_value);
    // Forwarding keeps listeners connected to the field hearing changes after the widget exists.
    connect(spin, &QSpinBox::valueChanged, this, &TSpinField::valueChanged);
    return spin;
}

QString TMaskField::text() const
{
    if (auto *edit = static_cast<TMaskEdit *>(made())) return edit->text();
    // m_shown always has two places with '_' for a blank: "_5" gives "5".
    QString digits = m_shown;
    return digits.remove(QLatin1Char('_'));
}

void TMaskField::setText(const QString &text)
{
    if (auto *edit = static_cast<TMaskEdit *>(made())) {
        edit->setText(text);
        return;
    }
    // As the edit's mask takes a text: each character that fits the next place goes there,
    // others are dropped; only the first place, being optional, takes a blank.
    QString shown;
    // Traced: "a7b9" drops 'a', takes '7', drops 'b' and takes '9', giving "79"; "5" gives "5_",
    // leaving the required second place blank.
    for (const QChar c : text) {
        if (shown.size() == 2) break;
        if (c.isDigit() || (shown.isEmpty() && c == QLatin1Char('_'))) shown += c;
    }
    m_shown = shown.leftJustified(2, QLatin1Char('_'));
}

QString TMaskField::MaskedText() const
{
    if (auto *edit = static_cast<TMaskEdit *>(made())) return edit->MaskedText();
    // "_5" reads as " 5".
    return QString(m_shown).replace(QLatin1Char('_'), QLatin1Char(' '));
}

TMaskEdit *TMaskField::widget() { return static_cast<TMaskEdit *>(base()); }

QWidget *TMaskField::make(QWidget *parent)
{
    auto *edit = new TMaskEdit(parent);
    edit->setText(m_shown);
    // The field's hook is read when the edit fires, so an OnInvalidExit set after the widget was
    // made still runs.
    edit->OnInvalidExit = [this] {
        if (OnInvalidExit) OnInvalidExit();
    };
    return edit;
}
