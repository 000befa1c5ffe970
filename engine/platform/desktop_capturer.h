// Platform service: the screens and windows a meeting can share, with names and small pictures,
// and the one text form of their ids that the WebRTC service's display capture takes.
#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QRegularExpression>
#include <QString>

#include <functional>
#include <optional>
#include <qcorotask.h>

namespace vesk::capture {

inline constexpr char DesktopCapturerService[] = "desktop_capturer";

enum class SourceKind { Screen, Window };

struct CaptureSource {
    QString id; // see CaptureSourceId
    QString name;
    QImage thumbnail; // null: none
    SourceKind kind = SourceKind::Screen;
};

// A capture source id: "screen" (the whole X screen), "screen:X,Y,W,H" (one monitor's area of it,
// in pixels) or "window:ID" (an X window, decimal or 0x-hexadecimal). Ids of any other form, and
// launch syntax in particular, are refused.
struct CaptureSourceId {
    SourceKind kind = SourceKind::Screen;
    std::optional<QRect> area; // screens: none for the whole screen
    quint32 window = 0;        // windows: never 0

    static QString forScreen() { return QStringLiteral("screen"); }
    static QString forScreen(const QRect& area) {
        return QStringLiteral("screen:%1,%2,%3,%4")
            .arg(area.x())
            .arg(area.y())
            .arg(area.width())
            .arg(area.height());
    }
    static QString forWindow(quint32 id) { return QStringLiteral("window:%1").arg(id); }

    static std::optional<CaptureSourceId> parse(const QString& text) {
        CaptureSourceId parsed;
        if (text == u"screen")
            return parsed;
        static const QRegularExpression screenArea(
            QStringLiteral("^screen:(\\d{1,5}),(\\d{1,5}),(\\d{1,5}),(\\d{1,5})$"));
        if (const auto match = screenArea.match(text); match.hasMatch()) {
            const QRect area(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(),
                             match.captured(4).toInt());
            if (area.isEmpty())
                return std::nullopt;
            parsed.area = area;
            return parsed;
        }
        static const QRegularExpression windowId(QStringLiteral("^window:(0x[0-9a-fA-F]{1,8}|\\d{1,10})$"));
        if (const auto match = windowId.match(text); match.hasMatch()) {
            bool ok = false;
            const QString number = match.captured(1);
            const qulonglong id =
                number.startsWith(u"0x") ? number.mid(2).toULongLong(&ok, 16) : number.toULongLong(&ok, 10);
            if (!ok || id == 0 || id > 0xffffffffULL)
                return std::nullopt;
            parsed.kind = SourceKind::Window;
            parsed.window = quint32(id);
            return parsed;
        }
        return std::nullopt;
    }
};

enum class SourceChange { Added, Removed, NameChanged, ThumbnailChanged };

// Lists the sources and, when asked to look again, reports what changed since the last listing to
// its subscribers. Calls are made on the user-interface thread and listeners run there; the listing
// itself runs elsewhere, so that a large window's picture never stalls the interface.
class DesktopCapturer {
public:
    using Listener = std::function<void(const CaptureSource&)>;

    virtual ~DesktopCapturer() = default;

    // Every source of these kinds, screens first; fails with a text to show.
    virtual QCoro::Task<QList<CaptureSource>> getSources(QList<SourceKind> kinds) = 0;
    // Looks again and reports the differences with the previous listing; failures are dropped.
    virtual void updateSources(QList<SourceKind> kinds) = 0;
    // Returns the id for cancel; throws when the changes cannot be followed.
    virtual int subscribe(SourceChange change, Listener listener) = 0;
    // Once it completes, the listener is not called again.
    virtual QCoro::Task<void> cancel(int subscription) = 0;
};

} // namespace vesk::capture
