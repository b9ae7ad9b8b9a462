// The sticky notification window of one kind: a small coloured note with the count that
// opens into a table, with a blinking tray icon of its own.
#pragma once

#include "protocol/VEZAZUR.h"

#include <QWidget>

class TMainForm;

class TFusenForm : public QWidget {
    Q_OBJECT
public:
    // Created without an owner; the controller names it ("MailForm", ...) before the first
    // fill and destroys it. The controller must outlive the window.
    explicit TFusenForm(TMainForm &controller);
    ~TFusenForm() override;

    // Fill from the list (read during the call only) and show collapsed.
    void ShowMailList(const ArrayOfTMailHeader &items);
    void ShowScheduleList(const ArrayOfTSchedule &items);
    void ShowMessageList(const ArrayOfTMsgComment &items);
    void ShowApprovalList(const ArrayOfTSanction &items);
};

// The visible notification windows in a column at the screen's left edge, 5 pixels apart,
// in the order mail, schedule, message, approval.
void ArrangeWindows(TMainForm &controller);
