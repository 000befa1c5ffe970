#include "emoji_panel.h"

#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTabBar>
#include <QVBoxLayout>

namespace vesk {

namespace {

constexpr int SearchLimit = 200;

QFont emojiFont(int pixels) {
    QFont font(QStringLiteral("Noto Color Emoji"));
    font.setPixelSize(pixels);
    return font;
}

} // namespace

EmojiRecents::EmojiRecents(QString preferencesPath) : path_(std::move(preferencesPath)) {
    QSettings settings(path_, QSettings::IniFormat);
    list_ = settings.value(QStringLiteral("recent")).toStringList().mid(0, Limit);
}

QString EmojiRecents::defaultPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("preferences.ini"));
}

void EmojiRecents::use(const QString& glyph) {
    list_.removeAll(glyph);
    list_.prepend(glyph);
    while (list_.size() > Limit)
        list_.removeLast();
    QSettings settings(path_, QSettings::IniFormat);
    settings.setValue(QStringLiteral("recent"), list_);
}

EmojiPanel::EmojiPanel(const EmojiData* data, QString preferencesPath, QWidget* parent)
    : QWidget(parent), data_(data), recents_(std::move(preferencesPath)) {
    setObjectName(QStringLiteral("emojiPanel"));
    setFixedHeight(PanelHeight);

    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("emojiTabs"));
    tabs_->setFixedHeight(TabBarHeight);
    tabs_->setExpanding(true);
    tabs_->setDrawBase(false);
    tabs_->setFont(emojiFont(20));
    tabs_->setFocusPolicy(Qt::TabFocus);
    tabs_->installEventFilter(this);
    auto addTab = [this](const QString& icon, const QString& name) {
        const int index = tabs_->addTab(icon);
        tabs_->setTabToolTip(index, name);
        tabs_->setAccessibleTabName(index, name);
    };
    addTab(QString::fromUtf8("🕘"), QStringLiteral("Recent"));
    if (data_)
        for (const EmojiGroup& group : data_->groups())
            addTab(group.emojis.isEmpty() ? QString() : group.emojis.first().glyph, group.name);

    grid_ = new QListWidget(this);
    grid_->setObjectName(QStringLiteral("emojiGrid"));
    grid_->setAccessibleName(QStringLiteral("Emoji"));
    grid_->setViewMode(QListView::IconMode);
    grid_->setMovement(QListView::Static);
    grid_->setResizeMode(QListView::Adjust);
    grid_->setUniformItemSizes(true);
    grid_->setSpacing(0);
    grid_->setFrameShape(QFrame::NoFrame);
    grid_->setFont(emojiFont(EmojiSize));
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->installEventFilter(this);
    grid_->viewport()->installEventFilter(this);
    empty_ =
        new QLabel(data_ ? QStringLiteral("No Recents") : QStringLiteral("No emoji are available"), this);
    empty_->setObjectName(QStringLiteral("emojiEmpty"));
    empty_->setAlignment(Qt::AlignCenter);
    stack_ = new QStackedWidget(this);
    stack_->addWidget(grid_);
    stack_->addWidget(empty_);

    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("emojiSearch"));
    search_->setPlaceholderText(QStringLiteral("Search"));
    search_->setAccessibleName(QStringLiteral("Search"));
    search_->setClearButtonEnabled(true);
    search_->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tabs_);
    layout->addWidget(stack_, 1);
    layout->addWidget(search_);
    setTabOrder(tabs_, grid_);
    setTabOrder(grid_, search_);

    connect(tabs_, &QTabBar::currentChanged, this, [this] {
        search_->clear();
        fill();
    });
    connect(search_, &QLineEdit::textChanged, this, [this] { fill(); });
    connect(grid_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { choose(grid_->row(item)); });
    connect(grid_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QListWidgetItem* item = grid_->itemAt(at);
        if (!item)
            item = grid_->currentItem();
        if (item)
            showTones(grid_->row(item));
    });
    // Opens on the recent list, which says "No Recents" while it is empty.
    tabs_->setCurrentIndex(0);
    fill();
}

int EmojiPanel::currentTab() const {
    return tabs_->currentIndex();
}

void EmojiPanel::setCurrentTab(int index) {
    tabs_->setCurrentIndex(index);
}

void EmojiPanel::setSearch(const QString& query) {
    search_->setText(query);
}

void EmojiPanel::focusFirst() {
    if (shown_.isEmpty())
        tabs_->setFocus(Qt::TabFocusReason);
    else
        grid_->setFocus(Qt::TabFocusReason);
}

QStringList EmojiPanel::shownGlyphs() const {
    QStringList glyphs;
    for (const EmojiEntry& entry : shown_)
        glyphs << entry.glyph;
    return glyphs;
}

void EmojiPanel::fill() {
    shown_.clear();
    const QString query = search_->text().trimmed();
    if (data_ && !query.isEmpty()) {
        shown_ = data_->search(query, SearchLimit);
    } else if (tabs_->currentIndex() == 0) {
        // Recent glyphs keep their tone; their names come from the table when it knows them.
        for (const QString& glyph : recents_.list()) {
            EmojiEntry entry;
            entry.glyph = glyph;
            if (data_)
                for (const EmojiGroup& group : data_->groups())
                    for (const EmojiEntry& known : group.emojis)
                        if (known.glyph == glyph)
                            entry = known;
            shown_.append(entry);
        }
    } else if (data_ && tabs_->currentIndex() - 1 < data_->groups().size()) {
        shown_ = data_->groups().at(tabs_->currentIndex() - 1).emojis;
    }
    grid_->clear();
    for (const EmojiEntry& entry : std::as_const(shown_)) {
        auto* item = new QListWidgetItem(entry.glyph, grid_);
        const QString name = entry.name.isEmpty() ? entry.glyph : entry.name;
        // The context menu (right click or the menu key) of these offers the skin tones.
        item->setToolTip(entry.tones.isEmpty() ? name : name + QStringLiteral(" (skin tones: context menu)"));
        if (!entry.tones.isEmpty())
            item->setData(Qt::AccessibleDescriptionRole, QStringLiteral("Skin tones on the context menu"));
        item->setData(Qt::AccessibleTextRole, name);
        item->setTextAlignment(Qt::AlignCenter);
    }
    empty_->setText(!data_            ? QStringLiteral("No emoji are available")
                    : query.isEmpty() ? QStringLiteral("No Recents")
                                      : QStringLiteral("No emoji found"));
    stack_->setCurrentWidget(shown_.isEmpty() ? static_cast<QWidget*>(empty_) : grid_);
    if (!shown_.isEmpty())
        grid_->setCurrentRow(0);
    fitGrid();
}

void EmojiPanel::fitGrid() {
    const int width = std::max(EmojiSize + 4, grid_->viewport()->width() / Columns);
    const QSize cell(width, EmojiSize + 16);
    if (grid_->gridSize() != cell)
        grid_->setGridSize(cell);
}

void EmojiPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitGrid();
}

void EmojiPanel::choose(int row, int tone) {
    if (row < 0 || row >= shown_.size())
        return;
    const EmojiEntry& entry = shown_.at(row);
    const QString glyph = tone > 0 && tone <= entry.tones.size() ? entry.tones.at(tone - 1) : entry.glyph;
    insertChosen(glyph);
}

void EmojiPanel::insertChosen(const QString& glyph) {
    recents_.use(glyph);
    emit emojiChosen(glyph);
    // The recent tab shows the new order at once; elsewhere the grid stays where the user is.
    if (tabs_->currentIndex() == 0 && search_->text().trimmed().isEmpty()) {
        const int row = grid_->currentRow();
        fill();
        grid_->setCurrentRow(std::min(row, grid_->count() - 1));
    }
}

void EmojiPanel::showTones(int row) {
    if (row < 0 || row >= shown_.size() || shown_.at(row).tones.isEmpty())
        return;
    const EmojiEntry entry = shown_.at(row);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("emojiTones"));
    menu.setFont(emojiFont(EmojiSize));
    menu.setAccessibleName(QStringLiteral("Skin tones"));
    static const char* const toneNames[] = {"light skin tone", "medium-light skin tone", "medium skin tone",
                                            "medium-dark skin tone", "dark skin tone"};
    QList<QAction*> actions{menu.addAction(entry.glyph)};
    actions.first()->setToolTip(entry.name);
    for (int i = 0; i < entry.tones.size() && i < 5; ++i) {
        QAction* action = menu.addAction(entry.tones.at(i));
        action->setToolTip(entry.name + QStringLiteral(": ") + QLatin1String(toneNames[i]));
        actions << action;
    }
    menu.setToolTipsVisible(true);
    const QRect cell = grid_->visualItemRect(grid_->item(row));
    QAction* picked = menu.exec(grid_->viewport()->mapToGlobal(cell.bottomLeft()));
    if (picked)
        insertChosen(picked->text());
}

bool EmojiPanel::eventFilter(QObject* watched, QEvent* event) {
    // Ten columns of whatever width the grid has once it is laid out.
    if (grid_ && watched == grid_->viewport() && event->type() == QEvent::Resize)
        fitGrid();
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            emit closeRequested();
            return true;
        }
        if (watched == grid_ &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space)) {
            choose(grid_->currentRow());
            return true;
        }
        // Down from the search field goes to its results.
        if (watched == search_ && key->key() == Qt::Key_Down && !shown_.isEmpty()) {
            grid_->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vesk
