// The polling cycle and the alarm's tray events.
#include "TMainForm.h"

void TMainForm::Timer1Timer() { emit polled(); }

void TMainForm::ActiveChkTimerTimer() {}

void TMainForm::CoolTrayIcon1Click() {}

void TMainForm::CoolTrayIcon1BalloonHintClick() {}

void TMainForm::I1Click() {}
