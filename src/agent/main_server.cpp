// The gate in front of every exchange with the portal.
#include "TMainForm.h"

bool TMainForm::CheckServer(bool /*ShowError*/) { return false; }

RERARUzodPtr TMainForm::GetServiceProxy()
{
    throw EServiceError(QStringLiteral("サービスに接続できません"));
}
