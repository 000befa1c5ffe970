// The chat of a meeting in a modal sheet over the meeting: 60 % of the window's height at its
// bottom, over a scrim; a click on the scrim or Escape closes it.
#pragma once

#include <QPointer>
#include <QWidget>

namespace vesk {

class MeetingChatSheet : public QWidget {
    Q_OBJECT
public:
    // Covers the window and takes the content; the sheet deletes itself once closed.
    MeetingChatSheet(QWidget* window, QWidget* content);
    QWidget* content() const { return content_; }
    QWidget* panel() const { return panel_; }

signals:
    void closed();

public slots:
    void dismiss();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Tab stays inside the sheet while it is open.
    bool focusNextPrevChild(bool next) override;

private:
    void place();

    QWidget* panel_;
    QWidget* content_;
    QPointer<QWidget> previousFocus_;
    bool closing_ = false;
};

} // namespace vesk
