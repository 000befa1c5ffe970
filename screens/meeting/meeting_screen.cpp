/*
 * Builds the meeting page and ties its widgets to a MeetingState, which does the meeting's work.
 * Clicks call the state, the state's change signal leads to refresh(), and hooks let the state
 * close the chat sheet, close the page or ask for a share source. The page fills in the hooks the
 * caller left unset, and starts the meeting once everything is connected. The state is not a child
 * of the page: it outlives it, runs its teardown and is then deleted. For that reason hooks and
 * coroutines hold the page by QPointer.
 */
#include "meeting_screen.h"

#include "meeting_chat_sheet.h"
#include "screens/home/home_icons.h"
#include "share_source_screen.h"

#include "conversation/chat_pane.h"
#include "core/platform.h"
#include "meetings/meeting_view.h"
#include "screens/home/fading_text.h"
#include "screens/home/home_app_bar.h"
#include "screens/home/progress_ring.h"
#include "toolkit/binding.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QCoreApplication>
#include <qcorosignal.h>
#include <QEvent>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace vesk {

namespace {

// Judges the theme by comparing lightness: a window darker than its text is dark.
bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

// Pushes the share picker and waits for its result. The pointer is taken by value, so it lives in
// the coroutine's frame for the whole wait.
QCoro::Task<std::optional<QString>> pickOnNavigator(QPointer<MeetingScreen> screen,
                                                    capture::DesktopCapturer* capturer) {
    Navigator* navigator = screen ? Navigator::of(screen) : nullptr;
    if (!navigator)
        co_return std::nullopt;
    const QVariant result = co_await navigator->push(new ShareSourceScreen(capturer));
    // No navigator, an invalid result and an empty string all come out as nullopt, so a caller has
    // a single case for no choice.
    if (!result.isValid() || result.toString().isEmpty())
        co_return std::nullopt;
    co_return result.toString();
}

// Closes the page, and first a share picker still open above it. One page is popped per turn of
// the event loop, so that the picker's waiting push has finished before the page goes.
void closeWithPagesAbove(QPointer<MeetingScreen> screen) {
    Navigator* navigator = screen ? Navigator::of(screen) : nullptr;
    if (!navigator)
        return;
    // With one picker open, the first call finds it on top and pops it, and the next turn finds
    // the page on top and pops that.
    if (navigator->top() == screen) {
        navigator->popWith();
        return;
    }
    // Stops when only one page is left or the navigator declines to pop; otherwise the calls would
    // go on without end.
    if (navigator->depth() <= 1 || !navigator->popWith())
        return;
    // The screen is the timer's context, so the call is dropped if the page is destroyed before
    // the next turn.
    QTimer::singleShot(0, screen, [screen] { closeWithPagesAbove(screen); });
}

} // namespace

MeetingScreen::MeetingScreen(ChatScreenParams params, MeetingScreenOptions options, QWidget* parent)
    : QWidget(parent), params_(std::move(params)), options_(std::move(options)) {
    setObjectName(QStringLiteral("meetingScreen"));
    // The system's back action never closes a meeting: it ends by its leave action or an error.
    setProperty(Navigator::kRefusesBack, true);

    // The state keeps these hooks beyond the page's life, so they must test this pointer rather
    // than capture the page itself.
    QPointer<MeetingScreen> self(this);
    MeetingHooks hooks = options_.hooks;
    // Each hook is filled in on its own, so a caller may replace one and keep the page's behaviour
    // for the others.
    if (!hooks.closeChatSheet)
        hooks.closeChatSheet = [self] {
            if (self && self->sheet_)
                self->sheet_->dismiss();
        };
    if (!hooks.closePage)
        hooks.closePage = [self] { closeWithPagesAbove(self); };
    if (!hooks.pickShareSource)
        hooks.pickShareSource = [self, capturer = options_.capturer] {
            return pickOnNavigator(self, capturer);
        };
    // Created before the view, which takes a reference to it, and without a parent, so deleting
    // the page does not delete it.
    state_ = new MeetingState(MeetingParams{params_.token, params_.chat}, std::move(hooks));
    state_->context = this;

    const bool zh = isChineseLocale();
    bar_ = new QWidget(this);
    bar_->setObjectName(QStringLiteral("meetingBar"));
    bar_->setFixedHeight(HomeAppBar::Height);
    bar_->setAutoFillBackground(true);
    title_ = new FadingText(bar_);
    title_->setObjectName(QStringLiteral("meetingTitle"));
    title_->setText(params_.chat.chatName);
    title_->setAccessibleName(params_.chat.chatName);
    QFont titleFont = title_->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::Medium);
    title_->setFont(titleFont);
    title_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ring_ = new ProgressRing(25, 1, bar_);
    ring_->setObjectName(QStringLiteral("meetingRing"));
    ring_->setAccessibleName(zh ? QStringLiteral("正在连接") : QStringLiteral("Connecting"));
    chat_ = new GlyphButton(Glyph::ChatBubble, bar_);
    chat_->setObjectName(QStringLiteral("meetingChatButton"));
    chat_->setAccessibleName(zh ? QStringLiteral("聊天") : QStringLiteral("Chat"));
    switch_ = new GlyphButton(Glyph::Screen, bar_);
    switch_->setObjectName(QStringLiteral("meetingSwitchButton"));
    leave_ = new GlyphButton(Glyph::Leave, bar_);
    leave_->setObjectName(QStringLiteral("meetingLeaveButton"));
    leave_->setAccessibleName(zh ? QStringLiteral("离开") : QStringLiteral("Leave"));
    for (GlyphButton* action : {chat_, switch_, leave_})
        action->setFocusPolicy(Qt::StrongFocus);

    // The title sits 10 px from the left and the ring follows it; the actions keep the right end.
    auto* titleRow = new QHBoxLayout();
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(8);
    titleRow->addWidget(title_, 0);
    titleRow->addWidget(ring_, 0);
    titleRow->addStretch(1);
    auto* barLayout = new QHBoxLayout(bar_);
    barLayout->setContentsMargins(10, 0, 8, 0);
    barLayout->setSpacing(4);
    barLayout->addLayout(titleRow, 1);
    barLayout->addWidget(chat_);
    barLayout->addWidget(switch_);
    barLayout->addWidget(leave_);

    view_ = new MeetingView(*state_, this);
    view_->setObjectName(QStringLiteral("meetingView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar_);
    layout->addWidget(view_, 1);
    // The Tab key follows the bar from left to right and then goes on to the main video.
    setTabOrder(chat_, switch_);
    setTabOrder(switch_, leave_);
    setTabOrder(leave_, view_->mainVideo());

    connect(chat_, &QToolButton::clicked, this, [this] { openMeetingChat(); });
    connect(switch_, &QToolButton::clicked, this, [this] { state_->switchCameraOrScreen(); });
    connect(leave_, &QToolButton::clicked, this, [this] { state_->leaveMeeting(); });
    connect(view_->mainVideo(), &VideoView::clicked, this, [this] { state_->cycleMainVideoFit(); });
    // Connected before the meeting starts, so changes signalled while it starts reach the bar; the
    // direct refresh() below sets the first look.
    connect(state_, &MeetingState::changed, this, &MeetingScreen::refresh);
    applyColors();
    refresh();
    // The state's initialisation starts the meeting without waiting for it.
    state_->startMeeting();
}

MeetingScreen::~MeetingScreen() {
    // The sheet is a child of the window, not of the page, so it would otherwise stay open over
    // whatever comes next.
    if (sheet_)
        sheet_->dismiss();
    // disposeMeetingScreen: the teardown after a zero delay, by the state on its own.
    MeetingState* state = state_;
    // The page is going away, so the state must not keep pointing to it during the teardown.
    state->context = nullptr;
    // Connected before the teardown is scheduled. Deletion waits for tornDown, so the state is
    // still there while the page's child widgets, among them the view that refers to it, are
    // destroyed.
    connect(state, &MeetingState::tornDown, state, &QObject::deleteLater);
    // Uses the local pointer and makes the state the timer's context, since the page no longer
    // exists when this runs.
    QTimer::singleShot(0, state, [state] { state->meetingTeardown(); });
}

void MeetingScreen::refresh() {
    ring_->setVisible(state_->connecting);
    // Any facing mode other than "user" counts as sharing the screen.
    const bool sharing = state_->facingMode != u"user";
    const bool zh = isChineseLocale();
    // The button shows what a click leads to, not what is on now: the camera glyph while sharing,
    // the screen glyph otherwise.
    switch_->setGlyph(sharing ? Glyph::VideoChat : Glyph::Screen);
    switch_->setAccessibleName(sharing ? (zh ? QStringLiteral("使用摄像头") : QStringLiteral("Use camera"))
                                       : (zh ? QStringLiteral("共享屏幕") : QStringLiteral("Share screen")));
}

QCoro::Task<void> MeetingScreen::openMeetingChat() {
    // One sheet at a time: sheet_ turns null by itself once the old sheet is deleted. A meeting
    // that is ending opens none.
    if (sheet_ || state_->ending)
        co_return;
    QPointer<MeetingScreen> self(this);
    state_->chatSheetOpen = true;
    // Works on a copy, so params_ keeps its own inMeeting value and can serve the next opening.
    ChatScreenParams args = params_;
    args.inMeeting = true;
    const auto factory = options_.chatPane ? options_.chatPane : createChatPane;
    // Parented to the top-level window, so the scrim covers everything in it, the meeting bar
    // included.
    sheet_ = new MeetingChatSheet(window(), factory(std::move(args)));
    MeetingChatSheet* sheet = sheet_;
    // The coroutine is suspended here for as long as the sheet is open, and the page may be gone
    // when it resumes; hence the check of self before any member is touched.
    co_await qCoro(sheet, &MeetingChatSheet::closed);
    if (self)
        state_->chatSheetOpen = false;
}

void MeetingScreen::applyColors() {
    QPalette bar = bar_->palette();
    // Reads the application palette, not the bar's: the bar's window colour is overwritten here,
    // so it could not tell the theme the next time.
    bar.setColor(QPalette::Window, HomeAppBar::background(isDark(QApplication::palette())));
    bar.setColor(QPalette::WindowText, HomeAppBar::foreground());
    bar_->setPalette(bar);
    title_->setPalette(bar);
    ring_->setColor(HomeAppBar::foreground());
    for (GlyphButton* button : {chat_, switch_, leave_})
        button->setGlyphColor(HomeAppBar::foreground());
}

void MeetingScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Reacts to a change of the application's palette only; the palettes set in applyColors() do
    // not lead back here.
    if (event->type() == QEvent::ApplicationPaletteChange)
        applyColors();
}

QWidget* createMeetingScreen(ChatScreenParams params) {
    return new MeetingScreen(std::move(params));
}

} // namespace vesk
