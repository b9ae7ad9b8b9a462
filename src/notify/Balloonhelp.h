// The balloon window under the name the controller keeps it by.
#pragma once

#include "notify/HelpForm.h"

class TBalloonHelp : public THelpForm {
public:
    using THelpForm::THelpForm;
};
