// The About page: the logo, the version and the product's pages, and the way to sign out.
#pragma once

#include "platform/url_launcher.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

namespace vesk {

class AboutState : public QObject {
    Q_OBJECT
public:
    explicit AboutState(QString token, QObject* parent = nullptr);

    struct Link {
        QUrl url;
        UrlLauncher::Mode mode;
    };

    bool isChinese = false;
    QString token;

    QString label(const QString& english, const QString& chinese) const {
        return isChinese ? chinese : english;
    }

    Link productPage() const;
    Link openSourceLicences() const;
    Link deleteAccountPage() const;
    Link privacyPage() const;
    Link termsPage() const;
    // An external page that cannot be opened gives no message.
    static void open(const Link& link);
};

inline constexpr char kAppVersion[] = "v20260815";

class AboutScreen : public QWidget {
    Q_OBJECT
public:
    explicit AboutScreen(QString token, QWidget* parent = nullptr);
    AboutState* state() const { return state_; }

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    void openSignOut();

    AboutState* state_;
    QPointer<QWidget> firstFocus_;
};

} // namespace vesk
