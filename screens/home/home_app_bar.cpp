/*
 * Builds the bar's row of children once, then switches which of them show as the selected chat and
 * connection state change. The constructor creates the children before it calls applyColors and
 * showChat, because both reach into them. The background is chosen again at each paint, while the
 * foreground is the same in both themes and so is set only once.
 */
#include "home_app_bar.h"

#include "core/platform.h"
#include "fading_text.h"
#include "home_icons.h"
#include "progress_ring.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace vesk {

namespace {

// Judges the theme by contrast: a window colour darker than its text means dark, so lightness 30
// under text of 220 is dark. Equal values count as light.
bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

} // namespace

HomeAppBar::HomeAppBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("homeAppBar"));
    setFixedHeight(Height);

    drawer_ = new GlyphButton(Glyph::Menu, this);
    drawer_->setObjectName(QStringLiteral("drawerButton"));
    product_ = new QLabel(QStringLiteral("Vesk"), this);
    product_->setObjectName(QStringLiteral("productTitle"));
    chatName_ = new FadingText(this);
    chatName_->setObjectName(QStringLiteral("selectedChatName"));
    // Replaces the Ignored policy FadingText sets for itself. The name now asks for its text's
    // width, and its zero minimum width still lets it shrink and fade in a narrow window. The
    // stretch before it takes the spare room and keeps it to the right.
    chatName_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ring_ = new ProgressRing(25, 1, this);
    ring_->setObjectName(QStringLiteral("titleRing"));
    addChat_ = new GlyphButton(Glyph::AddCircle, this);
    addChat_->setObjectName(QStringLiteral("addChatButton"));
    search_ = new GlyphButton(Glyph::Search, this);
    search_->setObjectName(QStringLiteral("searchButton"));
    chatActions_ = new GlyphButton(Glyph::MoreVert, this);
    chatActions_->setObjectName(QStringLiteral("chatActionsButton"));

    QFont titleFont = product_->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::Medium);
    product_->setFont(titleFont);
    chatName_->setFont(titleFont);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(4);
    layout->addWidget(drawer_);
    layout->addSpacing(12);
    layout->addWidget(product_);
    layout->addStretch(1);
    layout->addWidget(chatName_);
    layout->addWidget(ring_);
    layout->addSpacing(12);
    layout->addWidget(addChat_);
    layout->addWidget(search_);
    layout->addWidget(chatActions_);

    // Short names for assistive technology; the icon buttons have no text of their own.
    const bool zh = isChineseLocale();
    const auto name = [zh](QWidget* widget, const char* english, const char* chinese) {
        widget->setAccessibleName(zh ? QString::fromUtf8(chinese) : QString::fromUtf8(english));
    };
    name(drawer_, "Open menu", "打开菜单");
    name(addChat_, "Add chat", "添加 Chat");
    name(search_, "Search", "搜索");
    name(chatActions_, "Chat actions", "Chat 操作");
    name(ring_, "Connecting", "正在连接");

    applyColors();
    showChat(std::nullopt, false);
}

// The name and the ring never show together: with a chat, updating picks the ring and otherwise
// the name; without one both are hidden, whatever updating says. The name's text is set even while
// the ring shows. The drawer and add-chat buttons aren't touched, so they stay usable with no
// chat.
void HomeAppBar::showChat(const std::optional<QString>& chatName, bool updating) {
    chatName_->setText(chatName.value_or(QString()));
    chatName_->setAccessibleName(chatName.value_or(QString()));
    chatName_->setVisible(chatName && !updating);
    ring_->setVisible(chatName && updating);
    search_->setVisible(chatName.has_value());
    chatActions_->setVisible(chatName.has_value());
}

void HomeAppBar::applyColors() {
    // Only WindowText is set here, the role FadingText paints with when a span has no colour of
    // its own.
    QPalette white;
    white.setColor(QPalette::WindowText, foreground());
    product_->setPalette(white);
    chatName_->setPalette(white);
    for (GlyphButton* button : {drawer_, addChat_, search_, chatActions_})
        button->setGlyphColor(foreground());
    ring_->setColor(foreground());
}

QColor HomeAppBar::background(bool dark) {
    return dark ? QColor(0x21, 0x21, 0x21) : QColor(Qt::black);
}

QColor HomeAppBar::foreground() {
    return Qt::white;
}

void HomeAppBar::paintEvent(QPaintEvent*) {
    // A black bar in the light theme, a dark grey one in the dark theme; white on both.
    QPainter p(this);
    // Reads the application's palette rather than the bar's own, so a theme change shows at the
    // next repaint.
    p.fillRect(rect(), background(isDark(QApplication::palette())));
}

} // namespace vesk
