// The calendar sync dialog: the user picks a period, and the agent copies appointments
// from the desktop calendar to the portal's schedule or the portal's entries back.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QRect>
#include <QUrl>

#include <functional>

class QButtonGroup;
class QDateEdit;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;
class TCalendarStore;
class TMainForm;

class TOutLookForm : public QDialog {
    Q_OBJECT
public:
    // store: the calendar the transfers work on; it outlives the dialog.
    TOutLookForm(TMainForm &main, TCalendarStore &store, QWidget *parent = nullptr);

    QLabel *ProcTitle, *Explanation, *Label1, *Label2;
    QGroupBox *RadioGroup1;
    QRadioButton *RadioItems[4];
    QFrame *Panel1;
    QDateEdit *DateTimePicker1, *DateTimePicker2;
    QPushButton *BitBtn1, *BitBtn2;
    // The calendar file the dialog works on, and a button that opens its folder.
    QLabel *CalendarFile;
    QToolButton *CalendarFolder;
    // Opens a folder in the desktop's file manager; tests put a recorder here.
    std::function<void(const QUrl &)> OpenUrl;

    // 1 upload, 0 download.
    quint8 SyncMode = 0;
    void SetSyncMode(int Mode);

    // The chosen period item, -1 for none.
    int ItemIndex() const;
    void SetItemIndex(int index);

    void FormShow();
    void RadioGroup1Click();
    void BitBtn1Click();
    void BitBtn2Click();

    void UploadSchedules(const QDateTime &StartTime, const QDateTime &EndTime);
    void DownloadSchedules(const QDateTime &StartTime, const QDateTime &EndTime);

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
    void FormClose();

    TMainForm &m_main;
    TCalendarStore &m_store;
    QButtonGroup *m_choices;
};

// Where the dialog goes: just above a taskbar at the bottom, below one at the top; the
// taskbar is what the desktop keeps out of the available area.
QPoint OutLookFormPlace(const QRect &screen, const QRect &available, const QSize &window);
