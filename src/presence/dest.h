// The destination dialog: asks where the user goes and when they return before the agent
// reports them absent, and keeps the remembered destinations in the settings file.
#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;

class TDestForm : public QDialog {
    Q_OBJECT
public:
    // The results exec() answers with: the classic OK, Cancel and Abort codes.
    enum { mrGo = 1, mrCancel = 2, mrLogout = 3, mrOk = mrGo, mrAbort = mrLogout };
    // Opening lists this many remembered destinations; the rest are kept and written back.
    static constexpr int MaxDestinations = 100;

    // settingsPath: the settings file, read now and rewritten at every close.
    // reportError: shows a failure to write the settings file; may be empty.
    TDestForm(const QString &settingsPath, std::function<void(const QString &)> reportError = {},
              QWidget *parent = nullptr);

    QLabel *Label1, *Label2;
    QComboBox *CommentList, *ComeBackList;
    QPushButton *GoButton, *LogoutButton, *CanButton, *AddButton, *DelButton, *DefAddButton;

    // Shown in CommentList when the dialog opens.
    QString DefaultDestination;

    // The two texts exactly as they stand in the fields.
    QString Comment() const;
    QString ComeBack() const;

    void AddButtonClick();
    void DelButtonClick();
    void DefAddButtonClick();
    void GoButtonClick();
    void CanButtonClick();
    void LogoutButtonClick();

    void done(int result) override;
    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormCreate();
    // Answers the failure to show, if any.
    QString FormClose();
    QComboBox *comboOf(QObject *watched) const;

    QString m_settingsPath;
    std::function<void(const QString &)> m_reportError;
    // Stored destinations past the first MaxDestinations, kept so that closing loses none.
    QStringList m_unread;
};
