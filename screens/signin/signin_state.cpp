/*
 * Drives a two-step sign-in: a first request trades the trimmed address for a reply kept in
 * codeToken, and a second sends address, code and that token back, then stores the account. Both
 * requests raise busy and signal a change before they suspend, lower busy when they resume, and
 * turn exceptions into a dialog rather than passing them to the caller. The object may be
 * destroyed while a request is pending, so after a co_await its members are touched only behind a
 * QPointer check.
 */
#include "signin_state.h"

#include "api/api_client.h"
#include "core/app_config.h"
#include "core/platform.h"
#include "link_opener.h"
#include "store/queries.h"
#include "ui/error_display.h"

namespace vesk {

SignInState::SignInState(QObject* parent)
    : QObject(parent), isChinese(isChineseLocale()), reviewMode(vesk::reviewMode()),
      noCodeEmailDomain(appConfig().noCodeEmailDomain), websiteHost(appConfig().websiteHost) {}

bool SignInState::codeFieldReadOnly() const {
    return trimmedEmail().endsWith(u'@' + noCodeEmailDomain, Qt::CaseSensitive);
}

void SignInState::showError(const QString& text, FailureKind kind) {
    showErrorDialog(context, text, kind);
}

QCoro::Task<void> SignInState::sendSigninCode() {
    const QString email = trimmedEmail();
    if (email.isEmpty()) {
        showError(label(QStringLiteral("Please type email first"), QStringLiteral("请先输入邮箱")));
        co_return;
    }
    QPointer<SignInState> self(this);
    busy = true;
    update();
    try {
        // In review mode the first press stops here and sets the flag, so the second one sends the
        // request. Throwing inside the try lets the shared path below show the text and lower
        // busy.
        if (reviewMode && !termsAcknowledged) {
            termsAcknowledged = true;
            throw Failure(label(QStringLiteral("Please make sure you have read the privacy and terms."),
                                QStringLiteral("请确保您已阅读隐私和条款")),
                          FailureKind::Validation);
        }
        QueryItems query;
        query.append({QStringLiteral("Email"), email});
        const QString reply = co_await apiGet(QStringLiteral("SigninSendCode"), query);
        if (self) {
            codeToken = reply;
            signInStep = 2;
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self)
            showError(errorText(error), errorKind(error));
    }
    if (self) {
        busy = false;
        update();
    }
}

QCoro::Task<void> SignInState::signin() {
    QPointer<SignInState> self(this);
    const QString email = trimmedEmail();
    busy = true;
    update();
    try {
        QueryItems query;
        query.append({QStringLiteral("Email"), email});
        query.append({QStringLiteral("Code"), codeText});
        query.append({QStringLiteral("CodeToken"), codeToken});
        const QString token = co_await apiGet(QStringLiteral("Signin"), query);
        // Awaited before signedIn, whose listeners may count on the stored row. The address is the
        // copy taken at the start, so typing during the request cannot change it.
        co_await insertAuth(token, email);
        if (self) {
            busy = false;
            emit signedIn();
        }
        co_return;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self)
            showError(errorText(error), errorKind(error));
    }
    if (self) {
        busy = false;
        update();
    }
}

void SignInState::editEmail() {
    signInStep = 1;
    update();
}

void SignInState::openPage(const QString& path, bool externalApplication) {
    const QUrl url(QStringLiteral("https://") + websiteHost + path);
    const auto mode =
        externalApplication ? UrlLauncher::Mode::ExternalApplication : UrlLauncher::Mode::PlatformDefault;
    if (!openExternalUrl(url, mode))
        showError(label(QStringLiteral("Cannot open %1"), QStringLiteral("无法打开 %1")).arg(url.toString()));
}

void SignInState::openPrivacyPage() {
    openPage(QStringLiteral("/privacy.html"), false);
}

void SignInState::openTermsPage() {
    openPage(QStringLiteral("/terms.html"), false);
}

void SignInState::openAnonymousAccountPage() {
    openPage(QStringLiteral("/vesk/anonymous.html"), true);
}

} // namespace vesk
