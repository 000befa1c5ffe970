/*
 * Answers two questions about a sender, name and avatar, at once from what is already held, and
 * starts a coroutine on the first miss. When the coroutine has a result it stores it and then
 * emits senderUpdated, so the caller learns to ask again. Names go into the shared history's
 * cache, avatars into this object. The asked sets are never cleared, which limits each sender to
 * one request of each kind, even after a failure.
 */
#include "sender_lookup.h"

#include "ui/error_display.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace vesk {

SenderLookup::SenderLookup(MessageHistory* history, const ChatRow& chat, Services services, QWidget* context,
                           QObject* parent)
    : QObject(parent), history_(history), chat_(chat), services_(std::move(services)), context_(context) {}

std::optional<QString> SenderLookup::memberName(const QString& userUuid) {
    if (history_) {
        const auto found = history_->memberNames.constFind(userUuid);
        if (found != history_->memberNames.cend())
            return *found;
    }
    // Reached only when the history has no entry, so a looked-up name wins over the one in the
    // chat row.
    if (userUuid == chat_.userUuid)
        return chat_.name;
    if (!namesAsked_.contains(userUuid) && services_.latestMemberName) {
        // Marked before the call because a QCoro task runs at once up to its first suspension, and
        // a slot it triggers could ask for the same user again.
        namesAsked_.insert(userUuid);
        lookUpName(userUuid);
    }
    return std::nullopt;
}

QCoro::Task<void> SenderLookup::lookUpName(QString userUuid) {
    // The lookup can be destroyed while the coroutine is suspended, so no member may be touched
    // after the co_await until self is checked. The uuid parameter is taken by value for the same
    // reason: a reference could dangle.
    QPointer<SenderLookup> self(this);
    const QString chatUuid = chat_.chatUuid;
    try {
        const QString name = co_await callService(services_.latestMemberName, chatUuid, userUuid);
        if (!self || !history_)
            co_return;
        history_->memberNames.insert(userUuid, name);
        emit senderUpdated(userUuid);
    } catch (...) {
        if (self)
            reportErrorLater(context_, QStringLiteral("mun:"), std::current_exception());
    }
}

QPixmap SenderLookup::avatar(const QString& userUuid) {
    const auto found = avatars_.constFind(userUuid);
    if (found != avatars_.cend())
        return *found;
    if (!avatarsAsked_.contains(userUuid) && services_.memberAvatar) {
        avatarsAsked_.insert(userUuid);
        lookUpAvatar(userUuid);
    }
    return {};
}

QCoro::Task<void> SenderLookup::lookUpAvatar(QString userUuid) {
    QPointer<SenderLookup> self(this);
    const std::optional<LocalCopy> copy = co_await callService(services_.memberAvatar, userUuid);
    if (!self || !copy)
        co_return;
    QImage image;
    // Bytes win over a path; with neither, the image stays null and the sender keeps having no
    // avatar.
    if (copy->bytes)
        image.loadFromData(*copy->bytes);
    else if (!copy->path.isEmpty())
        image.load(copy->path);
    if (image.isNull())
        co_return;
    const qreal ratio = context_ ? context_->devicePixelRatioF() : 1.0;
    avatars_.insert(userUuid, circlePixmap(image, 40, ratio));
    copies_.insert(userUuid, copy);
    emit senderUpdated(userUuid);
}

QPixmap circlePixmap(const QImage& image, int diameter, qreal devicePixelRatio) {
    const int side = int(diameter * devicePixelRatio);
    QPixmap out(side, side);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addEllipse(QRectF(0, 0, side, side));
    painter.setClipPath(clip);
    // Expanding fills the whole circle and the overflow is cut evenly. For a side of 40, a 120x60
    // image becomes 80x40 and is drawn at x = (40 - 80) / 2 = -20.
    const QImage scaled = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    painter.drawImage(QPointF((side - scaled.width()) / 2.0, (side - scaled.height()) / 2.0), scaled);
    painter.end();
    // Set only after painting, since the drawing above counts in device pixels: diameter 40 at
    // ratio 1.5 gives a side of 60, which then displays as 40.
    out.setDevicePixelRatio(devicePixelRatio);
    return out;
}

} // namespace vesk
