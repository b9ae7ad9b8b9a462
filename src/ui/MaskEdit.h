// A two-digit edit whose second position is required: the first may stay blank.
#pragma once

#include <QLineEdit>

#include <functional>

class TMaskEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TMaskEdit(QWidget *parent = nullptr);

    // Its two positions, an unfilled one as a blank.
    QString MaskedText() const;
    // Whether every required position is filled.
    bool IsComplete() const;

    // Runs when the user leaves the field with an incomplete entry; focus comes back after it.
    std::function<void()> OnInvalidExit;

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_atEntry;
    bool m_refused = false;
};
