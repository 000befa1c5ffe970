/*
 * Builds the About page and works out the address behind its rows. A click on a page row asks the
 * AboutState for a link, which pairs an address with a launch mode, and hands it to the static
 * open, which passes both to openExternalUrl. The sign-out row pushes a SignOutScreen on the
 * navigator instead. Links are built at the click, so they follow the configuration and the token
 * held at that moment. Of the links, only the product page's carries the token, and in review mode
 * that one goes out without a query too.
 */
#include "about_screen.h"

#include "core/app_config.h"
#include "core/platform.h"
#include "page_parts.h"
#include "sign_out_screen.h"
#include "ui/buttons.h"
#include "ui/logo.h"
#include "ui/navigator.h"

#include <QFocusEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace vesk {

namespace {

// The path is joined straight onto the host, so it must bring its own leading slash, as
// "/terms.html" does; without it the two would run together.
QUrl websiteUrl(const QString& path) {
    return QUrl(QStringLiteral("https://") + appConfig().websiteHost + path);
}

// A row of the list: its label on the left, a next-arrow on the right, a focus ring.
class LinkRow : public QPushButton {
public:
    LinkRow(const QString& text, const char* objectName, QWidget* parent) : QPushButton(text, parent) {
        setObjectName(QString::fromLatin1(objectName));
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setMinimumHeight(48);
        setAutoDefault(true); // Enter opens the row, as Space does
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // With the Fixed vertical policy this hint holds the row at 48 pixels high, while 280 is only
    // a preferred width that the Expanding policy lets the layout stretch.
    QSize sizeHint() const override { return {280, 48}; }

protected:
    // The base class paints nothing here, so the hover, pressed and focus looks all have to be
    // drawn below.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor color = palette().color(QPalette::Text);
        if (underMouse() || isDown()) {
            // The wash is the text colour at 6 or 12 percent, so it darkens a light page and
            // lightens a dark one without a colour of its own.
            QColor wash = color;
            wash.setAlphaF(isDown() ? 0.12f : 0.06f);
            p.fillRect(rect(), wash);
        }
        p.setPen(color);
        // The 40 pixels cut off at the right keep the text clear of the arrow: in a row 280 wide
        // the text ends at 240 and the arrow's points lie between 255 and 261.
        p.drawText(rect().adjusted(16, 0, -40, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
        p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c(width() - 22, height() / 2.0);
        p.drawLine(c + QPointF(-3, -6), c + QPointF(3, 0));
        p.drawLine(c + QPointF(3, 0), c + QPointF(-3, 6));
        if (hasFocus())
            paintFocusRing(p, QRectF(rect()).adjusted(2, 2, -2, -2), color, 8);
    }
};

} // namespace

AboutState::AboutState(QString token, QObject* parent)
    : QObject(parent), isChinese(isChineseLocale()), token(std::move(token)) {}

AboutState::Link AboutState::productPage() const {
    QUrl url = websiteUrl(QStringLiteral("/vesk.html"));
    if (!reviewMode()) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("Token"), token);
        url.setQuery(query);
    }
    return {url, UrlLauncher::Mode::ExternalApplication};
}

AboutState::Link AboutState::openSourceLicences() const {
    return {QUrl(appConfig().openSourceLicencesUrl), UrlLauncher::Mode::PlatformDefault};
}

AboutState::Link AboutState::deleteAccountPage() const {
    return {websiteUrl(QStringLiteral("/vesk/delete.html")), UrlLauncher::Mode::ExternalApplication};
}

AboutState::Link AboutState::privacyPage() const {
    return {websiteUrl(QStringLiteral("/privacy.html")), UrlLauncher::Mode::PlatformDefault};
}

AboutState::Link AboutState::termsPage() const {
    return {websiteUrl(QStringLiteral("/terms.html")), UrlLauncher::Mode::PlatformDefault};
}

void AboutState::open(const Link& link) {
    openExternalUrl(link.url, link.mode);
}

AboutScreen::AboutScreen(QString token, QWidget* parent)
    : QWidget(parent), state_(new AboutState(std::move(token), this)) {
    setObjectName(QStringLiteral("aboutScreen"));
    const AboutState& s = *state_;
    auto* header = new PageBar(this);
    header->setTitle(s.label(QStringLiteral("About"), QStringLiteral("关于")));
    header->setBackName(s.label(QStringLiteral("Back"), QStringLiteral("返回")));

    // The layout's parent widget is the column it arranges, so the logo, version and card are
    // created as children of that column.
    QVBoxLayout* layout = buildPage(this, header, 520);
    QWidget* column = layout->parentWidget();
    auto* logo = new LogoView(96, QPalette::Window, column);
    logo->setObjectName(QStringLiteral("aboutLogo"));
    logo->setAccessibleName(QStringLiteral("Vesk"));
    auto* version = new QLabel(QString::fromLatin1(kAppVersion), column);
    version->setObjectName(QStringLiteral("aboutVersion"));
    version->setAlignment(Qt::AlignCenter);

    auto* card = new Card(column);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 6, 0, 6);
    rows->setSpacing(0);
    // Rows appear in the order of the calls. The action is auto because each lambda has a type of
    // its own. The captures are references to the constructor's locals, so this helper must not be
    // kept beyond it.
    const auto addRow = [&](const QString& text, const char* name, auto action) {
        auto* row = new LinkRow(text, name, card);
        rows->addWidget(row);
        connect(row, &QPushButton::clicked, this, action);
        return row;
    };
    QPushButton* first =
        addRow(QStringLiteral("Website"), "websiteRow", [this] { AboutState::open(state_->productPage()); });
    addRow(QStringLiteral("Open Source Licenses"), "licensesRow",
           [this] { AboutState::open(state_->openSourceLicences()); });
    addRow(QStringLiteral("Delete Account"), "deleteAccountRow",
           [this] { AboutState::open(state_->deleteAccountPage()); });
    addRow(QStringLiteral("Privacy"), "privacyRow", [this] { AboutState::open(state_->privacyPage()); });
    addRow(QStringLiteral("Terms"), "termsRow", [this] { AboutState::open(state_->termsPage()); });
    addRow(s.label(QStringLiteral("Sign Out"), QStringLiteral("退出")), "signOutRow",
           [this] { openSignOut(); });

    // Set after buildPage, so that these values replace any margins and spacing it gave the
    // layout.
    layout->setContentsMargins(24, 16, 24, 24);
    layout->setSpacing(12);
    layout->addWidget(logo, 0, Qt::AlignHCenter);
    layout->addWidget(version);
    layout->addWidget(card);
    layout->addStretch();

    // Not a focus proxy: a proxy would take Tab's wrap-around away from the back arrow.
    firstFocus_ = first;
}

void AboutScreen::openSignOut() {
    // A page that has no navigator ignores the click.
    Navigator* navigator = Navigator::of(this);
    if (!navigator)
        return;
    // Its result is not used.
    navigator->push(new SignOutScreen());
}

// Focus given to the screen itself goes on to the Website row, with the original reason kept. The
// guarded pointer turns null if that row is destroyed.
void AboutScreen::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (firstFocus_)
        firstFocus_->setFocus(event->reason());
}

} // namespace vesk
