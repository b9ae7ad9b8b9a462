// The tray menu's member search.
#include "SearchUnit1.h"
#include "agent/TMainForm.h"

void TMainForm::R1Click()
{
    if (!CheckServer(true)) return;
    if (UserInfo.UniqID < 0) {
        ShowNotLoggedIn();
        return;
    }
    // Made on the first click and kept; later clicks show the same window and bring it forward.
    if (!SearchForm) SearchForm = new TSearchForm(*this);
    SearchForm->show();
    SearchForm->raise();
    SearchForm->activateWindow();
}
