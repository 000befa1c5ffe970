// The media display of a conversation screen as the message view's media content: pictures,
// video players over their rows, the image preview, and the save control of file rows.
#pragma once

#include "conversation/messages/media_seam.h"
#include "media_rows.h"

#include <functional>
#include <memory>
#include <QPointer>

namespace vesk {

class MediaRowsContent : public MediaContent {
public:
    // `chat` is the screen's current row and outlives this; `screen` is where the preview and
    // failures open. The place is asked for when the first row is drawn: the screen learns its
    // data directory after it is built.
    MediaRowsContent(std::function<MediaPlace()> place, const ChatRow& chat, QWidget* screen);
    ~MediaRowsContent() override;

    MediaRows& rows();

    bool handles(const MessageRecord& record) const override;
    void paint(QPainter& painter, const QRect& box, const MessageRecord& record,
               const QPalette& palette) override;
    void click(const MessageRecord& record, const QRect& box, QPoint pos, QWidget* context) override;
    void activate(const MessageRecord& record, QWidget* context) override;
    QWidget* liveWidget(const MessageRecord& record, QWidget* parent) override;
    QString stateName(const MessageRecord& record) override;
    bool paintSaveControl(QPainter& painter, const QRect& rect, const MessageRecord& record,
                          const QPalette& palette) override;
    bool saveFile(const MessageRecord& record, QWidget* context) override;

private:
    // The screen's row may have changed since (a new key after a rotation).
    void followChat();

    std::function<MediaPlace()> placeOf_;
    MediaPlace place_;
    const ChatRow& chat_;
    QPointer<QWidget> screen_;
    std::unique_ptr<MediaRows> rows_;
};

} // namespace vesk
