#include "Cp932.h"

#include <QList>

#include <cerrno>
#include <iconv.h>

namespace {

// iconv descriptors are not thread-safe: each thread keeps its own pair, since opening one
// costs more than most conversions (the settings file converts every name it compares).
// The other side is "WCHAR_T", glibc's own UCS-4: a single step, where UTF-8 would take
// two and a 32 KiB buffer between them in every descriptor.
class Iconv {
public:
    Iconv(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (m_cd != iconv_t(-1))
            iconv_close(m_cd);
    }
    bool ok() const { return m_cd != iconv_t(-1); }
    Iconv &reset()
    {
        if (ok()) iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        return *this;
    }
    // Converts in; returns false at the first byte sequence that cannot be converted,
    // leaving in/inLeft pointing at it.
    bool convert(char *&in, size_t &inLeft, QByteArray &out)
    {
        char buf[256];
        while (inLeft > 0) {
            char *o = buf;
            size_t oLeft = sizeof buf;
            const size_t r = iconv(m_cd, &in, &inLeft, &o, &oLeft);
            out.append(buf, int(o - buf));
            if (r == size_t(-1) && errno != E2BIG)
                return false;
        }
        return true;
    }

private:
    iconv_t m_cd;
};

QByteArray encodeOne(Iconv &cv, const QString &ch)
{
    cv.reset();
    QList<uint> ucs4 = ch.toUcs4();
    char *in = reinterpret_cast<char *>(ucs4.data());
    size_t left = size_t(ucs4.size()) * sizeof(uint);
    QByteArray out;
    if (!cv.convert(in, left, out))
        return QByteArrayLiteral("?");
    return out;
}

template <typename Fn> void forEachChar(const QString &text, Fn fn)
{
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        if (!fn(text.mid(i, n)))
            return;
        i += n;
    }
}

Iconv &ToCp932Converter()
{
    thread_local Iconv cv("CP932", "WCHAR_T");
    return cv.reset();
}

Iconv &FromCp932Converter()
{
    thread_local Iconv cv("WCHAR_T", "CP932");
    return cv.reset();
}

} // namespace

QByteArray ToCp932(const QString &text)
{
    Iconv &cv = ToCp932Converter();
    QList<uint> ucs4 = text.toUcs4();
    char *in = reinterpret_cast<char *>(ucs4.data());
    size_t left = size_t(ucs4.size()) * sizeof(uint);
    QByteArray out;
    if (cv.ok() && cv.convert(in, left, out))
        return out;
    // Some character has no CP932 form: go character by character.
    out.clear();
    forEachChar(text, [&](const QString &ch) {
        out += cv.ok() ? encodeOne(cv, ch) : QByteArray(ch.toLatin1());
        return true;
    });
    return out;
}

QString FromCp932(const QByteArray &bytes)
{
    Iconv &cv = FromCp932Converter();
    QByteArray copy = bytes;
    char *in = copy.data();
    size_t left = size_t(copy.size());
    QByteArray out;
    while (cv.ok() && left > 0 && !cv.convert(in, left, out)) {
        const char32_t replacement = 0xFFFD; // then resynchronise after the bad byte
        out.append(reinterpret_cast<const char *>(&replacement), sizeof replacement);
        ++in;
        --left;
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(out.constData()),
                             out.size() / qsizetype(sizeof(char32_t)));
}

int Cp932Length(const QString &text) { return int(ToCp932(text).size()); }

QString CutToCp932Bytes(const QString &text, int maxBytes)
{
    if (Cp932Length(text) <= maxBytes)
        return text;
    Iconv &cv = ToCp932Converter();
    QString result;
    int used = 0;
    forEachChar(text, [&](const QString &ch) {
        const int n = int(encodeOne(cv, ch).size());
        if (used + n > maxBytes)
            return false;
        used += n;
        result += ch;
        return true;
    });
    return result;
}
