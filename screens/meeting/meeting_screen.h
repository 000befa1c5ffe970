// The page of a video meeting: the chat's name with the connecting ring, the chat, switch and leave
// actions, the main video over the thumbnails, and the chat in a sheet.
#pragma once

#include "conversation/chat_screen_params.h"
#include "meeting_chat_sheet.h"
#include "meetings/meeting_state.h"
#include "platform/desktop_capturer.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <qcorotask.h>

namespace vesk {

class FadingText;
class GlyphButton;
class MeetingView;
class ProgressRing;

// What tests replace: the meeting's hooks (unset ones are the page's), the capturer of the picker
// (null: the registered one) and the chat sheet's content.
struct MeetingScreenOptions {
    MeetingHooks hooks;
    capture::DesktopCapturer* capturer = nullptr;
    std::function<QWidget*(ChatScreenParams params)> chatPane;
};

class MeetingScreen : public QWidget {
    Q_OBJECT
public:
    explicit MeetingScreen(ChatScreenParams params, MeetingScreenOptions options = {},
                           QWidget* parent = nullptr);
    // The teardown runs after a zero delay; the state goes once it is done.
    ~MeetingScreen() override;

    MeetingState& state() { return *state_; }
    MeetingView* view() const { return view_; }
    MeetingChatSheet* chatSheet() const { return sheet_; }

    QCoro::Task<void> openMeetingChat();

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void applyColors();

    ChatScreenParams params_;
    MeetingScreenOptions options_;
    MeetingState* state_;
    QWidget* bar_;
    FadingText* title_;
    ProgressRing* ring_;
    GlyphButton* chat_;
    GlyphButton* switch_;
    GlyphButton* leave_;
    MeetingView* view_;
    QPointer<MeetingChatSheet> sheet_;
};

// The page for the home screen's "Video Chat".
QWidget* createMeetingScreen(ChatScreenParams params);

} // namespace vesk
