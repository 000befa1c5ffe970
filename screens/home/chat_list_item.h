// One chat of the home screen's list: the avatar circle, the chat's name beside the time of its
// newest message, and the preview line.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include "model/chat_row.h"

class QLabel;

namespace vesk {

class FadingText;

// The letter an avatar circle shows without an image: the first code point of the name, upper-cased.
QString avatarLetter(const QString& name);

// A circle of radius 25 with the avatar image, or the letter while there is none.
class ChatAvatarCircle : public QWidget {
    Q_OBJECT
public:
    explicit ChatAvatarCircle(QWidget* parent = nullptr);
    void setLetter(const QString& letter);
    void setImage(const QPixmap& image);
    QString letter() const { return letter_; }
    bool showsImage() const { return !image_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString letter_;
    QPixmap image_;
};

class ChatListItem : public QWidget {
    Q_OBJECT
public:
    static constexpr int Height = 70;

    explicit ChatListItem(QWidget* parent = nullptr);

    void setRow(const ChatRow& row, bool isChinese);
    const ChatRow& row() const { return row_; }
    ChatAvatarCircle* avatar() const { return avatar_; }
    FadingText* nameText() const { return name_; }
    QLabel* timeLabel() const { return time_; }
    FadingText* previewText() const { return preview_; }

signals:
    void tapped();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    ChatRow row_;
    ChatAvatarCircle* avatar_;
    FadingText* name_;
    QLabel* time_;
    FadingText* preview_;
    bool pressed_ = false;
    bool hovered_ = false;
};

} // namespace vesk
