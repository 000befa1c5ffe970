/*
 * Shows a chat's members as rows with a round avatar and a name. MembersModel stores no rows: it
 * reads the state's member list and invisible count when asked, so the state's changed signal
 * resets the model, while an arrived avatar repaints only its own rows. Avatars are fetched
 * lazily, when a row's decoration is first requested. The screen connects these signals before it
 * starts loadMembers, and redraw then sets the loading ring and the current row.
 */
#include "members_screen.h"

#include "avatar_images.h"
#include "screens/common/page_bar.h"
#include "screens/home/fading_text.h"
#include "screens/home/progress_ring.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace vesk {

namespace {

constexpr int kRowHeight = 60;
constexpr int kRadius = 20;
constexpr int kGap = 30;

// Borrows the state and the avatar cache, which the page owns, and must not outlive them in use.
class MembersModel : public QAbstractListModel {
public:
    MembersModel(MembersState* state, AvatarImages* avatars, QObject* parent)
        : QAbstractListModel(parent), state_(state), avatars_(avatars) {}

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(state_->members.size()) + state_->invisibleCount;
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid())
            return {};
        // Known members come first and placeholders fill the remaining rows: with 3 members and an
        // invisibleCount of 2, rows 3 and 4 are placeholders.
        const bool invisible = index.row() >= state_->members.size();
        // Null for a placeholder row, so a role must test invisible before it reads the member.
        const MessageRecord* member = invisible ? nullptr : &state_->members.at(index.row());
        const QString name = invisible ? state_->invisibleName() : member->name;
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return name;
        case MembersScreen::UserUuidRole:
            return invisible ? QString() : member->userUuid;
        case MembersScreen::InvisibleRole:
            return invisible;
        case MembersScreen::LetterRole:
            return invisible ? QStringLiteral("?") : avatarLetter(name);
        case Qt::DecorationRole: {
            if (invisible)
                return {};
            // The row asks once; a rebuilt row finds the screen's cache.
            QPointer<MembersState> state(state_);
            // The fetch keeps this closure while it runs, so it holds a copy of the record; a
            // pointer into the member list would dangle once a load replaces the list.
            const MessageRecord copy = *member;
            const QPixmap image = avatars_->image(
                member->userUuid, [state, copy] { return state ? state->avatarOf(copy) : noAvatar(); });
            // An empty variant turns back into a null pixmap in the delegate, which makes it draw
            // the letter.
            return image.isNull() ? QVariant() : QVariant(image);
        }
        default:
            return {};
        }
    }

    // The state already has its new list when this runs; the pair makes the view drop what it knew
    // and read again. That also clears the current index, which redraw then sets.
    void reset() {
        beginResetModel();
        endResetModel();
    }

    void avatarArrived(const QString& userUuid) {
        // The loop goes on after a match, so several rows with the same UserUUID are all
        // repainted. Placeholder rows have no UserUUID and are left out.
        for (int row = 0; row < state_->members.size(); ++row)
            if (state_->members.at(row).userUuid == userUuid)
                emit dataChanged(index(row), index(row), {Qt::DecorationRole});
    }

private:
    // Gives the lookup an answer of the same type as avatarOf once the state is gone.
    static QCoro::Task<std::optional<LocalCopy>> noAvatar() { co_return std::nullopt; }

    MembersState* state_;
    AvatarImages* avatars_;
};

class MemberDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {200, kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        const QRect r = option.rect;
        if (option.state & QStyle::State_HasFocus) {
            QColor focus = option.palette.color(QPalette::Highlight);
            focus.setAlphaF(0.18);
            painter->fillRect(r, focus);
        }
        // For a row from 0 to 59, QRect's integer centre is 29, so the + 1 puts the circle at 10
        // to 50, with 10 pixels free above and below.
        const QRectF circle(r.left() + 16, r.center().y() - kRadius + 1, 2 * kRadius, 2 * kRadius);
        paintAvatarCircle(*painter, circle, index.data(Qt::DecorationRole).value<QPixmap>(),
                          index.data(MembersScreen::LetterRole).toString());
        QFont font = option.font;
        font.setPixelSize(16);
        const qreal left = circle.right() + kGap;
        // In that same row the text box runs from 18 to 42, centred like the circle, and starts at
        // 86: 16 of margin, 40 of circle and 30 of gap.
        const QRectF text(left, r.center().y() - 11, r.right() - left - 16, 24);
        paintFadingLines(*painter, text, fadingLines({TextSpan{index.data().toString(), {}}}, 1), font,
                         option.palette.color(QPalette::WindowText));
        painter->restore();
    }
};

} // namespace

MembersScreen::MembersScreen(QString token, ChatRow chat, MembersServices services, QWidget* parent)
    : QWidget(parent), state_(new MembersState(std::move(token), std::move(chat), std::move(services), this)),
      avatars_(new AvatarImages(this)) {
    setObjectName(QStringLiteral("membersScreen"));
    state_->context = this;

    bar_ = new PageBar(this);
    // A chat's name is its members' text: plain, never markup.
    bar_->setTitle(state_->chat().chatName);
    ring_ = new ProgressRing(25, 2, bar_);
    ring_->setObjectName(QStringLiteral("membersRing"));
    ring_->setFixedSize(25, 25);
    ring_->setColor(Qt::white);
    ring_->setAccessibleName(state_->label("Loading", "正在加载"));
    bar_->addTrailing(ring_);

    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("membersList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setUniformItemSizes(true);
    list_->setAccessibleName(state_->label("Members", "成员列表"));
    auto* model = new MembersModel(state_, avatars_, list_);
    list_->setModel(model);
    list_->setItemDelegate(new MemberDelegate(list_));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar_);
    layout->addWidget(list_, 1);
    // Focus given to the page goes to the back button, as the page itself handles no keys.
    setFocusProxy(bar_->backButton());

    connect(avatars_, &AvatarImages::arrived, model, &MembersModel::avatarArrived);
    // The reset goes first, so that redraw counts the new rows and sees that no row is current.
    connect(state_, &MembersState::changed, this, [this, model] {
        model->reset();
        redraw();
    });
    redraw();
    // Called last because the load may get far, or even finish, before it returns; its changed
    // signal must find the connections made.
    state_->loadMembers();
}

void MembersScreen::redraw() {
    ring_->setVisible(state_->loading);
    // Waits for the load to end and leaves a valid current row alone, so the user's place in the
    // list is kept.
    if (!state_->loading && list_->model()->rowCount() > 0 && !list_->currentIndex().isValid())
        list_->setCurrentIndex(list_->model()->index(0, 0));
}

QWidget* createMembersScreen(const QString& token, const ChatRow& chat) {
    // Created without a parent, so the caller has to give the page an owner.
    return new MembersScreen(token, chat);
}

} // namespace vesk
