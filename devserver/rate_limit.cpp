/*
 * Keeps one bucket per key and refills it on access from the time elapsed, so no timer is needed.
 * allows() only asks and spend() takes a use, which lets a caller charge some outcomes and not
 * others.
 */
#include "rate_limit.h"

#include <algorithm>

namespace vesk::devserver {

RateLimit::Bucket& RateLimit::refilled(const QString& key, qint64 nowMs) {
    auto it = buckets_.find(key);
    if (it == buckets_.end()) {
        if (buckets_.size() >= pruneAt_)
            forgetFullBuckets(nowMs);
        it = buckets_.insert(key, Bucket{double(limit_), nowMs});
    }
    Bucket& bucket = *it;
    // With a limit of 30 and a window of 3600000 ms, 120000 ms give back one use. Fractions are
    // kept; a clock that steps back gains nothing.
    const double gained = double(std::max<qint64>(0, nowMs - bucket.at)) * limit_ / double(windowMs_);
    bucket.uses = std::min(double(limit_), bucket.uses + gained);
    bucket.at = nowMs;
    return bucket;
}

void RateLimit::forgetFullBuckets(qint64 nowMs) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        const double gained = double(std::max<qint64>(0, nowMs - it->at)) * limit_ / double(windowMs_);
        // A full bucket equals the one a new key gets, so dropping it changes no answer.
        if (it->uses + gained >= limit_)
            it = buckets_.erase(it);
        else
            ++it;
    }
    // Doubling the threshold keeps a table of buckets still in use from being scanned at each new
    // key.
    pruneAt_ = std::max<qsizetype>(4096, buckets_.size() * 2);
}

bool RateLimit::allows(const QString& key, qint64 nowMs) {
    return limit_ <= 0 || refilled(key, nowMs).uses >= 1;
}

void RateLimit::spend(const QString& key, qint64 nowMs) {
    if (limit_ <= 0)
        return;
    Bucket& bucket = refilled(key, nowMs);
    bucket.uses = std::max(0.0, bucket.uses - 1);
}

} // namespace vesk::devserver
