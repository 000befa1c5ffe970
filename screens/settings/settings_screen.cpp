/*
 * Builds the settings page and ties its two switches to SettingsState. A click goes to the state,
 * which stores the value and emits changed; redraw then copies the state's values back into the
 * switches. Since redraw uses setChecked, which does not emit clicked, this cannot loop. The
 * constructor connects everything before it starts loadSettings, so the loaded values reach the
 * switches through the same signal.
 */
#include "settings_screen.h"

#include "screens/common/page_bar.h"
#include "toggle_switch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vesk {

namespace {

// A rounded card a shade off the page's colour.
class Card : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Six per cent of the text colour over the page darkens a light theme and lightens a dark one,
    // so no colour is needed per theme.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor face = palette().color(QPalette::WindowText);
        face.setAlphaF(0.06);
        p.setPen(Qt::NoPen);
        p.setBrush(face);
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

struct SwitchRow {
    Card* card;
    QLabel* label;
    ToggleSwitch* toggle;
    QLabel* note;
};

// Only the label and the switch are laid out here, inside the card. The card and the note are
// children of parent but in no layout yet, so the caller adds both. The name is a prefix for
// object names: "markdown" gives markdownCard, markdownSwitch and markdownNote.
SwitchRow switchRow(QWidget* parent, const char* name, const QString& text, const QString& note) {
    SwitchRow row;
    row.card = new Card(parent);
    row.card->setObjectName(QString::fromLatin1(name) + QStringLiteral("Card"));
    row.label = new QLabel(text, row.card);
    row.label->setTextFormat(Qt::PlainText);
    QFont font = row.label->font();
    font.setPixelSize(16);
    row.label->setFont(font);
    row.toggle = new ToggleSwitch(row.card);
    row.toggle->setObjectName(QString::fromLatin1(name) + QStringLiteral("Switch"));
    row.toggle->setAccessibleName(text);
    // The note is a separate label, so its text is attached here for a screen reader to read with
    // the switch.
    row.toggle->setAccessibleDescription(note);
    row.label->setBuddy(row.toggle);
    auto* layout = new QHBoxLayout(row.card);
    layout->setContentsMargins(16, 8, 10, 8);
    layout->addWidget(row.label, 1);
    layout->addWidget(row.toggle);
    row.note = new QLabel(note, parent);
    row.note->setObjectName(QString::fromLatin1(name) + QStringLiteral("Note"));
    row.note->setTextFormat(Qt::PlainText);
    row.note->setWordWrap(true);
    row.note->setForegroundRole(QPalette::PlaceholderText);
    row.note->setContentsMargins(8, 6, 8, 18);
    QFont small = row.note->font();
    small.setPixelSize(13);
    row.note->setFont(small);
    return row;
}

} // namespace

SettingsScreen::SettingsScreen(SettingsServices services, QWidget* parent)
    : QWidget(parent), state_(new SettingsState(std::move(services), this)) {
    setObjectName(QStringLiteral("settingsScreen"));
    state_->context = this;
    const SettingsState& s = *state_;

    bar_ = new PageBar(this);
    bar_->setTitle(s.label("Settings", "设置"));

    // Has no parent yet: adding it to the centring layout gives it to centred, which the scroll
    // area then owns.
    auto* column = new QWidget();
    column->setMaximumWidth(640);
    const SwitchRow md =
        switchRow(column, "markdown", QStringLiteral("Markdown"),
                  s.label("When Markdown is enabled, the text messages you sent will be rendered in Markdown "
                          "format.",
                          "开启后，你发送的文本消息将会以 Markdown 格式渲染。"));
    const SwitchRow image =
        switchRow(column, "originalImage", s.label("Original Image", "图片原图"),
                  s.label("After enabling, the images sent will not be compressed and will "
                          "be sent as original images.",
                          "开启后，发送的图片将不会被压缩，将会以原图发送。"));
    markdown_ = md.toggle;
    originalImage_ = image.toggle;

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(0);
    for (const SwitchRow& row : {md, image}) {
        layout->addWidget(row.card);
        layout->addWidget(row.note);
    }
    layout->addStretch(1);

    auto* centred = new QWidget();
    auto* centring = new QHBoxLayout(centred);
    centring->setContentsMargins(0, 0, 0, 0);
    centring->addStretch();
    // The column takes the width up to its maximum of 640 and the stretches share the rest: a
    // 1000-pixel viewport leaves 180 on each side.
    centring->addWidget(column, 4);
    centring->addStretch();
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // Without this the content would keep its own size and not follow the page's width.
    scroll->setWidgetResizable(true);
    scroll->setWidget(centred);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(bar_);
    page->addWidget(scroll, 1);
    // The page's focus goes to its first control: Tab wrapping round the page comes back to the
    // proxy, so a later one would leave the controls before it off the Tab path.
    setFocusProxy(bar_->backButton());
    setTabOrder(bar_->backButton(), markdown_);
    setTabOrder(markdown_, originalImage_);

    // The switch's own click moves it; the state then stores the new position.
    connect(markdown_, &QAbstractButton::clicked, state_, [this](bool on) { state_->toggleMarkdown(on); });
    connect(originalImage_, &QAbstractButton::clicked, state_,
            [this](bool on) { state_->toggleOriginalImage(on); });
    connect(state_, &SettingsState::changed, this, &SettingsScreen::redraw);
    redraw();
    // The returned task is dropped; the coroutine runs on by itself and handles its own errors.
    // Until it finishes, the switches show the state's defaults, which are off.
    state_->loadSettings();
}

void SettingsScreen::redraw() {
    markdown_->setChecked(state_->markdown);
    originalImage_->setChecked(state_->originalImage);
}

QWidget* createSettingsScreen() {
    return new SettingsScreen();
}

} // namespace vesk
