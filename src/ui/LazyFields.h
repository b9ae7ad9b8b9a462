// Text fields of a window that is shown only on demand. A line edit lays out its text the
// moment it is made, shown or not, and the first text a process lays out loads the whole font
// machinery (some 400 kB), which the tray agent otherwise needs only once a window opens.
// Each field here holds its value as plain data until its widget is first asked for; it then
// makes the widget, which holds the value from then on.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QRect>

#include <functional>

class QSpinBox;
class TMaskEdit;

class TLazyField : public QObject {
    Q_OBJECT
public:
    // The widget will be `parent`'s child named `name`, at `geometry`.
    TLazyField(QWidget *parent, const char *name, const QRect &geometry);

    // As QWidget's: a field is disabled when it or any of its parents is.
    bool isEnabled() const;
    void setEnabled(bool on);
    void setToolTip(const QString &tip);
    void setAccessibleName(const QString &name);
    // Makes the widget.
    void setFocus();
    bool hasFocus() const;

    // The widget, made now if need be.
    QWidget *base();
    // The widget if it has been made, else null.
    QWidget *made() const { return m_widget; }

    // Runs on each widget as it is made, after the field's value went into it.
    std::function<void(QWidget *)> OnMade;

protected:
    virtual QWidget *make(QWidget *parent) = 0;

private:
    QWidget *m_parent;
    QString m_name;
    QRect m_geometry;
    QString m_toolTip, m_accessibleName;
    bool m_enabled = true;
    QPointer<QWidget> m_widget;
};

// A QLineEdit.
class TTextField : public TLazyField {
    Q_OBJECT
public:
    using TLazyField::TLazyField;
    QString text() const;
    void setText(const QString &text);
    void clear() { setText(QString()); }
    QLineEdit::EchoMode echoMode() const;
    void setEchoMode(QLineEdit::EchoMode mode);
    QLineEdit *widget();

protected:
    QWidget *make(QWidget *parent) override;

private:
    QString m_text;
    QLineEdit::EchoMode m_echo = QLineEdit::Normal;
};

// A QSpinBox; valueChanged as the spin box's, also before it is made.
class TSpinField : public TLazyField {
    Q_OBJECT
public:
    TSpinField(QWidget *parent, const char *name, const QRect &geometry, int minimum, int maximum, int value);
    int value() const;
    void setValue(int value);
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    QSpinBox *widget();

signals:
    void valueChanged(int value);

protected:
    QWidget *make(QWidget *parent) override;

private:
    int m_minimum, m_maximum, m_value;
};

// A TMaskEdit: an optional digit, then a required one.
class TMaskField : public TLazyField {
    Q_OBJECT
public:
    using TLazyField::TLazyField;
    // The digits entered, blanks left out.
    QString text() const;
    void setText(const QString &text);
    QString MaskedText() const;
    // Runs when the user leaves the field with an incomplete entry.
    std::function<void()> OnInvalidExit;
    TMaskEdit *widget();

protected:
    QWidget *make(QWidget *parent) override;

private:
    QString m_shown = QStringLiteral("__");
};
