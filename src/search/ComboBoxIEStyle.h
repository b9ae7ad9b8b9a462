// An editable combo box that offers, while the user types, the history entries that begin
// with the typed text, in a list under the field that leaves the keyboard to the field.
#pragma once

#include <QComboBox>
#include <QStringList>

class QCompleter;
class QStringListModel;

class TComboBoxIEStyle : public QComboBox {
    Q_OBJECT
public:
    explicit TComboBoxIEStyle(QWidget *parent = nullptr);

    // The history: the only source of suggestions; kept sorted, without case-blind twins.
    QStringList DropDownListCandidates;

    // What the drop-down list offers now, in order.
    QStringList Items() const { return m_items; }
    void setItems(const QStringList &items);
    int DropDownCount() const { return m_dropDownCount; }
    void setDropDownCount(int rows);
    bool DroppedDown() const;
    // Opens only when there is something to offer.
    void setDroppedDown(bool open);

    // The key handling of one typed character, Escape and Enter included.
    void ComboKeyPress(QKeyEvent *event);

signals:
    // A key was released in the field.
    void keyReleased(int key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    static bool handlesKey(const QKeyEvent *event);
    void suggest(const QString &text);
    void choose(const QString &text);

    QStringList m_items;
    QCompleter *m_completer;
    QStringListModel *m_model;
    int m_dropDownCount = 8;
};
