// The sign-in screen's state: the address step, then the code step, each with one request.
#pragma once

#include "core/failure.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcorotask.h>

namespace vesk {

class SignInState : public QObject {
    Q_OBJECT
public:
    explicit SignInState(QObject* parent = nullptr);

    bool isChinese = false;
    QString emailText; // as typed; every use trims it
    QString codeText;  // as typed; sent unchanged
    QString codeToken;
    bool busy = false;
    int signInStep = 1; // 1: address, 2: code
    bool termsAcknowledged = false;
    bool reviewMode = false;
    QString noCodeEmailDomain;
    QString websiteHost;
    // Where error dialogs open: the screen.
    QPointer<QWidget> context;

    QString trimmedEmail() const { return emailText.trimmed(); }
    // Addresses of the domain that signs in without a code get a read-only code field.
    bool codeFieldReadOnly() const;
    // The English or the Chinese text, by isChinese.
    QString label(const QString& english, const QString& chinese) const {
        return isChinese ? chinese : english;
    }

    // "Get code": asks the server to mail a code; step 2 on success.
    QCoro::Task<void> sendSigninCode();
    // "Signin/Signup": trades the code for the account token and stores the account.
    QCoro::Task<void> signin();
    // The edit icon: back to step 1, keeping the code token and the code.
    void editEmail();

    void openPrivacyPage();
    void openTermsPage();
    void openAnonymousAccountPage();

    void update() { emit changed(); }

signals:
    void changed();
    // The account row is stored; the screen closes.
    void signedIn();

private:
    void showError(const QString& text, FailureKind kind = FailureKind::Validation);
    void openPage(const QString& path, bool externalApplication);
};

} // namespace vesk
