#include "NewMail.h"

#include "Db.h"
#include "Service.h"

#include <cmath>

namespace {

struct Letter {
    const char *from;
    const char *subject;
};

const Letter kLetters[] = {
    {"高橋 誠 <takahashi@example.jp>", "明日の打ち合わせについて"},
    {"伊藤 美咲 <ito@example.jp>", "Re: 見積書の件"},
    {"総務部 <soumu@example.jp>", "【総務】健康診断のお知らせ"},
    {"渡辺 健太 <watanabe@example.jp>", "議事録を共有します"},
    {"山本 直子 <yamamoto@example.jp>", "出張報告書 (大阪)"},
    {"情報システム部 <helpdesk@example.jp>", "【重要】パスワード変更のお願い"},
    {"中村 大輔 <nakamura@example.jp>", "来週のご都合はいかがでしょうか"},
    {"小林 さくら <kobayashi@example.jp>", "資料を修正しました"},
};

constexpr const char *kUser = "demo";

} // namespace

NewMail::NewMail(Db &db, const Clock &clock, int everySeconds, int limit)
    : db_(db), clock_(clock), everyDays_(everySeconds / 86400.0), limit_(limit)
{
    restart();
}

void NewMail::restart()
{
    std::lock_guard guard(mutex_);
    next_ = clock_.now() + everyDays_;
    added_ = 0;
}

void NewMail::catchUp()
{
    if (everyDays_ <= 0) return;
    std::lock_guard guard(mutex_);
    const double now = clock_.now();
    if (added_ >= limit_ || now < next_) return;
    // The next slot after now, so that the mail keeps its pace whatever the gap. When now
    // falls on a slot, rounding can put that slot a hair below now: it is this mail's.
    next_ += std::floor((now - next_) / everyDays_ + 1) * everyDays_;
    while (next_ <= now)
        next_ += everyDays_;

    auto lock = db_.lock();
    const auto user = db_.query("SELECT id FROM users WHERE login = ?", {QString::fromLatin1(kUser)});
    if (user.empty()) return;
    const qint64 seq = db_.query("SELECT coalesce(max(seq), 0) + 1 FROM mail")[0][0].toLongLong();
    const Letter &letter = kLetters[added_ % std::size(kLetters)];
    // The time in the ID keeps it fresh after the store was emptied and seq starts again.
    const QString id = QStringLiteral("m-%1-%2").arg(std::llround(now * 86400)).arg(seq);
    db_.exec("INSERT INTO mail(seq, user_id, mail_id, recv_time, sender, subject) VALUES(?,?,?,?,?,?)",
             {seq, user[0][0], id, now, QString::fromUtf8(letter.from), QString::fromUtf8(letter.subject)});
    ++added_;
}
