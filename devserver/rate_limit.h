// A limit on how often something may happen per key (an address, an e-mail address): a bucket
// of `limit` uses per key that fills again evenly over `windowMs`.
#pragma once

#include <QHash>
#include <QString>

namespace vesk::devserver {

class RateLimit {
public:
    // A limit of 0 allows everything.
    RateLimit(int limit, qint64 windowMs) : limit_(limit), windowMs_(windowMs) {}

    // Whether one more use of `key` is allowed at `nowMs` (a monotonic clock).
    bool allows(const QString& key, qint64 nowMs);
    // Spends one use of `key`.
    void spend(const QString& key, qint64 nowMs);

private:
    struct Bucket {
        double uses = 0;
        qint64 at = 0;
    };
    Bucket& refilled(const QString& key, qint64 nowMs);
    void forgetFullBuckets(qint64 nowMs);

    int limit_;
    qint64 windowMs_;
    QHash<QString, Bucket> buckets_;
    // Full buckets are forgotten when this many keys are held, so that a stream of new keys
    // cannot grow the table without bound.
    qsizetype pruneAt_ = 4096;
};

} // namespace vesk::devserver
