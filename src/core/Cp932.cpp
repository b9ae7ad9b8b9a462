#include "Cp932.h"

#include <cerrno>
#include <iconv.h>

namespace {

// iconv descriptors are not thread-safe: each thread keeps its own pair, since opening one
// costs more than most conversions (the settings file converts every name it compares).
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
    QByteArray utf8 = ch.toUtf8();
    char *in = utf8.data();
    size_t left = size_t(utf8.size());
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
    thread_local Iconv cv("CP932", "UTF-8");
    return cv.reset();
}

Iconv &FromCp932Converter()
{
    thread_local Iconv cv("UTF-8", "CP932");
    return cv.reset();
}

} // namespace

QByteArray ToCp932(const QString &text)
{
    Iconv &cv = ToCp932Converter();
    QByteArray utf8 = text.toUtf8();
    char *in = utf8.data();
    size_t left = size_t(utf8.size());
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
        out += "\xEF\xBF\xBD"; // U+FFFD, then resynchronise after the bad byte
        ++in;
        --left;
    }
    return QString::fromUtf8(out);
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
