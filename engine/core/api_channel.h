// The method channel "api" to the native side of the mobile hosts. Desktop hosts register no
// handler, so every call fails the way an unanswered channel does.
#pragma once

#include <QString>
#include <QVariant>
#include <functional>

namespace vesk {

class ApiChannel {
public:
    using Handler = std::function<QVariant(const QString& method, const QVariant& arguments)>;

    static ApiChannel& instance();
    const QString& name() const { return name_; }
    // Throws a Failure when no native handler answers the method.
    QVariant invokeMethod(const QString& method, const QVariant& arguments = {}) const;
    void setHandler(Handler handler) { handler_ = std::move(handler); }

private:
    QString name_ = QStringLiteral("api");
    Handler handler_;
};

inline ApiChannel& apiChannel() { return ApiChannel::instance(); }

} // namespace vesk
