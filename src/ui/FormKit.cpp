#include "FormKit.h"

#include <QLabel>
#include <QStringList>

QFont FormFont()
{
    QFont f(QStringList{QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
    f.setPixelSize(12);
    return f;
}

QLabel *FormLabel(QWidget *parent, const char *name, const QString &text, int x, int y)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->adjustSize();
    l->move(x, y);
    return l;
}
