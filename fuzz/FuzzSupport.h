// Small helpers shared by the harnesses: a failed property aborts with a readable reason,
// so libFuzzer keeps the input as a crash.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(cond, ...)                                                                                \
    do {                                                                                                     \
        if (!(cond)) fuzz::Fail(__FILE__, __LINE__, #cond, QString(__VA_ARGS__));                            \
    } while (0)

namespace fuzz {

[[noreturn]] inline void Fail(const char *file, int line, const char *cond, const QString &detail)
{
    std::fprintf(stderr, "==FUZZ CHECK FAILED== %s:%d: %s\n", file, line, cond);
    if (!detail.isEmpty()) std::fprintf(stderr, "    %s\n", detail.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

// Checks named in ZELVO_FUZZ_SKIP (comma-separated) are off, so that fuzzing can go on past
// a known bug until its fix lands.
inline bool Skipped(const char *check)
{
    static const QStringList skip =
        QString::fromLocal8Bit(qgetenv("ZELVO_FUZZ_SKIP")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    return skip.contains(QLatin1String(check));
}

// Text for a report: printable ASCII as is, everything else escaped.
inline QString Show(const QString &text, qsizetype max = 200)
{
    QString out;
    for (qsizetype i = 0; i < text.size() && i < max; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c >= 0x20 && c < 0x7F && c != u'\\')
            out += QChar(c);
        else
            out += QStringLiteral("\\u%1").arg(unsigned(c), 4, 16, QLatin1Char('0'));
    }
    if (text.size() > max) out += QStringLiteral("...");
    return QLatin1Char('"') + out + QLatin1Char('"');
}

} // namespace fuzz
