// The add-chat page's state: one line from another device of this account, added in one go.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcorotask.h>

namespace vesk {

class AddChatState : public QObject {
    Q_OBJECT
public:
    AddChatState(QString token, QString text, QObject* parent = nullptr);

    bool isChinese = false;
    QString token;
    QString text; // the field's text, as typed
    bool busy = false;
    // Where avatar files go; the application data directory when empty.
    QString dataDir;
    QPointer<QWidget> context;

    QString label(const QString& english, const QString& chinese) const {
        return isChinese ? chinese : english;
    }

    // "Add": ignored while an add runs. Emits added() with the stored ChatUUID on success.
    QCoro::Task<void> addChatFromInfo();

signals:
    void changed();
    void added(const QString& chatUuid);
};

} // namespace vesk
