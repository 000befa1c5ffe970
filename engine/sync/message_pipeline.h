// What a conversation needs of the message pipeline: sending, the stream of stored messages and
// echoes, older pages, and the connection state. The engine's MessageSync is the one
// implementation; tests put a fake in its place.
//
// The pipeline is the only writer of the message tables: a conversation reads pages from the store
// and hands everything it would write to the pipeline.
#pragma once

#include "model/chat_row.h"
#include "model/message_record.h"

#include <qcorotask.h>
#include <QObject>
#include <QString>
#include <QStringList>

namespace vesk {

struct OlderPage {
    QList<MessageRecord> rows; // every decoded record of the reply, in the reply's order
    QStringList markers;       // the chat's markers without those the stored page filled
};

class MessagePipeline : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether the node link is down or still bringing the newest pages.
    virtual bool updating() const = 0;

    // Seals the record for the chat and writes it to the node link. The record keeps its local
    // copies ("full:" paths of the picked files); the frame carries only the payload's keys. When
    // its echo comes, the attachments are copied into the data folder, the record is stored and
    // `echoed` is emitted with the stored record. A frame too big for the link fails with a
    // message in the screen's language and nothing is written.
    virtual QCoro::Task<void> send(ChatRow chat, MessageRecord record) = 0;

    // PrevPageMessages before `before`, stored with the chat's markers.
    virtual QCoro::Task<OlderPage> fetchOlderPage(QString chatUuid, QString before, QStringList markers) = 0;
    // Drops markers whose older page came back empty.
    virtual QCoro::Task<void> dropGapMarkers(QString chatUuid, QStringList markers) = 0;

    // Asks every open conversation to send the text into its own chat.
    void announce(const QString& text) { emit announced(text); }
    // Tells the open conversations again that the link is up, so that they read their pages anew
    // (after a meeting page, whose chat sheet had its own view of the chat).
    void announceConnected() {
        if (!updating())
            emit updatingChanged(false);
    }

signals:
    // A received message, stored (and not withheld). A "DELETE:" text has removed its target by now.
    void received(const vesk::MessageRecord& record);
    // An own message that the server echoed, stored with the names of its local copies.
    void echoed(const vesk::MessageRecord& record);
    // The link went down (true) or is connected with the newest pages stored (false).
    void updatingChanged(bool updating);
    void announced(const QString& text);
};

} // namespace vesk
