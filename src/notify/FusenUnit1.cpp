#include "notify/FusenUnit1.h"

TFusenForm::TFusenForm(TMainForm &) : QWidget(nullptr) {}

TFusenForm::~TFusenForm() = default;

void TFusenForm::ShowMailList(const ArrayOfTMailHeader &) { show(); }
void TFusenForm::ShowScheduleList(const ArrayOfTSchedule &) { show(); }
void TFusenForm::ShowMessageList(const ArrayOfTMsgComment &) { show(); }
void TFusenForm::ShowApprovalList(const ArrayOfTSanction &) { show(); }

void ArrangeWindows(TMainForm &) {}
