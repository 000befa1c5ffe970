// The home screen's side drawer: the logo and the account's address, the product page button, and
// the rows Settings, Chats and About. It covers the screen with a scrim; a tap there or Escape
// closes it. While open it holds the keyboard.
#pragma once

#include <optional>
#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>

class QPushButton;

namespace vesk {

class FadingText;
enum class Glyph;

// A row of the drawer: an icon and a label, tapped as a whole.
class DrawerRow : public QAbstractButton {
    Q_OBJECT
public:
    DrawerRow(Glyph glyph, QWidget* parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Enter and Return press the row, as Space does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    Glyph glyph_;
    bool hovered_ = false;
};

class HomeDrawer : public QWidget {
    Q_OBJECT
public:
    static constexpr int PanelWidth = 304;

    explicit HomeDrawer(QWidget* parent);

    void setLabels(bool isChinese);
    // The address under the logo, or none; the product page button shows only when allowed.
    void setAccount(const std::optional<QString>& email, bool websiteShown);

    void open();
    void close();
    bool isOpen() const { return isVisible(); }

    FadingText* emailText() const { return email_; }
    QPushButton* websiteButton() const { return website_; }
    DrawerRow* settingsRow() const { return settings_; }
    DrawerRow* chatsRow() const { return chats_; }
    DrawerRow* aboutRow() const { return about_; }

signals:
    void websiteClicked();
    void settingsClicked();
    void chatsClicked();
    void aboutClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    DrawerRow* row(Glyph glyph, const QString& objectName);
    QList<QWidget*> focusStops() const;

    QWidget* panel_;
    QPointer<QWidget> previousFocus_;
    FadingText* email_;
    QPushButton* website_;
    DrawerRow* settings_;
    DrawerRow* chats_;
    DrawerRow* about_;
};

} // namespace vesk
