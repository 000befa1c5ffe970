// The sign-out page's state: one deletion of the local database at a time, then the restart notice.
#pragma once

#include <functional>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcorotask.h>

namespace vesk {

class SignOutState : public QObject {
    Q_OBJECT
public:
    explicit SignOutState(QObject* parent = nullptr);

    bool isChinese = false;
    bool busy = false;
    bool done = false;
    // Where the failure snack shows: the screen.
    QPointer<QWidget> context;
    // Ends the session and deletes the database; tests put a fake in its place.
    std::function<QCoro::Task<void>()> deleteDatabase;

    QString label(const QString& english, const QString& chinese) const {
        return isChinese ? chinese : english;
    }

    // "Sign Out": ignored while a deletion runs.
    QCoro::Task<void> signOut();

signals:
    void changed();
};

} // namespace vesk
