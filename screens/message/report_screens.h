// Reporting a message to the report host, and blocking its sender in one chat on this device. Both
// screens are English on every locale and reached only while review mode is on.
#pragma once

#include "model/chat_row.h"
#include "model/message_record.h"

#include <functional>
#include <qcorotask.h>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QPlainTextEdit;
class QStackedWidget;

namespace vesk {

class ReportScreen : public QWidget {
    Q_OBJECT
public:
    // The report request; throws its failure with the text to show.
    using SendReport = std::function<QCoro::Task<void>(QString message, QString kind)>;

    static const QStringList& reasons();

    explicit ReportScreen(MessageRecord message, SendReport send = {}, QWidget* parent = nullptr);

    QString reportKind = QStringLiteral("Violence");
    bool busy = false;
    QString messageJson;

    QCoro::Task<void> sendReport();

private:
    void showBusy();

    SendReport send_;
    QPlainTextEdit* field_;
    QComboBox* reasons_;
    QStackedWidget* action_;
};

class BlockScreen : public QWidget {
    Q_OBJECT
public:
    using InsertBlock = std::function<QCoro::Task<void>(QString chatUuid, QString userUuid)>;

    BlockScreen(ChatRow chat, MessageRecord message, InsertBlock insert = {}, QWidget* parent = nullptr);

    QString messageJson;

    // Stores the block and closes the screen with true; a store failure keeps it open.
    QCoro::Task<void> blockUser();

private:
    ChatRow chat_;
    MessageRecord message_;
    InsertBlock insert_;
    QPlainTextEdit* field_;
};

} // namespace vesk
